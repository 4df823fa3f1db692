#pragma once

// A loopback HTTP peer that misbehaves on purpose, for tests of what a client does with
// a server that never stops talking: floods of interim answers, chunk-size lines, trailer
// lines or trailers that never end, and answers dripped a byte at a time. Plain TCP on
// 127.0.0.1 (ephemeral port), a thread for listening and one for each connection. The
// owner stops it (the destructor does). For every connection it played its script on,
// it reports how much the kernel took from it before the client went away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn::test_support {

// What the peer sends once a request (head and Content-Length body) has arrived:
// `opening` once, then `repeat` again and again until the client goes away, the owner
// stops the peer, or `budget` bytes are out in all. The budget is a safety net that
// ends a client which never stops reading (the peer then closes the connection).
struct HostileScript {
  std::string opening;
  std::string repeat;  // empty: nothing more; the connection is held until the client goes
  std::uint64_t budget = std::uint64_t{256} << 20;
  // Above zero: every byte is a write of its own, with this pause before the next.
  std::chrono::milliseconds drip_pause{0};

  // "100 Continue" heads, one after another, and never a final answer.
  static HostileScript interim_flood();
  // A chunked 200 answer whose first chunk-size line never ends: its extension goes on.
  static HostileScript endless_chunk_extension();
  // A chunked 200 answer of one-byte chunks, each line with an extension of
  // `extension_bytes`: every line ends and the body grows, by a byte a line.
  static HostileScript chunk_extension_flood(std::size_t extension_bytes);
  // A chunked 200 answer whose last chunk is followed by short trailer lines without end.
  static HostileScript endless_trailer();
  // A chunked 200 answer whose last chunk is followed by one trailer line that never ends.
  static HostileScript endless_trailer_line();
  // `opening`, then `repeat` without end, a byte at a time with `pause` between bytes.
  static HostileScript drip(std::string opening, std::string repeat, std::chrono::milliseconds pause);
};

// The head of a chunked 200 answer, as the scripts above open with it.
std::string chunked_answer_head();

// How a connection the script was played on ended, as the peer saw it.
struct HostileOutcome {
  // Bytes of the script the kernel took from the peer, including what sat unread in the
  // socket buffers of either side when the client went.
  std::uint64_t bytes_sent = 0;
  bool client_left = false;   // a write or read failed or met the end: the client closed
  bool budget_spent = false;  // the peer stopped at its budget and closed
};

class HostilePeer {
 public:
  explicit HostilePeer(HostileScript script);
  ~HostilePeer();
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  std::uint16_t port() const;
  const std::string& host() const;  // "127.0.0.1"
  std::string base_url() const;     // "http://127.0.0.1:PORT/"

  // A request for exactly this path (the query left aside) gets `raw_answer` as it
  // stands, and the connection stays open for the next request: this lets a client
  // through the steps before the one the script answers.
  void answer(std::string path, std::string raw_answer);

  // The most bytes that can sit in the kernel between the peer's writes and the
  // client's reads: the peer's send buffer plus the largest receive buffer the kernel
  // grows a socket to (the maximum of net.ipv4.tcp_rmem). A client that stopped reading
  // leaves at most this much (plus what it read) in `bytes_sent`.
  std::uint64_t unread_slack() const;

  // Blocks until `count` connections the script was played on have ended; false when
  // the deadline passed first. The deadline is a safety net against a hung test, not a
  // measurement.
  bool wait_for_outcomes(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(120)) const;
  std::vector<HostileOutcome> outcomes() const;

  // Ends the connection in progress and joins the peer's thread. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::test_support
