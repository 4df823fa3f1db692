/*
 * Turns a gapless run of caption frames into numbered SRT blocks, one frame at a time. A writer
 * starts with its sample range, takes each frame through write_srt and ends with finish_srt. One
 * block is held back as pending, because the next frame may continue it with the same cues; text
 * is returned only once that block is closed. The caller must therefore write out what every call
 * returns, including the last one.
 */
#include "quarn/app/archive/srt_writer.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "quarn/core/unicode.hpp"
#include "quarn/sender_client/caption_frame_check.hpp"

namespace quarn::app::archive {

namespace {

// Converts samples at 48 per millisecond to hours, minutes, seconds and milliseconds: 72,000
// samples give 00:00:01,500.
std::string srt_time(std::int64_t v) {
  return fmt::format("{:02}:{:02}:{:02},{:03}", v / 172'800'000, (v / 2'880'000) % 60, (v / 48'000) % 60,
                     (v / 48) % 1000);
}

std::string joined_text(const std::vector<protocol::CaptionCue>& cues) {
  std::string text;
  for (const std::string& part : normalize_cue_texts(cues)) {
    if (!text.empty()) text += '\n';
    text += part;
  }
  return text;
}

std::expected<std::optional<std::string>, SrtRefusal> flush_pending(SrtWriter& writer) {
  std::optional<SrtBlock> block = std::move(writer.pending);
  // A moved-from optional still counts as filled, so it is reset explicitly; otherwise the same
  // block would be flushed again.
  writer.pending.reset();
  if (!block) return std::optional<std::string>{};
  auto formatted = format_srt_block(writer, *block);
  if (!formatted) return std::unexpected(formatted.error());
  return std::optional<std::string>(std::move(*formatted));
}

}  // namespace

SrtWriter new_srt_writer(std::int64_t first_sample, std::int64_t end_sample) {
  SrtWriter writer;
  writer.base_sample = first_sample;
  writer.cursor = first_sample;
  writer.end_sample = end_sample;
  return writer;
}

// Gives one text per cue in the same order, possibly empty. CRLF and lone CR become LF, each line
// is trimmed, and blank lines are dropped because a blank line ends an SRT block.
std::vector<std::string> normalize_cue_texts(const std::vector<protocol::CaptionCue>& cues) {
  std::vector<std::string> out;
  out.reserve(cues.size());
  for (const auto& cue : cues) {
    std::string unified;
    unified.reserve(cue.text.size());
    for (std::size_t i = 0; i < cue.text.size(); ++i) {
      const char c = cue.text[i];
      if (c == '\r') {
        unified += '\n';
        if (i + 1 < cue.text.size() && cue.text[i + 1] == '\n') ++i;
      } else {
        unified += c;
      }
    }
    std::string text;
    std::string_view rest(unified);
    while (true) {
      const std::size_t lf = rest.find('\n');
      const std::string_view line = core::unicode::trim_white_space(rest.substr(0, lf));
      if (!line.empty()) {
        if (!text.empty()) text += '\n';
        text += line;
      }
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::expected<std::string, SrtRefusal> format_srt_block(SrtWriter& writer, const SrtBlock& block) {
  ++writer.block_count;
  const std::int64_t start = block.start - writer.base_sample;
  // Adding 47 rounds the end up to a full millisecond, while the start is rounded down. A block
  // from 0 to 49 samples ends at (49 + 47) / 48 = 2 ms, so even the shortest block has a visible
  // length.
  const std::int64_t end = block.end - writer.base_sample + 47;
  std::string text = fmt::format("{}\n{} --> {}\n{}\n\n", writer.block_count, srt_time(start), srt_time(end),
                                 block.text);
  // Compares with the space left; the min keeps the unsigned subtraction from wrapping.
  if (text.size() > kMaxExportBytes - std::min(writer.byte_count, kMaxExportBytes)) {
    return std::unexpected(SrtRefusal::TooLarge);
  }
  writer.byte_count += text.size();
  return text;
}

std::expected<std::optional<std::string>, SrtRefusal> write_srt(SrtWriter& writer,
                                                                const protocol::CaptionFrame& frame) {
  if (writer.cursor == writer.end_sample) return std::unexpected(SrtRefusal::AfterEnd);
  if (writer.cursor < 0 ||
      !sender_client::validate_caption_frame(frame, static_cast<std::uint64_t>(writer.cursor), false)) {
    return std::unexpected(SrtRefusal::BadFrame);
  }
  // A frame reaching past the range is cut, so the cursor can land exactly on end_sample, which
  // finish_srt requires.
  const std::int64_t new_end = std::min(writer.end_sample, frame.until_sample);
  writer.cursor = new_end;

  if (frame.cues.empty()) return flush_pending(writer);

  // Adjoining frames with equal cues become one longer block instead of a repeated one.
  if (writer.pending && writer.pending->end == frame.at_sample && writer.pending->cues == frame.cues) {
    writer.pending->end = new_end;
    return std::optional<std::string>{};
  }
  auto finished = flush_pending(writer);
  if (!finished) return finished;
  writer.pending = SrtBlock{frame.cues, joined_text(frame.cues), frame.at_sample, new_end};
  return finished;
}

std::expected<std::optional<std::string>, SrtRefusal> finish_srt(SrtWriter& writer) {
  if (writer.cursor != writer.end_sample) return std::unexpected(SrtRefusal::BeforeEnd);
  auto last = flush_pending(writer);
  if (!last) return last;
  // Checked after the flush, since the only block may have been the pending one.
  if (writer.block_count == 0) return std::unexpected(SrtRefusal::NoBlock);
  return last;
}

}  // namespace quarn::app::archive
