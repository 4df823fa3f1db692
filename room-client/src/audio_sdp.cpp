/*
 * Rewrites SDP text line by line so that Opus audio is asked for in stereo and, in a separate
 * pass, inactive RTP sections become receive-only. The stereo pass cuts the lines into a leading
 * session part and media sections; in an audio RTP section it first collects the Opus payload
 * types, then rewrites or adds their format lines. Both passes join with the separator they found
 * in the text. The pieces in between are views into the caller's text, which must outlive them;
 * the rewritten descriptions are owned strings.
 */
#include "quarn/room_client/audio_sdp.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::room_client {
namespace {

constexpr std::string_view kRtpmapPrefix = "a=rtpmap:";
constexpr std::string_view kFmtpPrefix = "a=fmtp:";
constexpr std::string_view kOpusEncoding = "opus/48000/2";
constexpr std::string_view kStereoOn = "stereo=1";
constexpr int kMaxPayloadType = 127;

// Length of the white-space character at text[pos], or 0 when there is none (a byte that is
// not well-formed UTF-8 is no white space).
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  const auto scalar = core::utf8::decode(text, next);
  if (!scalar || !core::unicode::is_white_space(*scalar)) return 0;
  return next - pos;
}

// Runs of white space yield no empty tokens, because `start` stays npos between tokens. Other text
// is stepped through byte by byte, as white_space_at gives 0 inside a multi-byte character.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t space = white_space_at(text, pos);
    if (space != 0) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
      pos += space;
    } else {
      if (start == std::string_view::npos) start = pos;
      ++pos;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

// One CRLF anywhere selects CRLF for the whole text; a lone "\n" in such text then stays inside
// its line.
std::string_view separator_of(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? std::string_view("\r\n") : std::string_view("\n");
}

// The result is never empty, which callers rely on: empty text gives one empty line, and "a\nb\n"
// gives "a", "b" and "".
std::vector<std::string_view> split_lines(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    lines.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  lines.push_back(text.substr(start));
  return lines;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Accepts 0 to 127, with an optional leading "+" and leading zeros; an empty token, "+" alone and
// "128" are refused.
bool is_payload_type_token(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return false;
  int value = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > kMaxPayloadType) return false;  // also stops long digit runs from overflowing
  }
  return true;
}

bool is_audio_rtp_head(const std::vector<std::string_view>& tokens) {
  return tokens.size() >= 3 && tokens[0] == "m=audio" && tokens[2].find("RTP/") != std::string_view::npos;
}

bool starts_media_section(std::string_view line) { return line.starts_with("m="); }

std::string join_lines(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += separator;
    out += lines[i];
  }
  // The empty last line from split_lines already reproduces a final separator; text that had none
  // gains it here.
  if (!out.ends_with(separator)) out += separator;
  return out;
}

// Writes one audio RTP section's lines with its Opus format lines rewritten or inserted.
void rewrite_audio_section(const std::vector<std::string_view>& section, const std::vector<std::string_view>& head,
                           std::vector<std::string>& out) {
  const auto opus_list = collect_opus_payload_types(section, head);
  const std::unordered_set<std::string_view> opus(opus_list.begin(), opus_list.end());
  // Gathered over the whole section before anything is written, since a format line can stand
  // after its rtpmap line as well as before it.
  std::unordered_set<std::string_view> with_fmtp;
  for (const auto line : section) {
    if (const auto fmtp = parse_fmtp_line(line)) with_fmtp.insert(fmtp->payload_type);
  }
  std::unordered_set<std::string_view> inserted;
  for (const auto line : section) {
    const auto fmtp = parse_fmtp_line(line);
    if (fmtp && opus.contains(fmtp->payload_type)) {
      std::string rewritten{kFmtpPrefix};
      rewritten += fmtp->payload_type;
      rewritten += ' ';
      const auto params = rewrite_fmtp_params(fmtp->parameters);
      for (std::size_t i = 0; i < params.parameters.size(); ++i) {
        if (i != 0) rewritten += ';';
        rewritten += params.parameters[i];
      }
      out.push_back(std::move(rewritten));
      continue;
    }
    out.emplace_back(line);
    const auto payload_type = opus_payload_type(line);
    // The new line goes right behind the rtpmap line, when the section has no format line for that
    // type; `inserted` keeps a repeated rtpmap line from adding a second one.
    if (payload_type && opus.contains(*payload_type) && !with_fmtp.contains(*payload_type) &&
        inserted.insert(*payload_type).second) {
      out.push_back(std::string(kFmtpPrefix) + std::string(*payload_type) + " " + std::string(kStereoOn));
    }
  }
}

}  // namespace

// The payload type comes back as written, as a view into `line`, so later matches are textual:
// "096" and "96" count as different types.
std::optional<std::string_view> opus_payload_type(std::string_view line) {
  if (!line.starts_with(kRtpmapPrefix)) return std::nullopt;
  const auto tokens = split_white_space(line.substr(kRtpmapPrefix.size()));
  if (tokens.size() < 2) return std::nullopt;
  if (!equals_ignoring_ascii_case(tokens[1], kOpusEncoding)) return std::nullopt;
  if (!is_payload_type_token(tokens[0])) return std::nullopt;
  return tokens[0];
}

