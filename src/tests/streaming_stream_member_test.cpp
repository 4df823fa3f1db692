/*
 * Checks the sending side of a stream group on its own: the channel for encoded pieces, the byte
 * counters, and the coroutine that writes one member's pieces to its ingest connection. A piece
 * enters through queue_encoded_chunk() with the instant it was queued, leaves the receiver in
 * order, has its age checked by run_stream_member() and is written to a scripted peer, and its
 * bytes are added to the shared state. The channel also carries the end: a closed sender finishes
 * the stream normally, while a receiver that is gone makes the next piece fail with
 * AudioBackpressure.
 */
#include "quarn/app/streaming/stream_member.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quarn/test_support/test_ca.hpp"
#include "streaming_test_peer.hpp"
#include "streaming_test_support.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using testing::SourcePeer;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// --- the member channel ---------------------------------------------------------

TEST(MemberChannel, HoldsSixteenPiecesAndRefusesTheNext) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_member_channel(io.get_executor());
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(queue_encoded_chunk(sender, bytes_of("x")).has_value()) << i;
  // A full channel refuses at once instead of waiting; the io_context is not even running here.
  // The seventeenth piece is not kept, so sixteen remain queued.
  EXPECT_EQ(queue_encoded_chunk(sender, bytes_of("x")).error(), ErrorKind::AudioBackpressure);
  EXPECT_EQ(receiver.queued(), 16u);
}

TEST(MemberChannel, ClosingKeepsTheQueuedPiecesInOrder) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_member_channel(io.get_executor());
  const auto t0 = MonotonicClock::now();
  ASSERT_TRUE(queue_encoded_chunk(sender, bytes_of("a"), t0).has_value());
  ASSERT_TRUE(queue_encoded_chunk(sender, bytes_of("b"), t0 + 1ms).has_value());
  {
    ChunkSender copy = sender;
    sender.close();  // a copy does not keep the channel open past an explicit close
  }
  EXPECT_EQ(queue_encoded_chunk(sender, bytes_of("c")).error(), ErrorKind::AudioBackpressure);
  std::vector<EncodedChunk> got;
  bool ended = false;
  auto body = [&]() -> boost::asio::awaitable<void> {
    for (;;) {
      // An empty result means closed and drained, so the two pieces queued before the close still
      // come out first.
      auto next = co_await receiver.receive();
      if (!next) break;
      got.push_back(std::move(*next));
    }
    ended = true;
  };
  testing::run_on_io(io, body);
  EXPECT_TRUE(ended);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, bytes_of("a"));
  EXPECT_EQ(got[0].queued_at, t0);
  EXPECT_EQ(got[1].bytes, bytes_of("b"));
}

TEST(MemberChannel, TheLastSenderCopyClosesItAndAWaitingReceiverWakes) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_member_channel(io.get_executor());
  // Held by pointer so that the producer can destroy it at a chosen moment. The original sender is
  // dropped first, which makes this copy the last one; its reset ends the stream without a call of
  // close().
  auto copy = std::make_unique<ChunkSender>(sender);
  sender = ChunkSender{};
  std::vector<std::string> got;
  bool ended = false;
  auto body = [&]() -> boost::asio::awaitable<void> {
    for (;;) {
      auto next = co_await receiver.receive();
      if (!next) break;
      got.emplace_back(next->bytes.begin(), next->bytes.end());
    }
    ended = true;
  };
  // The producer works from another thread, as a capture task does.
  std::thread producer([&] {
    for (const char* piece : {"1", "2", "3"}) {
      while (!queue_encoded_chunk(*copy, bytes_of(piece)).has_value()) std::this_thread::yield();
    }
    copy.reset();
  });
  testing::run_on_io(io, body);
  producer.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(MemberChannel, ADroppedReceiverRefusesEveryLaterPiece) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_member_channel(io.get_executor());
  ASSERT_TRUE(queue_encoded_chunk(sender, bytes_of("a")).has_value());
  // Assigning an empty receiver drops the real one while a piece is still queued. The refusal
  // afterwards is how the capture side learns that nobody reads any more.
  receiver = ChunkReceiver{};
  EXPECT_EQ(queue_encoded_chunk(sender, bytes_of("b")).error(), ErrorKind::AudioBackpressure);
  EXPECT_EQ(queue_encoded_chunk(ChunkSender{}, bytes_of("c")).error(), ErrorKind::AudioBackpressure);
}

