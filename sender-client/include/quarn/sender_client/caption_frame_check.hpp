#pragma once

// Whether the captions a server sent for one position of a recorded track can be shown:
// the frame is for the position asked for, valid for at most one second, and every cue
// covers the whole frame, carries visible text in a plain language tag, and (on an
// input track) is original speech. Playback and the caption export only ever see
// frames that pass.

#include <cstdint>

#include "quarn/protocol/captions.hpp"

namespace quarn::sender_client {

inline constexpr std::int64_t kCaptionDayEnd = 4'147'200'000;  // 24 hours at 48 kHz
inline constexpr std::int64_t kCaptionFrameMaxSpan = 48'000;    // one second
inline constexpr std::size_t kCaptionFrameMaxCues = 64;
inline constexpr std::size_t kCaptionFrameMaxTextBytes = 256 * 1024;

bool validate_caption_frame(const protocol::CaptionFrame& frame, std::uint64_t at_sample, bool input_track);

}  // namespace quarn::sender_client
