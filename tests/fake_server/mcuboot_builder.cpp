/*
 * Assembles a firmware image as one byte string: a little-endian header, the body, an optional
 * protected TLV area, an unprotected TLV area and trailing bytes. The parts are built in that
 * order because the digest stored in the unprotected area covers the header, body and protected
 * area. Switches in the layout let a test leave out, add or spoil single parts, and the finished
 * image is also passed on as a fuzz seed.
 */
#include "mcuboot_builder.hpp"

#include "fuzz_seeds.hpp"
#include "shell/crypto.hpp"

namespace hvn::fake {

namespace {

void put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& out, std::size_t at, std::uint32_t v) {
    put16(out, at, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// The length field counts the area's own 4-byte header too, so it is filled in last: one 32-byte
// hash gives 4 + 4 + 32 = 40.
std::string area(std::uint16_t magic, const std::vector<Tlv>& tlvs) {
    std::string out(4, '\0');
    for (const auto& t : tlvs) {
        std::string entry(4, '\0');
        put16(entry, 0, t.type);
        put16(entry, 2, static_cast<std::uint16_t>(t.value.size()));
        out += entry + t.value;
    }
    put16(out, 0, magic);
    put16(out, 2, static_cast<std::uint16_t>(out.size()));
    return out;
}

std::string digest_bytes(std::string_view data) {
    const auto d = crypto::sha256(data);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

} // namespace

// No key pair is made: the hash is taken over a fixed text ending in the index, so it is the same
// in each run.
std::string test_key_hash(int index) {
    return digest_bytes("hvn test firmware signing key " + std::to_string(index));
}

FirmwareKeyHashes test_key_hashes() {
    return {crypto::hex_lower(test_key_hash(0)), crypto::hex_lower(test_key_hash(1)),
            crypto::hex_lower(test_key_hash(2))};
}

std::string build_image(const ImageLayout& layout_in) {
    ImageLayout layout = layout_in;
    if (layout.body)
        layout.body_size = layout.body->size();
    // The fixed fields below reach byte 27, so header_size must be at least 28.
    std::string header(layout.header_size, '\0');
    put32(header, 0, mcuboot_magic);
    put16(header, 8, layout.header_size);
    put32(header, 12, static_cast<std::uint32_t>(layout.body_size));
    header[20] = static_cast<char>(layout.major);
    header[21] = static_cast<char>(layout.minor);
    put16(header, 22, layout.revision);
    put32(header, 24, layout.build_num);

    std::string body(layout.body_size, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    if (layout.body)
        body = *layout.body;
    else if (layout.build_id && body.size() >= 64) {
        std::string record(16, '\0');
        record[0] = 0x07;
        record[1] = 0x01;
        record[2] = static_cast<char>(layout.major);
        record[3] = static_cast<char>(layout.minor);
        record[4] = static_cast<char>(layout.revision & 0xFF);
        // An id of at most 8 bytes keeps the record at 16; a longer one would stretch the body
        // past the size given in the header.
        record.replace(8, layout.build_id->size(), *layout.build_id);
        body.replace(40, 16, record);
    }

    std::vector<Tlv> protected_tlvs = layout.extra_protected;
    if (layout.protected_sha)
        protected_tlvs.push_back({tlv_sha256, *layout.protected_sha});
    std::string protected_area;
    if (!protected_tlvs.empty()) {
        protected_area = area(tlv_protected_magic, protected_tlvs);
        // This size must be in place before hashing, since the digest covers the header; without
        // protected records it stays 0.
        put16(header, 10, static_cast<std::uint16_t>(protected_area.size()));
    }
    std::string digest = digest_bytes(header + body + protected_area);
    if (layout.corrupt_digest)
        digest[0] = static_cast<char>(digest[0] ^ 0x01);

    std::vector<Tlv> unprotected_tlvs;
    if (layout.key_index)
        unprotected_tlvs.push_back({tlv_key_hash, test_key_hash(*layout.key_index)});
    if (layout.sha_record)
        unprotected_tlvs.push_back({tlv_sha256, digest});
    for (const auto& t : layout.extra_unprotected)
        unprotected_tlvs.push_back(t);
    std::string image = header + body + protected_area +
                        area(tlv_unprotected_magic, unprotected_tlvs) + layout.trailing;
    keep_fuzz_seed("image", image);
    return image;
}

} // namespace hvn::fake
