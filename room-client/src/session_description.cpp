/*
 * Checks a session description and returns it as GStreamer writes it out again. well_formed first
 * applies a small grammar of its own, then the text goes through a GstSDPMessage, and a failure at
 * any step gives no value.
 */
#include <gst/sdp/sdp.h>

#include <algorithm>
#include <memory>

#include "quarn/room_client/peer_connection.hpp"

namespace quarn::room_client {

std::string_view sdp_type_name(SdpType type) { return type == SdpType::Offer ? "offer" : "answer"; }

namespace {

// GStreamer's parser accepts nearly any text, so the grammar that matters to a peer is
// checked first: "v=0" first, every line "<letter>=...", origin, session name and timing
// present, every media line with port, protocol and at least one format.
bool well_formed(std::string_view text) {
  // One CRLF anywhere makes CRLF the separator for the whole text. A lone line feed then stays
  // inside a line and is refused below as a control character.
  const std::string_view separator = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  bool origin = false;
  bool name = false;
  bool timing = false;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + separator.size();
    if (line.empty()) continue;
    if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=') return false;
    // Tab is the one control character allowed. The test for c >= 0 lets bytes from 0x80 up pass
    // where char is signed, so UTF-8 names are accepted.
    if (std::any_of(line.begin(), line.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; })) {
      return false;
    }
    if (first && line != "v=0") return false;
    first = false;
    origin |= line[0] == 'o';
    name |= line[0] == 's';
    timing |= line[0] == 't';
    if (line[0] == 'm') {
      std::size_t tokens = 0;
      bool in_token = false;
      for (const char c : line.substr(2)) {
        if (c == ' ') {
          in_token = false;
        } else if (!in_token) {
          in_token = true;
          ++tokens;
        }
      }
      // "m=audio 9 RTP/AVP 0" has four tokens and passes; "m=audio 9 RTP/AVP" has three and lacks
      // a format. Runs of spaces count as one gap.
      if (tokens < 4) return false;
    }
  }
  // first is still true when there was no line but empty ones, so an empty text fails.
  return !first && origin && name && timing;
}

struct SdpMessageDeleter {
  void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};

}  // namespace

std::optional<std::string> parse_session_description(SdpType, std::string_view text) {
  if (!well_formed(text)) return std::nullopt;
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new(&raw) != GST_SDP_OK) return std::nullopt;
  // Owns the message from here on, so each later return frees it.
  std::unique_ptr<GstSDPMessage, SdpMessageDeleter> message(raw);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()),
                                   message.get()) != GST_SDP_OK) {
    return std::nullopt;
  }
  gchar* rendered = gst_sdp_message_as_text(message.get());
  if (rendered == nullptr) return std::nullopt;
  // Copied first, because the rendered text belongs to GLib and is released with g_free.
  std::string out(rendered);
  g_free(rendered);
  return out;
}

}  // namespace quarn::room_client
