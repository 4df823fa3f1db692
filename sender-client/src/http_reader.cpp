// Reading an answer off a connection: the loop of Beast's http::async_read_some, with
// the two bounds it lacks. It checks the deadline before every read from the peer, and
// it holds an open line of chunk framing to its limit (Beast waits for the end of a
// chunk-size line or a trailer however long it grows, and its body limit counts only
// the chunk data).

#include <algorithm>

#include "http_connection.hpp"

namespace quarn::sender_client::detail {

namespace {

std::string_view buffered(const beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

}  // namespace

bool chunk_framing_within_limits(std::string_view pending) {
  // The CRLF that ends a chunk's data stays unparsed until the next line is complete.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const std::size_t line_end = pending.find("\r\n");
  if (line_end == std::string_view::npos) return pending.size() <= kChunkLineLimit;
  if (line_end > kChunkLineLimit) return false;
  // A chunk-size line that ended was parsed at once, unless it was the last chunk's:
  // what follows it is the trailer, waiting for its empty line.
  std::string_view trailer = pending.substr(line_end + 2);
  if (trailer.size() > kTrailerLimit) return false;
  while (true) {
    const std::size_t end = trailer.find("\r\n");
    if ((end == std::string_view::npos ? trailer.size() : end) > kTrailerLineLimit) return false;
    if (end == std::string_view::npos) return true;
    trailer.remove_prefix(end + 2);
  }
}

asio::awaitable<error_code> read_answer_some(Connection& connection, ResponseParser& parser,
                                             Clock::time_point deadline) {
  beast::flat_buffer& buffer = connection.buffer;
  while (true) {
    if (buffer.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec != http::error::need_more) co_return ec;
      // The parser took nothing of an unfinished element: in a chunked body, that is
      // the framing line in progress.
      if (parser.is_header_done() && parser.chunked() && !chunk_framing_within_limits(buffered(buffer))) {
        co_return http::error::buffer_overflow;
      }
    }
    if (Clock::now() >= deadline) co_return beast::error::timeout;
    const std::size_t room = std::min(kReadSize, buffer.max_size() - buffer.size());
    if (room == 0) co_return http::error::buffer_overflow;
    auto read_op = on_stream(connection, [&](auto& stream) {
      return stream.async_read_some(buffer.prepare(room), kNoThrow);
    });
    auto [ec, got] = co_await std::move(read_op);
    buffer.commit(got);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      // The end of the stream ends a body delimited by it; any other answer it cuts off.
      error_code end;
      parser.put_eof(end);
      co_return end;
    }
    if (ec) co_return ec;
  }
}

}  // namespace quarn::sender_client::detail
