#pragma once

// The SRT file of a track's captions, built from the caption frames the server answers
// position by position: runs of frames that show the same cues become one block, and
// each block is handed out as soon as the next frame shows it has ended. Times count
// from the track's first sample; a start is rounded down and an end up to the
// millisecond. Pure: no input or output of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/protocol/captions.hpp"

namespace quarn::app::archive {

inline constexpr std::uint64_t kMaxExportBytes = 134'217'728;  // 128 MiB

enum class SrtRefusal : std::uint8_t {
  AfterEnd,      // a frame although the track has been walked to its end
  BeforeEnd,     // finished before the track's end
  BadFrame,      // the frame fails the caption checks at the cursor
  TooLarge,      // the text would pass 128 MiB
  NoBlock,       // the whole track showed no caption
};

struct SrtBlock {
  std::vector<protocol::CaptionCue> cues;  // as received
  std::string text;                        // the normalised cue texts joined with LF
  std::int64_t start = 0;
  std::int64_t end = 0;
};

struct SrtWriter {
  std::optional<SrtBlock> pending;
  std::int64_t base_sample = 0;
  std::int64_t end_sample = 0;
  std::int64_t cursor = 0;  // where the next frame is asked for
  std::uint64_t block_count = 0;
  std::uint64_t byte_count = 0;
};

SrtWriter new_srt_writer(std::int64_t first_sample, std::int64_t end_sample);

// The next frame; a finished block's text when the frame ends one, else nothing.
std::expected<std::optional<std::string>, SrtRefusal> write_srt(SrtWriter& writer,
                                                                const protocol::CaptionFrame& frame);
// The last block, or nothing.
std::expected<std::optional<std::string>, SrtRefusal> finish_srt(SrtWriter& writer);
// Numbers and formats one block.
std::expected<std::string, SrtRefusal> format_srt_block(SrtWriter& writer, const SrtBlock& block);
// Per cue: CR LF and lone CR become LF, every line trimmed of White_Space, empty lines
// dropped, the rest joined with LF.
std::vector<std::string> normalize_cue_texts(const std::vector<protocol::CaptionCue>& cues);

}  // namespace quarn::app::archive
