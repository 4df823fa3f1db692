// The room client against a hostile signalling peer (tests/support/room-service/
// hostile_room.js): every case must end within a bound with the client's own error or
// event, and what the client takes in stays bounded by its own counters or the peer's.

#include "quarn/room_client/room.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_peer_connection.hpp"
#include "quarn/room_client/connect_policy.hpp"
#include "room_service_fixture.hpp"

namespace quarn::room_client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RoomService;

const std::string kAudioOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=inactive\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n";

class HostileRoomTest : public ::testing::Test {
 protected:
  HostileRoomTest() {
    options_.auto_subscribe = false;
    options_.join_retries = 0;
    // Generous for a starved CPU; only the cases that want a ping time-out get a short one.
    options_.signal.connect_timeout = seconds(5);
    options_.timings.ping_interval = seconds(20);
    options_.timings.ping_timeout = seconds(60);
    options_.timings.backoff_first = milliseconds(50);
    options_.timings.backoff_cap = milliseconds(200);
    options_.timings.close_limit = seconds(1);
  }

  void start(const std::string& mode, const nlohmann::json& peer_options = nlohmann::json::object()) {
    service_.reset();
    service_.emplace("hostile_room.js", std::vector<std::string>{mode, peer_options.dump()});
    ASSERT_TRUE(service_->running()) << service_->why_not();
  }

