#include "fuzz_seeds.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/crypto.hpp"

namespace hvn::fake {

void keep_fuzz_seed(std::string_view kind, std::string_view bytes) {
    const char* folder = std::getenv("HVN_FUZZ_SEEDS");
    if (!folder || !*folder)
        return;
    const auto dir = std::filesystem::path(folder) / std::string(kind);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Named by content: the same fixture built by many tests is kept once, and writers in
    // parallel test processes write the same bytes to the same name.
    const auto target = dir / crypto::sha256_hex(bytes);
    if (std::filesystem::exists(target, ec))
        return;
    static std::atomic<unsigned> count{0};
    const auto temporary = dir / (target.filename().string() + "." + std::to_string(::getpid()) +
                                  "." + std::to_string(count++));
    {
        std::ofstream out(temporary, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::rename(temporary, target, ec);
}

} // namespace hvn::fake
