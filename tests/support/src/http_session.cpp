// The stand-in server's HTTP sessions: the parts that do not depend on the stream, and
// the choice between the plain and the TLS session.

#include "http_session.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

namespace quarn::test_support::detail {

namespace http_session {

namespace {

// Sizes are compared first because std::equal would otherwise read past a shorter b; the casts
// matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const ScriptedResponse& response, std::string_view name) {
  return std::any_of(response.headers.begin(), response.headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

}  // namespace

std::string response_head(const ScriptedResponse& response, bool closing) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status,
                                 std::string_view(http::obsolete_reason(static_cast<http::status>(response.status))));
  for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (response.date) head += fmt::format("Date: {}\r\n", *response.date);
  // 1xx, 204 and 304 answers carry no body, so they get no computed length; a scripted
  // declared_length is still written for them.
  const bool bodiless = response.status / 100 == 1 || response.status == 204 || response.status == 304;
  // The first match wins: chunked, then declared_length, which may differ from the real body size,
  // then the measured size unless the script set that header itself.
  if (response.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (response.declared_length) {
    head += fmt::format("Content-Length: {}\r\n", *response.declared_length);
  } else if (!response.omit_content_length && !bodiless && !has_header(response, "content-length")) {
    head += fmt::format("Content-Length: {}\r\n", response.body.size());
  }
  // The caller passes closing as true for omit_content_length too, since the end of the connection
  // then marks the end of the body.
  if (closing && !has_header(response, "connection")) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

std::string chunked_body(const ScriptedResponse& response) {
  std::string out;
  // A step of 0 would never advance the loop. With a step of 4, a 10-byte body goes out as chunks
  // of 4, 4 and 2, then the zero chunk.
  const std::size_t step = response.chunk_size == 0 ? 1 : response.chunk_size;
  for (std::size_t at = 0; at < response.body.size(); at += step) {
    const std::size_t n = std::min(step, response.body.size() - at);
    // Chunk sizes are hexadecimal: 16 bytes are announced as "10".
    out += fmt::format("{:x}\r\n", n);
    out.append(response.body, at, n);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

}  // namespace http_session

void start_http_session(ServerCore& core, tcp::socket socket, std::size_t connection_id) {
  // Once stopping is set, the socket is closed before launch() can add it to open_sessions.
  if (core.stopping) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  if (core.tls) {
    http_session::launch_tls(core, ssl::stream<tcp::socket>(std::move(socket), *core.tls), connection_id);
  } else {
    http_session::launch_plain(core, std::move(socket), connection_id);
  }
}

}  // namespace quarn::test_support::detail
