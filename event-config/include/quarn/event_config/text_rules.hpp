#pragma once

// The text rules that every check of the event configuration shares, and the result
// type of those checks.

#include <optional>
#include <string_view>

#include "quarn/event_config/pipeline_selection.hpp"

namespace quarn::event_config {

// The result of a configuration check: none when the input passed, otherwise the fixed
// message of the first rule that failed. The text is always a string literal, so it
// outlives every caller and can be embedded in a longer message as it stands.
using CheckResult = std::optional<std::string_view>;

// Labels of sources, channels, video sources, notice templates, voices and catalogue
// entries: at most 200 bytes of UTF-8, something left after trimming white space, and
// no control character (U+0000..U+001F, U+007F..U+009F; tab and line feed included).
// Text that is not well-formed UTF-8 fails.
CheckResult check_label(std::string_view label);

// 2 to 16 bytes, each an ASCII letter or "-". The case is neither changed nor checked.
bool is_language_tag(std::string_view tag);
// Language tags name the same language when they are equal ignoring ASCII case.
bool same_language_tag(std::string_view a, std::string_view b);

// Identifiers of model adapters and models: 1 to 64 bytes of lower-case ASCII letters,
// digits, "_" and "-", beginning with a letter or a digit.
bool is_model_identifier(std::string_view identifier);

// The identifier rule on `stt`, `translation` and `tts`, in this order; the message is
// "Invalid model adapter identifier".
CheckResult check_pipeline_identifiers(const PipelineSelection& selection);

// U+0000..U+001F or U+007F..U+009F.
constexpr bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace quarn::event_config
