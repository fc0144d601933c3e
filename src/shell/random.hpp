#pragma once
// Bytes from the system's random source, for identifiers and names that must not be guessed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace hvn {

void random_bytes(unsigned char* out, std::size_t count);
// A uniformly distributed number below `upper` (at least 1).
std::uint32_t random_below(std::uint32_t upper);
// `count` random bytes as 2 * count lower-case hex digits.
std::string random_hex(std::size_t count);

} // namespace hvn
