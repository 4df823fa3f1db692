#include "quarn/room_client/session_connect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "quarn/room_client/connect_policy.hpp"
#include "fake_peer_connection.hpp"
#include "room_service_fixture.hpp"

namespace quarn::room_client {
namespace {

using testing::RoomService;

constexpr std::string_view kGoodToken = "room-token-good";

// Sockets a result holds must go before their context: every test keeps its results
// inside the scope of this one context.
asio::io_context& context() {
  static asio::io_context shared;
  return shared;
}

template <class T>
T run(asio::awaitable<T> task) {
  auto future = asio::co_spawn(context(), std::move(task), asio::use_future);
  context().restart();
  context().run();
  return future.get();
}

const std::string kFecOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=inactive\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n";

std::shared_ptr<testing::FakeConnection> offering_connection() {
  auto connection = std::make_shared<testing::FakeConnection>();
  connection->offers.push_back(kFecOffer);
  return connection;
}

class SessionConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.running()) << service_.why_not(); }

  std::expected<SessionStart, RoomError> connect(std::string_view token, const PeerConnectionFactory& factory = {}) {
    auto address = parse_signal_address(service_.address());
    EXPECT_TRUE(address.has_value());
    options_.auto_subscribe = false;  // as the monitor receiver joins
    return run(session_connect(*address, core::SecretString(token), options_, factory, {}));
  }

  RoomService service_;
  RoomOptions options_;
};

TEST_F(SessionConnectTest, JoinsOnTheJoinRequestPathWithTheTokenOutOfTheAddress) {
  auto start = connect(kGoodToken);
  ASSERT_TRUE(start.has_value()) << display_text(start.error());
  EXPECT_EQ(start->path, SignalPath::JoinRequest);
  ASSERT_EQ(start->join.other_participants_size(), 1);
  const auto& publisher = start->join.other_participants(0);
  EXPECT_EQ(publisher.identity(), "channel-de");
  ASSERT_EQ(publisher.tracks_size(), 1);
  EXPECT_EQ(publisher.tracks(0).type(), livekit::AUDIO);
  EXPECT_TRUE(publisher.tracks(0).stereo());

  const auto upgrades = service_.events("upgrade");
  ASSERT_EQ(upgrades.size(), 1u) << service_.log().dump();
  EXPECT_EQ(upgrades[0]["path"], "/rtc/v1");
  EXPECT_EQ(upgrades[0]["query"], nlohmann::json::array({"join_request"}));
  EXPECT_TRUE(upgrades[0]["authorization"].get<bool>());
  // Decoded by LiveKit's own definitions.
  const auto& join = upgrades[0]["join"];
  EXPECT_EQ(join["clientInfo"]["sdk"], "CPP") << join.dump();
  EXPECT_EQ(join["clientInfo"]["protocol"], kProtocolVersion);
  EXPECT_FALSE(join["connectionSettings"].value("autoSubscribe", false)) << join.dump();
  EXPECT_FALSE(join.contains("publisherOffer")) << join.dump();  // no peer connection, no offer
}

