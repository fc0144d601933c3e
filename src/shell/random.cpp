#include "random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace hvn {

namespace {
void ensure_init() {
    // Without a random source nothing the application names can be trusted to be unique.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        std::abort();
}
} // namespace

void random_bytes(unsigned char* out, std::size_t count) {
    if (count == 0)
        return; // an empty buffer may be a null pointer, which the library must not be given
    ensure_init();
    randombytes_buf(out, count);
}

std::uint32_t random_below(std::uint32_t upper) {
    ensure_init();
    return randombytes_uniform(upper);
}

std::string random_hex(std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<unsigned char> bytes(count);
    random_bytes(bytes.data(), count);
    std::string out;
    out.reserve(2 * count);
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

} // namespace hvn