// --- byte counters --------------------------------------------------------------

TEST(MemberBytes, CountsPerMemberAndTotalsTheSummaryWithSaturation) {
  StreamGroupState state;
  StreamMember a;
  a.source_id = core::Uuid::new_v4();
  StreamMember b;
  b.source_id = core::Uuid::new_v4();
  state.members = {a, b};
  state.summary = a;
  add_member_bytes(state, a.source_id, 100);
  add_member_bytes(state, b.source_id, 20);
  EXPECT_EQ(state.members[0].bytes_sent, 100u);
  EXPECT_EQ(state.members[1].bytes_sent, 20u);
  EXPECT_EQ(state.summary->bytes_sent, 120u);

  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // 100 + (kMax - 110) = kMax - 10 still fits for this member, but with the other's 20 the total
  // would be kMax + 10 and wrap to 9, so it stops at kMax.
  add_member_bytes(state, a.source_id, kMax - 110);
  EXPECT_EQ(state.members[0].bytes_sent, kMax - 10);
  EXPECT_EQ(state.summary->bytes_sent, kMax);  // the sum saturates
  add_member_bytes(state, a.source_id, 51);
  EXPECT_EQ(state.members[0].bytes_sent, kMax);
  EXPECT_EQ(state.members[1].bytes_sent, 20u);
}

// --- the member task ------------------------------------------------------------

class MemberTask : public ::testing::Test {
 protected:
  // Sets up the member under test and a second one with 7 bytes already counted. The summary
  // begins as a copy of the first, with 0 bytes, so a later total that includes the 7 shows that
  // it is computed over both members.
  MemberTask() {
    StreamMember member;
    member.source_id = source_id_;
    member.state = "sending";
    StreamMember other;
    other.source_id = core::Uuid::new_v4();
    other.bytes_sent = 7;
    state_->state.members = {member, other};
    state_->state.summary = member;
  }

  // Logs in to the peer, queues the pieces (instant, bytes), closes the channel unless
  // told otherwise, and runs the member to its end.
  std::expected<void, ErrorKind> run_member(SourcePeer& peer,
                                            const std::vector<std::pair<MonotonicClock::time_point, std::string>>& pieces,
                                            const MemberLimits& limits, bool close_channel = true) {
    // Starts as an error, so a login that fails and returns early is not taken for a finished
    // member.
    std::expected<void, ErrorKind> outcome = std::unexpected(ErrorKind::Server);
    protocol::EncoderSource source;
    source.source_id = source_id_;
    source.server_host = "127.0.0.1";
    source.server_port = peer.port();
    source.mountpoint = "/m.mp3";
    source.username = "source";
    const core::SecretString password("0123456789");
    auto options = make_ingest_options();
    EXPECT_TRUE(options.has_value());
    auto [sender, receiver] = make_member_channel(io_.get_executor());
    receiver_ = std::move(receiver);
    // The pieces are queued before the member runs, so a test can pass at most the sixteen that
    // the channel holds.
    for (const auto& [at, text] : pieces) EXPECT_TRUE(queue_encoded_chunk(sender, bytes_of(text), at).has_value());
    // Kept open, the channel stays fed for the capture side's later pieces.
    if (close_channel) sender.close();
    else sender_ = sender;
    auto body = [&]() -> boost::asio::awaitable<void> {
      auto connection = co_await icecast_source_login(source, password, *options);
      EXPECT_TRUE(connection.has_value());
      if (!connection) co_return;
      connection_ = std::move(*connection);
      outcome = co_await run_stream_member(connection_, receiver_, source_id_, state_, limits);
    };
    testing::run_on_io(io_, body);
    return outcome;
  }

  // Freezes the clock that the member reads, so the age of a piece is exactly the difference the
  // test chose, however long login and scheduling take.
  MemberLimits fixed_clock_limits(MonotonicClock::time_point now) {
    MemberLimits limits;
    limits.now = [now] { return now; };
    return limits;
  }

  boost::asio::io_context io_;
  core::Uuid source_id_ = core::Uuid::new_v4();
  std::shared_ptr<SharedGroupState> state_ = std::make_shared<SharedGroupState>();
  IngestConnection connection_;
  ChunkReceiver receiver_;
  ChunkSender sender_;
};

