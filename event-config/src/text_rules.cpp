/*
 * Decides whether single strings of a configuration are acceptable: labels, language tags and
 * model identifiers. The checks returning CheckResult give nullopt for success or a fixed message,
 * while the predicates leave the choice of message to the caller. They hold no state, so they can
 * run in any order.
 */
#include "quarn/event_config/text_rules.hpp"

#include <algorithm>

#include <cstddef>

#include "check_messages.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::event_config {
namespace {

constexpr std::size_t kMaxLabelBytes = 200;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// True when the text is well-formed UTF-8 without control characters.
bool free_of_controls(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decode moves pos past the character it read, which is what ends the loop; malformed bytes
    // give no character and fail.
    const auto c = core::utf8::decode(text, pos);
    if (!c || is_control_character(*c)) return false;
  }
  return true;
}

}  // namespace

CheckResult check_label(std::string_view label) {
  // The limit is on the stored bytes, not on characters: 101 "ä" fail.
  if (label.size() > kMaxLabelBytes || core::unicode::trim_white_space(label).empty() || !free_of_controls(label)) {
    return messages::kLabel;
  }
  return std::nullopt;
}

bool is_language_tag(std::string_view tag) {
  if (tag.size() < 2 || tag.size() > 16) return false;
  for (char c : tag) {
    if (!is_ascii_letter(c) && c != '-') return false;
  }
  return true;
}

bool same_language_tag(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The four-iterator form compares lengths too, so "de" and "de-AT" differ instead of matching on
  // the prefix.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_model_identifier(std::string_view identifier) {
  // The empty test must stay ahead of front(), which has no character to return for an empty view.
  if (identifier.empty() || identifier.size() > 64 || !is_lower_or_digit(identifier.front())) return false;
  for (char c : identifier) {
    if (!is_lower_or_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

CheckResult check_pipeline_identifiers(const PipelineSelection& selection) {
  if (!is_model_identifier(selection.stt) || !is_model_identifier(selection.translation) ||
      !is_model_identifier(selection.tts)) {
    return messages::kModelIdentifier;
  }
  return std::nullopt;
}

}  // namespace quarn::event_config
