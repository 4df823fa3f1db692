#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quarn::core {

// Fills the buffer from the operating system's secure random source (getrandom).
// Aborts the process if the source fails: there is no safe fallback.
void fill_random(std::span<std::uint8_t> out);
std::uint64_t random_u64();
// Uniformly chosen characters from [A-Za-z0-9], without modulo bias.
std::string random_alphanumeric(std::size_t length);
// Lower-case hexadecimal text of `bytes` random bytes (2 characters each).
std::string random_hex(std::size_t bytes);

}  // namespace quarn::core