TEST_F(MemberTask, SendsWhatIsQueuedThenEndsTheStream) {
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  const auto now = MonotonicClock::now();
  const auto result = run_member(peer, {{now, "ab"}, {now, "cde"}, {now, "f"}}, fixed_clock_limits(now));
  ASSERT_TRUE(result.has_value()) << core::error_kind_name(result.error());
  ASSERT_TRUE(peer.wait_for_end());
  EXPECT_EQ(peer.stream(), "abcdef");
  EXPECT_EQ(state_->state.members[0].bytes_sent, 6u);
  EXPECT_EQ(state_->state.summary->bytes_sent, 13u);  // both members
  EXPECT_FALSE(connection_.is_open());
}

struct AgeCase {
  const char* name;
  std::chrono::milliseconds age;  // negative: queued "after" now
  bool sent;
};

class MemberAge : public MemberTask, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(MemberAge, SendsOnlyFreshPieces) {
  const auto& c = GetParam();
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n"});
  const auto now = MonotonicClock::now();
  // The channel is closed only when the pieces should go through, as the member needs that close
  // to end. For a late piece it stays open, so the ending comes from the member itself and sender_
  // can try one more piece.
  const auto result =
      run_member(peer, {{now, "fresh"}, {now - c.age, "piece"}, {now, "tail"}}, fixed_clock_limits(now), c.sent);
  ASSERT_TRUE(peer.wait_for_end());
  if (c.sent) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(peer.stream(), "freshpiecetail");
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ErrorKind::AudioBackpressure);
    EXPECT_EQ(peer.stream(), "fresh");  // nothing after the late piece
    EXPECT_EQ(state_->state.members[0].bytes_sent, 5u);
    // The receiver is gone: the capture side's next piece is refused.
    EXPECT_EQ(queue_encoded_chunk(sender_, bytes_of("more")).error(), ErrorKind::AudioBackpressure);
  }
}

// The limit is inclusive: 500 ms is still sent and 501 ms is not. With an age of -3000 ms the
// piece is stamped now + 3 s; it counts as fresh, not as a huge age.
INSTANTIATE_TEST_SUITE_P(Cases, MemberAge,
                         ::testing::Values(AgeCase{"exactly_500ms", 500ms, true}, AgeCase{"501ms", 501ms, false},
                                           AgeCase{"queued_in_the_future", -3000ms, true},
                                           AgeCase{"two_seconds", 2000ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemberTask, AStalledWriteEndsTheMember) {
  // The peer stops reading after the reply; a small receive buffer and large pieces
  // fill both sides' buffers quickly.
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n", .after = SourcePeer::After::Hold, .receive_buffer = 4096});
  const auto now = MonotonicClock::now();
  const std::string big(16 * 1024 * 1024, 'z');
  auto limits = fixed_clock_limits(now);
  limits.write_timeout = 200ms;
  // The frozen clock keeps both pieces at age 0 and the channel stays open, so neither lateness
  // nor a normal end can finish the member; the 200 ms write limit has to.
  const auto result = run_member(peer, {{now, big}, {now, big}}, limits, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::EncoderConnection);
  EXPECT_FALSE(connection_.is_open());
  EXPECT_EQ(queue_encoded_chunk(sender_, bytes_of("more")).error(), ErrorKind::AudioBackpressure);
}

TEST_F(MemberTask, ALostConnectionEndsTheMember) {
  SourcePeer peer({.reply = "HTTP/1.0 200 OK\r\n\r\n", .after = SourcePeer::After::Close});
  const auto now = MonotonicClock::now();
  std::vector<std::pair<MonotonicClock::time_point, std::string>> pieces;
  // Enough pieces that some write meets the closed connection (reset by the peer).
  const std::string piece(256 * 1024, 'y');
  // Exactly the sixteen pieces the channel holds, 4 MiB in total. A first write to a connection
  // closed by the peer can still succeed locally, so one piece would not be enough to show the
  // error.
  for (int i = 0; i < 16; ++i) pieces.emplace_back(now, piece);
  const auto result = run_member(peer, pieces, fixed_clock_limits(now));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrorKind::EncoderConnection);
}

}  // namespace
}  // namespace quarn::app