  // Runs `task` until it is done or `bound` has passed (none then).
  template <class T>
  std::optional<T> run_for(asio::awaitable<T> task, std::chrono::steady_clock::duration bound) {
    auto future = asio::co_spawn(context_, std::move(task), asio::use_future);
    context_.restart();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (future.wait_for(seconds(0)) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
      context_.run_one_for(milliseconds(50));
    }
    if (future.wait_for(seconds(0)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  std::expected<std::shared_ptr<Room>, RoomError> join(PeerConnectionFactory factory = {},
                                                       std::string_view token = "room-token-hostile") {
    auto room = run_for(Room::connect(service_->address(), core::SecretString(token), options_, factory, log()),
                        seconds(60));
    if (!room) return std::unexpected(RoomError::internal("connect did not end"));
    return std::move(*room);
  }

  // The events up to the `count`-th of `last` (included); none when the bound passed first.
  std::optional<std::vector<RoomEvent>> events_until(Room& room, RoomEventKind last, int count = 1,
                                                     seconds bound = seconds(30)) {
    return run_for(
        [&room, last, count]() -> asio::awaitable<std::vector<RoomEvent>> {
          std::vector<RoomEvent> seen;
          int left = count;
          while (true) {
            auto event = co_await room.next_event();
            seen.push_back(event);
            if ((event.kind == last && --left == 0) || event.kind == RoomEventKind::End) break;
          }
          co_return seen;
        }(),
        bound);
  }

  // The close, bounded.
  bool close(Room& room) {
    auto closed = run_for(
        [&room]() -> asio::awaitable<bool> {
          co_await room.close(DisconnectReason::ClientInitiated);
          co_return true;
        }(),
        seconds(20));
    return closed.has_value();
  }

  void pause(milliseconds duration) {
    asio::steady_timer timer(context_, duration);
    timer.wait();
  }

  RoomLog log() {
    return [this](core::LogLevel level, std::string_view, const std::string& text) {
      records_.push_back(std::string(core::log_level_name(level)) + " " + text);
    };
  }

  int records_with(std::string_view part) const {
    return static_cast<int>(
        std::count_if(records_.begin(), records_.end(), [part](const std::string& r) { return r.contains(part); }));
  }

  std::string records() const {
    std::string out;
    for (const auto& r : records_) out += r + "\n";
    return out;
  }

  nlohmann::json counters() { return service_->log()["counters"]; }

  std::vector<nlohmann::json> seen(std::string_view event) {
    std::vector<nlohmann::json> out;
    const auto all = service_->log();
    for (const auto& entry : all["log"]) {
      if (entry["event"] == event) out.push_back(entry);
    }
    return out;
  }

  asio::io_context context_;
  RoomOptions options_;
  std::optional<RoomService> service_;
  std::vector<std::string> records_;
};

std::string kind_names(const std::vector<RoomEvent>& events) {
  std::string out;
  for (const auto& e : events) out += std::to_string(static_cast<int>(e.kind)) + " ";
  return out;
}

// A service that stops answering (quiet, or busy with web-socket control frames only) is
// noticed after the ping time-out of the join response, or the client's own when it names
// none, and the room reconnects.
TEST_F(HostileRoomTest, UnansweredPingsEndTheSignalConnection) {
  struct Case {
    std::string name;
    std::string mode;
    nlohmann::json peer;
    milliseconds client_interval;
    milliseconds client_timeout;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"join response's window", "silent", {{"pingInterval", 1}, {"pingTimeout", 2}}, seconds(20), seconds(60),
       "no answer to pings for 2000 ms"},
      {"client's window", "silent", nlohmann::json::object(), milliseconds(300), milliseconds(1000),
       "no answer to pings for 1000 ms"},
      {"control frames only", "control", {{"pingInterval", 1}, {"pingTimeout", 2}}, seconds(20), seconds(60),
       "no answer to pings for 2000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records_.clear();
    start(c.mode, c.peer);
    options_.timings.ping_interval = c.client_interval;
    options_.timings.ping_timeout = c.client_timeout;
    auto room = join();
    ASSERT_TRUE(room.has_value()) << display_text(room.error());
    const auto events = events_until(**room, RoomEventKind::Reconnecting);
    ASSERT_TRUE(events.has_value()) << "no Reconnecting event within 30 s; log:\n" << records() << counters().dump();
    EXPECT_EQ(events->back().kind, RoomEventKind::Reconnecting) << kind_names(*events);
    EXPECT_EQ(records_with("WARN signal connection lost (signal failure: timed out (" + c.expected + ")); reconnecting"),
              1)
        << records();
    // The flood went no further than the kernel's buffers and the peer's own 1 MiB queue
    // while the client stopped reading.
    EXPECT_LT(counters()["pingBytes"].get<double>(), 64.0 * 1024 * 1024) << counters().dump();
    EXPECT_TRUE(close(**room)) << records();
  }
}

// A service that stops reading (its socket full of the client's pongs) cannot hold the
// close: after the close limit the socket goes, and the room reports its disconnect.
TEST_F(HostileRoomTest, CloseIsBoundedWhenTheServiceStopsReading) {
  start("control");
  auto room = join();
  ASSERT_TRUE(room.has_value()) << display_text(room.error());
  bool stalled = false;
  for (int i = 0; i < 600 && !stalled; ++i) {
    pause(milliseconds(100));
    stalled = counters().value("stalled", false);
  }
  ASSERT_TRUE(stalled) << "the client kept reading the flood: " << counters().dump();
  // What the client could hold is what the kernel took: its buffers, not the flood.
  EXPECT_LT(counters()["kernelBytes"].get<double>(), 64.0 * 1024 * 1024) << counters().dump();
  ASSERT_TRUE(close(**room)) << "close did not end within 20 s; log:\n" << records();
  const auto events = events_until(**room, RoomEventKind::End);
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(std::count_if(events->begin(), events->end(),
                          [](const RoomEvent& e) {
                            return e.kind == RoomEventKind::Disconnected && e.reason == DisconnectReason::ClientInitiated;
                          }),
            1)
      << kind_names(*events);
  // Whether the leave went out or the guard closed the socket depends on how full the
  // kernel's buffers were; either way the close ended.
  EXPECT_LE(records_with("WARN the service did not take the leave in time"), 1) << records();
}

// Candidates beyond the cap, or beyond the size limit, never reach the peer connection,
// and the flood costs one WARN line.
TEST_F(HostileRoomTest, CandidateFloodIsCapped) {
  start("candidates", {{"candidates", 1500}, {"oversized", 50}});
  auto connection = std::make_shared<testing::FakeConnection>();
  connection->offers.push_back(kAudioOffer);
  auto room = join([connection]() -> std::expected<std::shared_ptr<PeerConnection>, RoomError> { return connection; });
  ASSERT_TRUE(room.has_value()) << display_text(room.error());
  // The update behind the flood: every candidate was read before it.
  const auto events = events_until(**room, RoomEventKind::ParticipantsChanged, 1, seconds(60));
  ASSERT_TRUE(events.has_value()) << records();
  EXPECT_EQ(counters()["candidates"], 1550);
  EXPECT_EQ(connection->ice_candidates, 500u);
  EXPECT_EQ(records_with("WARN ICE candidates from the service beyond 500 per connection or 4096 bytes are dropped"), 1)
      << records();
  EXPECT_EQ(records_.size(), 1u) << records();
  EXPECT_TRUE(close(**room));
}

// A media connection that never connects is reported: the room reconnects.
TEST_F(HostileRoomTest, MediaConnectionThatNeverConnectsIsReported) {
  start("silent");
  options_.timings.media_connect_limit = seconds(1);
  auto connection = std::make_shared<testing::FakeConnection>();
  connection->offers.push_back(kAudioOffer);
  connection->connects = false;
  auto room = join([connection]() -> std::expected<std::shared_ptr<PeerConnection>, RoomError> { return connection; });
  ASSERT_TRUE(room.has_value()) << display_text(room.error());
  const auto events = events_until(**room, RoomEventKind::Reconnecting);
  ASSERT_TRUE(events.has_value()) << "no Reconnecting event within 30 s; log:\n" << records();
  EXPECT_EQ(records_with("WARN the media connection did not connect within 1000 ms; reconnecting"), 1) << records();
  EXPECT_TRUE(close(**room));
}

// Participant updates without end fill no table without end.
TEST_F(HostileRoomTest, ParticipantTablesAreCapped) {
  // 18,001 entries after 9 updates without the caps; fewer than a real flood so that a
  // starved CPU gets through them in time.
  start("crowd", {{"crowd", 2000}});
  auto room = join();
  ASSERT_TRUE(room.has_value()) << display_text(room.error());
  const auto events = events_until(**room, RoomEventKind::ParticipantsChanged, 9, seconds(120));
  ASSERT_TRUE(events.has_value()) << records();
  EXPECT_EQ(counters()["updates"], 9);
  const auto participants = (*room)->remote_participants();
  EXPECT_EQ(participants.size(), 1000u);
  std::size_t most_tracks = 0;
  for (const auto& p : participants) most_tracks = std::max(most_tracks, p.publications.size());
  EXPECT_EQ(most_tracks, 32u);
  EXPECT_EQ(records_with("WARN participants beyond 1000 and tracks beyond 32 per participant are dropped"), 1)
      << records();
  EXPECT_TRUE(close(**room));
}

// Resumes (and restarts) that the service accepts and drops at once count as attempts
// with a growing backoff; after the last the room reports its disconnect.
TEST_F(HostileRoomTest, AcceptThenDropStormEndsWithDisconnect) {
  start("storm");
  auto room = join();
  ASSERT_TRUE(room.has_value()) << display_text(room.error());
  const auto events = events_until(**room, RoomEventKind::End, 1, seconds(120));
  ASSERT_TRUE(events.has_value()) << "still reconnecting after 120 s; " << seen("upgrade").size() << " upgrades";
  const auto disconnected = std::find_if(events->begin(), events->end(),
                                         [](const RoomEvent& e) { return e.kind == RoomEventKind::Disconnected; });
  ASSERT_NE(disconnected, events->end()) << kind_names(*events);
  EXPECT_EQ(disconnected->reason, DisconnectReason::SignalClose);
  const auto upgrades = seen("upgrade");
  // The join and at most every reconnect attempt once.
  EXPECT_LE(upgrades.size(), static_cast<std::size_t>(1 + kReconnectAttempts)) << records();
  ASSERT_GE(upgrades.size(), 3u) << records();
  // The backoff grew to its cap: the last attempt came at least that long after the one before.
  const auto gap = upgrades.back()["at"].get<std::int64_t>() - upgrades[upgrades.size() - 2]["at"].get<std::int64_t>();
  EXPECT_GE(gap, 200) << records();
  EXPECT_EQ(records_with("ERROR reconnect failed: connection failure: reconnect attempts exhausted"), 1) << records();
  EXPECT_TRUE((*room)->closed());
}

// A refusal that repeats an opaque token, plain and URL-encoded, leaves no trace of it in
// the failure or the log.
TEST_F(HostileRoomTest, RefusalRepeatingTheTokenDoesNotLeakIt) {
  start("refuse");
  const auto room = join({}, "room+token/SECRET=0123456789");
  ASSERT_FALSE(room.has_value());
  EXPECT_TRUE(is_refused_authentication(room.error())) << display_text(room.error());
  const std::string shown = display_text(room.error());
  EXPECT_FALSE(shown.contains("SECRET")) << shown;
  EXPECT_TRUE(shown.contains("[entfernt]")) << shown;
  EXPECT_FALSE(room.error().signal.body.contains("SECRET")) << room.error().signal.body;
  EXPECT_FALSE(records().contains("SECRET")) << records();
  EXPECT_FALSE(records_.empty());
}

// A token with a byte outside visible ASCII is refused before any connection is made, so
// no header of it reaches the wire.
TEST_F(HostileRoomTest, TokenWithControlBytesIsNeverSent) {
  start("silent");
  const std::vector<std::string> tokens = {"a\r\nX-Injected: yes", std::string("a\0b", 3), "a\nb", "a\x7f", "a b",
                                           "tab\tbed"};
  auto address = parse_signal_address(service_->address());
  ASSERT_TRUE(address.has_value());
  for (const auto& token : tokens) {
    SCOPED_TRACE(nlohmann::json(token).dump());
    auto opened = run_for(SignalConnection::open(*address, "/rtc", core::SecretString(token), options_.signal),
                          seconds(30));
    ASSERT_TRUE(opened.has_value());
    ASSERT_FALSE(opened->has_value());
    EXPECT_TRUE(display_text(opened->error()).contains("outside visible ASCII")) << display_text(opened->error());
    const auto room = join({}, token);
    ASSERT_FALSE(room.has_value());
  }
  const auto seen = counters();
  EXPECT_EQ(seen["tcp"], seen["control"]) << service_->log().dump();
}

}  // namespace
}  // namespace quarn::room_client
