#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Text rewrites of SDP session descriptions (RFC 8866) that the room client applies to the
// descriptions it makes itself. They are pure: no state, no connection, no failure. Whether a
// result still is a valid description is the caller's question (it parses every result again).
namespace quarn::room_client {

// Every Opus payload type of every audio RTP section carries "stereo=1" in its format line
// (RFC 7587: the receiver prefers stereo). The input comes back byte for byte when nothing
// needed a change; a changed text always ends with its line separator.
std::string force_opus_stereo(std::string_view sdp);

// The payload type text of an "a=rtpmap:" line mapping "opus/48000/2" (letters in any case),
// exactly as written ("+111" and "0111" stay as they are); none for any other line.
std::optional<std::string_view> opus_payload_type(std::string_view line);

struct FmtpLine {
  std::string_view payload_type;
  std::string_view parameters;
  bool operator==(const FmtpLine&) const = default;
};
// An "a=fmtp:" line split at its first white-space character.
std::optional<FmtpLine> parse_fmtp_line(std::string_view line);

// The Opus payload types that a mapping line of the section names and that also stand in the
// section's format list (head tokens from the fourth on); compared as text.
std::vector<std::string_view> collect_opus_payload_types(const std::vector<std::string_view>& section_lines,
                                                         const std::vector<std::string_view>& head_tokens);

struct StereoParams {
  std::vector<std::string> parameters;
  bool stereo_seen = false;
};
// The ";"-separated parameters with blank pieces dropped, the first "stereo=..." piece set to
// "stereo=1", later ones dropped, and "stereo=1" appended when there was none.
StereoParams rewrite_fmtp_params(std::string_view parameters);

// "a=inactive" inside RTP media sections becomes "a=recvonly" (an offer made with receive-only
// transceivers must say so even where the WebRTC layer wrote "inactive"). The lines are joined
// again with the text's separator and the result ends with it.
std::string rewrite_inactive_to_recvonly(std::string_view sdp);

}  // namespace quarn::room_client