// Cuts at the first white-space character, so further spaces stay in the parameters. Without white
// space the whole rest is the payload type and the parameters are empty.
std::optional<FmtpLine> parse_fmtp_line(std::string_view line) {
  if (!line.starts_with(kFmtpPrefix)) return std::nullopt;
  const std::string_view rest = line.substr(kFmtpPrefix.size());
  for (std::size_t pos = 0; pos < rest.size(); ++pos) {
    if (const std::size_t space = white_space_at(rest, pos); space != 0) {
      return FmtpLine{rest.substr(0, pos), rest.substr(pos + space)};
    }
  }
  return FmtpLine{rest, {}};
}

std::vector<std::string_view> collect_opus_payload_types(const std::vector<std::string_view>& section_lines,
                                                         const std::vector<std::string_view>& head_tokens) {
  std::vector<std::string_view> found;
  // Formats follow media, port and protocol: in "m=audio 9 UDP/TLS/RTP/SAVPF 111 0" they are "111"
  // and "0". A head without formats lets no payload type through.
  const auto formats_begin = head_tokens.size() > 3 ? head_tokens.begin() + 3 : head_tokens.end();
  for (const auto line : section_lines) {
    const auto payload_type = opus_payload_type(line);
    if (!payload_type) continue;
    if (std::find(formats_begin, head_tokens.end(), *payload_type) == head_tokens.end()) continue;
    if (std::find(found.begin(), found.end(), *payload_type) == found.end()) found.push_back(*payload_type);
  }
  return found;
}

// The first stereo entry keeps its place, later ones are dropped, and a missing one is appended:
// "minptime=10;stereo=0;useinbandfec=1;stereo=1" becomes "minptime=10", "stereo=1",
// "useinbandfec=1". Other non-blank entries stay byte for byte.
StereoParams rewrite_fmtp_params(std::string_view parameters) {
  StereoParams result;
  std::size_t start = 0;
  while (start <= parameters.size()) {
    std::size_t end = parameters.find(';', start);
    if (end == std::string_view::npos) end = parameters.size();
    const std::string_view piece = parameters.substr(start, end - start);
    start = end + 1;
    if (core::unicode::trim_white_space(piece).empty()) continue;
    const std::size_t equals = piece.find('=');
    // The whole key is compared, so "sprop-stereo=1" is kept as an ordinary parameter.
    const bool stereo_piece =
        equals != std::string_view::npos && core::unicode::trim_white_space(piece.substr(0, equals)) == "stereo";
    if (!stereo_piece) {
      result.parameters.emplace_back(piece);
    } else if (!result.stereo_seen) {
      result.stereo_seen = true;
      result.parameters.emplace_back(kStereoOn);
    }
  }
  if (!result.stereo_seen) result.parameters.emplace_back(kStereoOn);
  return result;
}

std::string force_opus_stereo(std::string_view sdp) {
  const std::string_view separator = separator_of(sdp);
  const auto lines = split_lines(sdp, separator);

  std::vector<std::string> out;
  out.reserve(lines.size() + 4);
  std::size_t begin = 0;
  while (begin < lines.size()) {
    // Starting one past `begin` guarantees progress, and gathers the lines before the first "m="
    // into a section of their own.
    std::size_t end = begin + 1;
    while (end < lines.size() && !starts_media_section(lines[end])) ++end;
    const std::vector<std::string_view> section(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                                                lines.begin() + static_cast<std::ptrdiff_t>(end));
    const auto head = split_white_space(section.front());
    if (is_audio_rtp_head(head)) {
      rewrite_audio_section(section, head, out);
    } else {
      out.insert(out.end(), section.begin(), section.end());
    }
    begin = end;
  }

  // With no line changed the input is returned byte for byte; join_lines could add a final line
  // end.
  if (std::equal(out.begin(), out.end(), lines.begin(), lines.end())) return std::string(sdp);
  return join_lines(out, separator);
}

std::string rewrite_inactive_to_recvonly(std::string_view sdp) {
  const std::string_view separator = separator_of(sdp);
  const auto lines = split_lines(sdp, separator);
  std::vector<std::string> out;
  out.reserve(lines.size());
  bool in_rtp_section = false;
  for (const auto line : lines) {
    const auto trimmed = core::unicode::trim_white_space(line);
    // An "a=inactive" ahead of the first media line stays, as does one under a media line without
    // "RTP/", such as "m=application 9 UDP/DTLS/SCTP webrtc-datachannel".
    if (trimmed.starts_with("m=")) in_rtp_section = line.find("RTP/") != std::string_view::npos;
    if (in_rtp_section && trimmed == "a=inactive") {
      out.emplace_back("a=recvonly");
    } else {
      out.emplace_back(line);
    }
  }
  return join_lines(out, separator);
}

}  // namespace quarn::room_client
