#pragma once
// Bytes from the system's random source, for identifiers and names that must not be guessed.
#include <cstddef>
#include <string>

namespace hvn {

void random_bytes(unsigned char* out, std::size_t count);
// `count` random bytes as 2 * count lower-case hex digits.
std::string random_hex(std::size_t count);

} // namespace hvn