TEST_F(SessionConnectTest, InitialOfferTravelsInTheJoinRequest) {
  auto connection = offering_connection();
  auto start = connect(kGoodToken, [connection]() -> std::expected<std::shared_ptr<PeerConnection>, RoomError> {
    return connection;
  });
  ASSERT_TRUE(start.has_value()) << display_text(start.error());
  EXPECT_TRUE(start->initial_offer_sent);
  EXPECT_EQ(connection->calls, (std::vector<std::string>{"channel _reliable", "channel _lossy", "channel _data_track",
                                                         "audio", "audio", "audio", "video", "video", "video",
                                                         "create offer"}));
  const auto upgrades = service_.events("upgrade");
  ASSERT_EQ(upgrades.size(), 1u);
  const auto& offer = upgrades[0]["join"]["publisherOffer"];
  EXPECT_EQ(offer["type"], "offer");
  const std::string sdp = offer["sdp"];
  EXPECT_NE(sdp.find("a=fmtp:111 minptime=10;useinbandfec=1;stereo=1"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=recvonly"), std::string::npos) << sdp;
  EXPECT_EQ(offer["id"], 0) << offer.dump();
  EXPECT_EQ(offer["midToTrackId"], nlohmann::json::object()) << offer.dump();
}

TEST_F(SessionConnectTest, FallsBackToTheOlderPathWithoutTheOffer) {
  service_.control({{"v1", false}});
  auto connection = offering_connection();
  int made = 0;
  auto start = connect(kGoodToken, [&]() -> std::expected<std::shared_ptr<PeerConnection>, RoomError> {
    ++made;
    return made == 1 ? connection : offering_connection();
  });
  ASSERT_TRUE(start.has_value()) << display_text(start.error());
  EXPECT_EQ(start->path, SignalPath::Legacy);
  EXPECT_FALSE(start->initial_offer_sent);
  EXPECT_FALSE(run(start->publisher->has_pending_offer()));
  EXPECT_NE(start->subscriber, nullptr);  // the older path has its own subscriber connection
  EXPECT_EQ(made, 2);
  const auto upgrades = service_.events("upgrade");
  ASSERT_EQ(upgrades.size(), 2u) << service_.log().dump();
  EXPECT_EQ(upgrades[1]["path"], "/rtc");
  EXPECT_EQ(upgrades[1]["autoSubscribe"], "0");
  EXPECT_TRUE(service_.events("validate").empty());  // a 404 is no reason to validate
}

TEST_F(SessionConnectTest, RefusalsBecomeClientErrorsThroughTheValidationRequest) {
  struct Case {
    const char* name;
    nlohmann::json script;
    std::string token;
    std::uint16_t status;
    std::string validate_path;
  };
  const std::vector<Case> cases = {
      {"scripted 401", {{"refuse", 401}, {"v1", true}}, std::string(kGoodToken), 401, "/rtc/v1/validate"},
      {"scripted 403 on the older path", {{"refuse", 403}, {"v1", false}}, std::string(kGoodToken), 403,
       "/rtc/validate"},
      {"unknown token", {{"refuse", 0}, {"v1", true}}, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln", 401,
       "/rtc/v1/validate"},
      {"server error", {{"refuse", 503}, {"v1", true}}, std::string(kGoodToken), 503, "/rtc/v1/validate"},
  };
  for (const auto& c : cases) {
    RoomService service;
    ASSERT_TRUE(service.running()) << service.why_not();
    service.control(c.script);
    auto address = parse_signal_address(service.address());
    const auto start = run(session_connect(*address, core::SecretString(c.token), options_, {}, {}));
    ASSERT_FALSE(start.has_value()) << c.name;
    EXPECT_EQ(start.error().signal.kind, c.status < 500 ? SignalFailureKind::ClientError : SignalFailureKind::ServerError)
        << c.name;
    EXPECT_EQ(start.error().signal.status, c.status) << c.name;
    EXPECT_EQ(is_refused_authentication(start.error()), c.status == 401 || c.status == 403) << c.name;
    // LiveKit's body repeats the token; the display text never does.
    EXPECT_NE(start.error().signal.body.find("invalid token"), std::string::npos) << c.name;
    const std::string shown = display_text(start.error());
    EXPECT_EQ(shown.find(c.token), std::string::npos) << c.name << ": " << shown;
    EXPECT_NE(shown.find("[entfernt]"), std::string::npos) << c.name << ": " << shown;
    const auto validations = service.events("validate");
    ASSERT_EQ(validations.size(), 1u) << c.name << service.log().dump();
    EXPECT_EQ(validations[0]["path"], c.validate_path) << c.name;
  }
}

TEST_F(SessionConnectTest, ConnectLoopStopsAtTheFirstRefusal) {
  service_.control({{"refuse", 401}});
  auto address = parse_signal_address(service_.address());
  std::vector<std::string> warnings;
  const RoomLog log = [&warnings](core::LogLevel level, std::string_view, const std::string& text) {
    if (level == core::LogLevel::Warn) warnings.push_back(text);
  };
  const core::SecretString token(kGoodToken);
  const ConnectAttempt attempt = [&](int) -> asio::awaitable<std::expected<void, RoomError>> {
    auto start = co_await session_connect(*address, token, options_, {}, log);
    if (!start) co_return std::unexpected(std::move(start.error()));
    co_return std::expected<void, RoomError>{};
  };
  const auto result = run(connect_with_retries(options_.join_retries, attempt, log));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(is_refused_authentication(result.error()));
  EXPECT_EQ(service_.events("upgrade").size(), 1u) << service_.log().dump();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("authentication rejected during connect (signal failure: client error: HTTP 401"))
      << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); not retrying")) << warnings[0];
}

TEST_F(SessionConnectTest, ResumeReopensTheSignalWithoutValidation) {
  auto address = parse_signal_address(service_.address());
  const core::SecretString token(kGoodToken);
  for (const auto path : {SignalPath::JoinRequest, SignalPath::Legacy}) {
    const ResumeRequest resume{path, "PA_monitor"};
    const auto resumed = run(signal_resume(*address, token, options_, resume));
    EXPECT_TRUE(resumed.has_value()) << display_text(resumed.error());
  }
  const auto upgrades = service_.events("upgrade");
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_TRUE(upgrades[0]["join"]["reconnect"].get<bool>()) << upgrades[0].dump();
  EXPECT_EQ(upgrades[0]["join"]["participantSid"], "PA_monitor");
  EXPECT_TRUE(upgrades[1]["resume"].get<bool>());

  service_.control({{"refuse", 401}});
  const auto refused = run(signal_resume(*address, token, options_, {SignalPath::JoinRequest, "PA_monitor"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().signal.kind, SignalFailureKind::Handshake);
  EXPECT_EQ(refused.error().signal.status, 401);
  EXPECT_FALSE(is_refused_authentication(refused.error()));
  EXPECT_TRUE(service_.events("validate").empty());
}

TEST(SignalAddress, SchemesHostsAndTargets) {
  struct Case {
    std::string_view url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"wss://rooms.example.org", true},   {"wss://rooms.example.org/livekit/", true},
      {"ws://127.0.0.1:7880", true},       {"ws://127.8.9.10", true},
      {"ws://[::1]:7880", true},           {"ws://localhost:7880", false},
      {"ws://10.0.0.1", false},            {"https://rooms.example.org", false},
      {"wss://u:p@rooms.example.org", false}, {"wss://rooms.example.org/?x=1", false},
      {"wss://rooms.example.org/#f", false},  {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signal_address(c.url).has_value(), c.accepted) << c.url;

  const auto address = *parse_signal_address("wss://rooms.example.org/livekit/");
  EXPECT_EQ(signal_target(address, SignalPath::JoinRequest, "join_request=x"), "/livekit/rtc/v1?join_request=x");
  EXPECT_EQ(validate_target(address, SignalPath::Legacy, "a=1"), "/livekit/rtc/validate?a=1");
  EXPECT_EQ(address.display(), "wss://rooms.example.org:443");
  EXPECT_EQ(parse_signal_address("ws://[::1]:7880")->display(), "ws://[::1]:7880");
  EXPECT_EQ(base64_url("\xfb\xff"), "-_8=");
}

}  // namespace
}  // namespace quarn::room_client
