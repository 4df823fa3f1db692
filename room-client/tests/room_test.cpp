#include "quarn/room_client/room.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "room_service_fixture.hpp"

namespace quarn::room_client {
namespace {

using testing::RoomService;

class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.running()) << service_.why_not(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    // The room's own loops keep the context busy: run only until this task is done, and
    // give up (the get below then reports it) after a generous two minutes.
    auto future = asio::co_spawn(context_, std::move(task), asio::use_future);
    context_.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      context_.run_one_for(std::chrono::milliseconds(100));
    }
    return future.get();
  }

  std::shared_ptr<Room> join() {
    RoomOptions options;
    options.auto_subscribe = false;
    auto room = run(Room::connect(service_.address(), core::SecretString("room-token-good"), options, {}, log()));
    EXPECT_TRUE(room.has_value()) << (room ? "" : display_text(room.error()));
    return room ? *room : nullptr;
  }

  RoomLog log() {
    return [this](core::LogLevel level, std::string_view, const std::string& text) {
      records_.push_back(std::string(core::log_level_name(level)) + " " + text);
    };
  }

  // Events until `last` (included) or the end of the stream.
  std::vector<RoomEvent> events_until(Room& room, RoomEventKind last) {
    return run([&room, last]() -> asio::awaitable<std::vector<RoomEvent>> {
      std::vector<RoomEvent> seen;
      while (true) {
        auto event = co_await room.next_event();
        seen.push_back(event);
        if (event.kind == last || event.kind == RoomEventKind::End) break;
      }
      co_return seen;
    }());
  }

  static int count(const std::vector<RoomEvent>& events, RoomEventKind kind) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [kind](const RoomEvent& e) { return e.kind == kind; }));
  }

  std::string records() const {
    std::string out;
    for (const auto& r : records_) out += r + "\n";
    return out;
  }

  asio::io_context context_;
  RoomService service_;
  std::vector<std::string> records_;
};

TEST_F(RoomTest, PublicationsSubscribeAndMute) {
  auto room = join();
  ASSERT_NE(room, nullptr);
  auto participants = room->remote_participants();
  ASSERT_EQ(participants.size(), 1u);
  ASSERT_EQ(participants[0].publications.size(), 1u);
  const auto publication = participants[0].publications[0];
  EXPECT_EQ(publication.kind, TrackKind::Audio);
  EXPECT_FALSE(publication.muted);
  EXPECT_FALSE(publication.subscribed);

  // Subscribing twice sends one request.
  EXPECT_TRUE(run(room->set_subscribed(publication.track_id, true)).has_value());
  EXPECT_TRUE(run(room->set_subscribed(publication.track_id, true)).has_value());
  EXPECT_TRUE(run(room->set_subscribed("TR_unknown", true)).has_value());

  service_.control({{"muted", true}});
  const auto events = events_until(*room, RoomEventKind::ParticipantsChanged);
  ASSERT_EQ(count(events, RoomEventKind::TrackMuted), 1);
  EXPECT_TRUE(room->remote_participants()[0].publications[0].muted);
  EXPECT_TRUE(room->remote_participants()[0].publications[0].subscribed);

  EXPECT_TRUE(run(room->set_subscribed(publication.track_id, false)).has_value());
  run(room->close(DisconnectReason::ClientInitiated));
  const auto closing = events_until(*room, RoomEventKind::End);
  ASSERT_EQ(count(closing, RoomEventKind::Disconnected), 1);
  EXPECT_EQ(closing[0].reason, DisconnectReason::ClientInitiated);
  run(room->close(DisconnectReason::ClientInitiated));  // a second close does nothing
  EXPECT_EQ(events_until(*room, RoomEventKind::End).size(), 1u);

  // The service logs what it read; wait (generously) until the leave is there.
  std::vector<nlohmann::json> requests;
  for (int i = 0; i < 300; ++i) {
    requests = service_.events("request");
    if (!requests.empty() && requests.back()["type"] == "leave") break;
    asio::steady_timer pause(context_, std::chrono::milliseconds(100));
    pause.wait();
  }
  std::vector<std::string> kinds;
  for (const auto& r : requests) {
    if (r["type"] != "ping") kinds.push_back(r["type"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"subscription", "subscription", "leave"})) << service_.log().dump();
  EXPECT_TRUE(requests[0]["subscribe"].get<bool>());
  EXPECT_EQ(requests[0]["trackSids"], nlohmann::json::array({publication.track_id}));
}

TEST_F(RoomTest, DroppedConnectionResumes) {
  auto room = join();
  ASSERT_NE(room, nullptr);
  service_.control({{"drop", true}});
  const auto events = events_until(*room, RoomEventKind::Reconnected);
  EXPECT_EQ(count(events, RoomEventKind::Reconnecting), 1) << records();
  ASSERT_EQ(events.back().kind, RoomEventKind::Reconnected) << records();
  EXPECT_FALSE(room->closed());
  const auto upgrades = service_.events("upgrade");
  ASSERT_EQ(upgrades.size(), 2u) << service_.log().dump();
  EXPECT_TRUE(upgrades[1]["resume"].get<bool>());
  EXPECT_EQ(upgrades[1]["join"]["participantSid"], "PA_monitor");
  run(room->close(DisconnectReason::ClientInitiated));
}

TEST_F(RoomTest, RefusalDuringReconnectClosesWithJoinFailureOnce) {
  auto room = join();
  ASSERT_NE(room, nullptr);
  service_.control({{"refuse", 401}});
  service_.control({{"drop", true}});
  const auto events = events_until(*room, RoomEventKind::End);
  ASSERT_EQ(count(events, RoomEventKind::Disconnected), 1) << records();
  for (const auto& e : events) {
    if (e.kind == RoomEventKind::Disconnected) {
      EXPECT_EQ(e.reason, DisconnectReason::JoinFailure);
    }
  }
  EXPECT_EQ(count(events, RoomEventKind::Reconnected), 0);
  EXPECT_TRUE(room->closed());
  // A resume refused at its upgrade, then one full restart refused by the validation.
  const auto upgrades = service_.events("upgrade");
  ASSERT_EQ(upgrades.size(), 3u) << service_.log().dump();
  EXPECT_TRUE(upgrades[1]["resume"].get<bool>());
  EXPECT_FALSE(upgrades[2]["resume"].get<bool>());
  EXPECT_EQ(service_.events("validate").size(), 1u);
  const std::string log = records();
  EXPECT_NE(log.find("WARN authentication rejected during restart (signal failure: client error: HTTP 401"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("room-token-good"), std::string::npos) << log;
}

TEST_F(RoomTest, RefusedConnectMakesOneAttempt) {
  service_.control({{"refuse", 403}});
  RoomOptions options;
  auto room = run(Room::connect(service_.address(), core::SecretString("room-token-good"), options, {}, log()));
  ASSERT_FALSE(room.has_value());
  EXPECT_TRUE(is_refused_authentication(room.error()));
  EXPECT_EQ(room.error().signal.status, 403);
  EXPECT_EQ(service_.events("upgrade").size(), 1u);
  const std::string log = records();
  EXPECT_NE(log.find("WARN authentication rejected during connect ("), std::string::npos) << log;
  EXPECT_EQ(log.find("failed to connect"), std::string::npos) << log;
  EXPECT_EQ(log.find("room-token-good"), std::string::npos) << log;
  EXPECT_NE(log.find("[entfernt]"), std::string::npos) << log;
}

}  // namespace
}  // namespace quarn::room_client
