/*
 * Decides whether a caption frame is acceptable for the sample position asked for. The frame's own
 * times are checked first, then every cue against them, and the first broken rule refuses the
 * whole frame. A frame without cues passes.
 */
#include "quarn/sender_client/caption_frame_check.hpp"

#include <optional>
#include <string_view>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::sender_client {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Tab, line feed and carriage return may break a caption; no other control character.
bool plain_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The loop relies on decode moving pos past the character it read.
    std::optional<char32_t> c = core::utf8::decode(text, pos);
    if (!c) return false;
    if (is_control(*c) && *c != U'\t' && *c != U'\n' && *c != U'\r') return false;
  }
  return true;
}

bool language_tag(std::string_view language) {
  if (language.empty() || language.size() > 64) return false;
  for (char c : language) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool validate_caption_frame(const protocol::CaptionFrame& frame, std::uint64_t at_sample, bool input_track) {
  // Tested while still unsigned, so the cast below cannot turn a huge value negative.
  if (at_sample >= static_cast<std::uint64_t>(kCaptionDayEnd)) return false;
  const auto at = static_cast<std::int64_t>(at_sample);
  if (frame.at_sample != at) return false;
  const std::int64_t until = frame.until_sample;
  if (until <= at || until > at + kCaptionFrameMaxSpan || until > kCaptionDayEnd) return false;
  if (frame.cues.size() > kCaptionFrameMaxCues) return false;
  std::size_t text_bytes = 0;
  for (const protocol::CaptionCue& cue : frame.cues) {
    // Each cue must cover the whole frame: with at 1000 and until 1500, a cue from 900 to 1500
    // passes and one ending at 1400 is refused.
    if (cue.start_sample < 0 || cue.start_sample > at) return false;
    if (cue.end_sample < until || cue.end_sample > kCaptionDayEnd) return false;
    if (core::unicode::trim_white_space(cue.text).empty()) return false;
    if (!plain_text(cue.text)) return false;
    if (!language_tag(cue.language)) return false;
    // On an input track only "original" passes.
    const bool kind_ok = cue.kind == "original" || (!input_track && cue.kind == "translation");
    if (!kind_ok) return false;
    // Summed over all cues, in bytes rather than characters.
    text_bytes += cue.text.size();
    if (text_bytes > kCaptionFrameMaxTextBytes) return false;
  }
  return true;
}

}  // namespace quarn::sender_client
