#pragma once

// A scripted HTTP/HTTPS server on the loopback interface for tests of everything that
// talks to a server. Each test makes its own server (ephemeral port, own thread and
// io_context), installs routes that answer with scripted responses, and inspects the
// exact bytes every request arrived with. Web-socket routes hand an accepted socket to
// a scripted peer. The server is stopped and joined when the object goes away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/test_support/test_ca.hpp"

namespace quarn::test_support {

struct RecordedRequest {
  std::string raw;  // request line, header lines and body exactly as received
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;     // after chunked decoding, if the client sent chunks
  std::size_t connection_id = 0;  // 1 for the first accepted connection, and so on

  // The first value of a header (case-insensitive name), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string_view path() const;  // the target without its query
};

// What the server does with one request. The defaults give a plain 200 with the body
// and a correct Content-Length, keeping the connection open.
struct ScriptedResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> date;               // sent as the Date header when set
  std::chrono::milliseconds delay_before_head{0};
  bool stall_before_head = false;  // read nothing more, answer nothing, until the client leaves
  bool stall_after_head = false;   // send the head, then no body byte
  bool chunked = false;            // send the body in chunked transfer coding
  std::size_t chunk_size = 4096;
  std::optional<std::uint64_t> declared_length;  // Content-Length to announce instead of the body's size
  bool omit_content_length = false;              // body delimited by closing the connection
  bool close_after = false;                      // "Connection: close", then close
  bool close_without_answer = false;             // drop the connection once the request is in

  static ScriptedResponse text(unsigned status, std::string body,
                               std::string content_type = "text/plain; charset=utf-8");
  static ScriptedResponse json(unsigned status, std::string body);
  // A body of `size` bytes (a repeating pattern).
  static ScriptedResponse sized(std::size_t size);
};

using RouteHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

// One message the scripted web-socket peer received.
struct WebSocketMessage {
  bool text = true;
  std::string data;
};

// The server's side of one accepted web socket, as a handler sees it. The handler runs
// on a thread of its own; every call blocks until the server's io thread has carried
// it out, so a handler reads like a script: read, check, write, close. Calls fail
// (false, none) once the connection is gone, and after stop() has closed it.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  // The upgrade request as it arrived (also in the server's request log).
  virtual const RecordedRequest& request() const = 0;
  // The next text or binary message; none when the client closed the socket (see
  // `client_close_code`) or the connection failed.
  virtual std::optional<WebSocketMessage> read() = 0;
  virtual bool write_text(std::string_view text) = 0;
  virtual bool write_binary(std::string_view bytes) = 0;
  virtual bool ping() = 0;
  // Sends a close frame with this code and waits for the client's answering close.
  virtual bool close(std::uint16_t code, std::string_view reason = {}) = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  // Reads and discards everything until the client goes away: a peer that never
  // answers. Control frames are still answered by the web-socket layer.
  virtual void stall() = 0;
  // The code of the close frame the client sent (0 for a close frame without a code);
  // none while the client has not closed.
  virtual std::optional<std::uint16_t> client_close_code() const = 0;
};

using WebSocketHandler = std::function<void(WebSocketPeer&)>;

struct WebSocketOptions {
  // The "Sec-WebSocket-Protocol" value of the 101 answer. Unset: the first protocol the
  // client offered is echoed; an empty text leaves the header out.
  std::optional<std::string> subprotocol;
};

struct StandInServerOptions {
  bool tls = false;
  bool ipv6 = false;  // listen on ::1 instead of 127.0.0.1
  // The certificate presented over TLS; default: the shared CA's server certificate.
  std::optional<TestCertificate> certificate;
};

class StandInServer {
 public:
  explicit StandInServer(StandInServerOptions options = {});
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::uint16_t port() const;
  const std::string& host() const;  // "127.0.0.1" or "::1"
  bool tls() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT/" or "https://[::1]:PORT/"

  // Routes may be added while the server runs; one for the same method and path as an
  // earlier route replaces it. An empty method matches every method.
  // An exact path wins over a prefix; among prefixes the longest wins; the query is not
  // part of the match. Unmatched requests get 404.
  void route(std::string method, std::string path, RouteHandler handler);
  void route_prefix(std::string method, std::string prefix, RouteHandler handler);
  // A web-socket upgrade request (GET with the upgrade headers) for exactly this path is
  // accepted and its socket handed to the handler; any other request for the path goes
  // through the HTTP routes, so a plain route on the same path can script a refused
  // handshake. A later web-socket route for the same path replaces an earlier one.
  void websocket(std::string path, WebSocketHandler handler, WebSocketOptions options = {});

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Blocks until at least `count` requests have arrived; false if the deadline passed
  // first. The deadline is a safety net against a hung test, not a measurement.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
  std::size_t accepted_connections() const;

  // Closes the listener and every open connection, then joins the server thread.
  // Idempotent; the destructor calls it.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::test_support
