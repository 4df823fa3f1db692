/*
 * Reads the body of an answer whose head is already parsed, either piece by piece or whole up to a
 * byte limit. Both ways go through read_some_body, which lends the parser a buffer and turns
 * stream errors into TransportErrors. ResponseState carries the outcome: a finished body gives up
 * its connection to the pool or closes it, and a failure is kept and repeated on later reads.
 * Reads of one answer must follow each other, since they share one parser and one connection.
 */
#include <fmt/format.h>

#include "http_connection.hpp"
#include "quarn/sender_client/http_transport.hpp"

namespace quarn::sender_client {

using namespace detail;

namespace detail {

void ResponseState::finish_if_done() {
  // Does nothing until the parser is through, and may be called again afterwards: with the
  // connection gone it only sets `complete` once more.
  if (!parser || !parser->is_done()) return;
  complete = true;
  if (!connection) return;
  // The client is held weakly, so an answer that outlives it closes its connection instead of
  // pooling it.
  auto owner = client.lock();
  // Bytes beyond the answer would belong to nothing we asked for: such a connection is
  // not trusted with another request.
  if (owner && parser->keep_alive() && connection->buffer.size() == 0) {
    owner->give_back(std::move(connection));
  } else {
    connection->close();
  }
  connection.reset();
}

void ResponseState::fail(TransportError error) {
  failure = std::move(error);
  // The rest of the answer may still be on its way, so this connection cannot carry another
  // request.
  if (connection) connection->close();
  connection.reset();
}

}  // namespace detail

namespace {

// One read of at most `max_bytes` body bytes; none at the end of the body.
asio::awaitable<std::expected<std::optional<std::string>, TransportError>> read_some_body(
    ResponseState& state, std::size_t max_bytes, Clock::time_point deadline) {
  if (state.failure) co_return std::unexpected(*state.failure);
  // Tested before the connection, because a finished answer has already given its connection away.
  if (state.complete) co_return std::optional<std::string>();
  if (!state.connection || !state.parser) {
    co_return std::unexpected(TransportError{TransportErrorKind::Protocol, "answer has no connection"});
  }

  std::string piece(max_bytes, '\0');
  while (true) {
    // Tested on every turn, because a step may end the body without yielding a byte, as the last
    // chunk does.
    if (state.parser->is_done()) {
      state.finish_if_done();
      co_return std::optional<std::string>();
    }
    auto& body = state.parser->get().body();
    body.data = piece.data();
    body.size = piece.size();
    Connection& connection = *state.connection;
    // The same deadline is set on every turn, so steps that yield nothing do not extend the wait.
    connection.lowest().expires_at(deadline);
    error_code ec = co_await read_answer_some(connection, *state.parser, deadline);
    // need_buffer only says that the piece is full, which is a normal stop.
    if (ec == http::error::need_buffer) ec = {};
    // The parser lowers body.size to the room it left: of a 65536-byte piece with 65000 bytes
    // left, 536 were filled.
    const std::size_t got = piece.size() - state.parser->get().body().size;
    // The piece is handed out or freed next, so the parser must not keep a pointer into it.
    state.parser->get().body().data = nullptr;
    // The order matters: buffer_overflow and body_limit also belong to the HTTP category and must
    // be told apart before is_http_error. partial_message belongs to it too, but it means the
    // connection ended early, hence Receive.
    if (ec) {
      TransportError error;
      if (ec == beast::error::timeout) {
        error = {TransportErrorKind::Timeout, "reading the answer body: timed out"};
      } else if (ec == asio::error::operation_aborted) {
        error = {TransportErrorKind::Cancelled, "reading the answer body: cancelled"};
      } else if (ec == http::error::buffer_overflow) {
        error = {TransportErrorKind::TooLarge, "reading the answer body: chunk framing above its limit"};
      } else if (ec == http::error::body_limit) {
        error = {TransportErrorKind::TooLarge, "reading the answer body: a chunk above the body limit"};
      } else if (is_http_error(ec) && ec != http::error::partial_message) {
        error = {TransportErrorKind::Protocol, fmt::format("reading the answer body: {}", ec.message())};
      } else {
        error = {TransportErrorKind::Receive, fmt::format("reading the answer body: {}", ec.message())};
      }
      state.fail(error);
      co_return std::unexpected(error);
    }
    if (got > 0) {
      piece.resize(got);
      // Finishing here makes body_complete() true together with the last piece, without another
      // read.
      state.finish_if_done();
      co_return std::optional<std::string>(std::move(piece));
    }
  }
}

TransportError too_large(std::string detail) { return {TransportErrorKind::TooLarge, std::move(detail)}; }

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<ResponseState> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

unsigned HttpResponse::status() const { return state_->status; }
std::string_view HttpResponse::reason() const { return state_->reason; }
const HttpHeaders& HttpResponse::headers() const { return state_->headers; }
std::optional<std::uint64_t> HttpResponse::content_length() const { return state_->content_length; }
bool HttpResponse::body_complete() const { return state_->complete; }

// The time-out covers this one piece, so a long body can take longer in total. No value means the
// end of the body.
asio::awaitable<std::expected<std::optional<std::string>, TransportError>> HttpResponse::read_piece(
    std::chrono::milliseconds timeout) {
  std::expected<std::optional<std::string>, TransportError> result;
  try {
    result = co_await read_some_body(*state_, kPieceSize, Clock::now() + timeout);
  } catch (const boost::system::system_error& e) {
    state_->fail(e.code() == asio::error::operation_aborted
                     ? TransportError{TransportErrorKind::Cancelled, "reading the answer body: cancelled"}
                     : TransportError{TransportErrorKind::Receive, "reading the answer body failed"});
    result = std::unexpected(*state_->failure);
  } catch (const std::exception&) {
    state_->fail(TransportError{TransportErrorKind::Receive, "reading the answer body failed"});
    result = std::unexpected(*state_->failure);
  }
  co_return result;
}

// The time-out covers the whole body here, and a body of exactly `limit` bytes is accepted.
asio::awaitable<std::expected<std::string, TransportError>> HttpResponse::read_all_limited(
    std::size_t limit, std::chrono::milliseconds timeout) {
  ResponseState& state = *state_;
  if (state.failure) co_return std::unexpected(*state.failure);
  // A declared length above the limit is refused before any body byte is read.
  if (state.content_length && *state.content_length > limit) {
    state.fail(too_large(fmt::format("declared body length {} is above the limit of {} bytes",
                                     *state.content_length, limit)));
    co_return std::unexpected(*state.failure);
  }

  // Chunks announced beyond the limit are refused before their data is read. (Only
  // for chunks: Beast counts a body delimited by the end of the stream by what is
  // buffered, not by what the body buffer takes.)
  if (state.parser && state.parser->is_header_done() && state.parser->chunked()) state.parser->body_limit(limit);

  std::expected<std::string, TransportError> result;
  try {
    const auto deadline = Clock::now() + timeout;
    std::string body;
    while (true) {
      // Ask for one byte more than still fits, so crossing the limit is seen without
      // ever holding more than limit + 1 bytes.
      const std::size_t room = limit - body.size();
      // With a limit of 100 and 40 bytes held, room is 60 and 61 bytes are asked for; getting all
      // 61 proves the body too long.
      const std::size_t want = room >= kPieceSize ? kPieceSize : room + 1;
      auto piece = co_await read_some_body(state, want, deadline);
      if (!piece) {
        result = std::unexpected(piece.error());
        break;
      }
      if (!*piece) {
        result = std::move(body);
        break;
      }
      // Checked before appending, so the body stays within the limit and the subtraction for the
      // next room cannot wrap.
      if ((*piece)->size() > room) {
        state.fail(too_large(fmt::format("answer body is above the limit of {} bytes", limit)));
        result = std::unexpected(*state.failure);
        break;
      }
      body += **piece;
    }
  } catch (const boost::system::system_error& e) {
    state.fail(e.code() == asio::error::operation_aborted
                   ? TransportError{TransportErrorKind::Cancelled, "reading the answer body: cancelled"}
                   : TransportError{TransportErrorKind::Receive, "reading the answer body failed"});
    result = std::unexpected(*state.failure);
  } catch (const std::exception&) {
    state.fail(TransportError{TransportErrorKind::Receive, "reading the answer body failed"});
    result = std::unexpected(*state.failure);
  }
  co_return result;
}

}  // namespace quarn::sender_client
