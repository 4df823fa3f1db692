#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::protocol {

// Removes bearer tokens, signed tokens ("eyJ..."), credentials in addresses and named
// values (token=, "password":, ...) from diagnostic text; each removed secret becomes
// "[entfernt]". Text without secrets comes back unchanged, and a redacted text is a
// fixed point.
std::string redact_secrets(std::string_view text);

// Length in bytes of the Unicode White_Space character starting at text[pos], or 0.
std::size_t white_space_length_at(std::string_view text, std::size_t pos);

// The text without Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace quarn::protocol
