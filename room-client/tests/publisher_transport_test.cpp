/*
 * Drives PublisherTransport, answer_subscriber_offer and parse_session_description against a
 * FakeConnection that hands out prepared session descriptions. A test queues the offers to be
 * created, runs one coroutine at a time to its end, then compares what was set locally, set
 * remotely, sent and logged. In single peer connection mode the publisher's offers are made
 * receive-only and stereo; otherwise they go out as created, and it is the answer to the
 * subscriber offer that becomes stereo. The parser is injected, so tests can count its calls and
 * make a chosen text fail.
 */
#include "quarn/room_client/publisher_transport.hpp"

#include "fake_peer_connection.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quarn::room_client {
namespace {

using testing::FakeConnection;

// Runs a coroutine to its end on the calling thread and returns its result; an exception that
// leaves the coroutine is rethrown by get().
template <class T>
T run(asio::io_context& context, asio::awaitable<T> task) {
  auto future = asio::co_spawn(context, std::move(task), asio::use_future);
  // run() leaves the context stopped once its work is done. Without restart() a second call would
  // return at once and get() would wait forever.
  context.restart();
  context.run();
  return future.get();
}

// What webrtcbin makes for three receive-only audio transceivers, shortened to one.
const std::string kCreatedOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=inactive\r\na=mid:0\r\na=rtpmap:111 OPUS/48000/2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=inactive\r\na=mid:1\r\n";

// Already receive-only and stereo, so neither rewrite has anything to change; the tests use it to
// tell a skipped parse from one that runs regardless.
const std::string kStereoOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=recvonly\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;stereo=1\r\n";

// It has no fmtp line, so the stereo rewrite has something to add when this text serves as the
// client's own answer.
const std::string kServiceAnswer =
    "v=0\r\no=- 2 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 127.0.0.1\r\na=sendonly\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n";

// The real parser, counted; texts holding `refuse` do not parse.
struct CountingParser {
  int calls = 0;
  std::string refuse;
  SdpParser parser() {
    // The returned function points back at this object, which must stay in place and outlive
    // whatever holds the parser.
    return [this](SdpType type, std::string_view text) -> std::optional<std::string> {
      ++calls;
      // The empty check has to come first: searching for an empty string matches at position 0 and
      // would refuse every text.
      if (!refuse.empty() && text.find(refuse) != std::string_view::npos) return std::nullopt;
      return parse_session_description(type, text);
    };
  }
};

struct Logged {
  std::vector<std::pair<core::LogLevel, std::string>> records;
  RoomLog log() {
    return [this](core::LogLevel level, std::string_view, const std::string& text) { records.emplace_back(level, text); };
  }
};

// Member order matters: transport is declared last and so destroyed first, before the parser, log
// and sent list that its callbacks point into. The io_context cannot be copied or moved, so
// neither can the harness, which keeps the captured this valid.
struct Harness {
  asio::io_context context;
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>(kServiceAnswer);
  CountingParser parser;
  Logged logged;
  std::vector<SessionDescription> sent;
  std::unique_ptr<PublisherTransport> transport;

  explicit Harness(bool single_peer_connection) {
    transport = std::make_unique<PublisherTransport>(context.get_executor(), connection, single_peer_connection,
                                                     logged.log(), parser.parser());
    // Stands in for the signalling side: it records the offer and reports success at once.
    transport->set_offer_handler([this](SessionDescription d) -> asio::awaitable<std::expected<void, RoomError>> {
      sent.push_back(std::move(d));
      co_return std::expected<void, RoomError>{};
    });
  }
};

// The initial offer is returned to the caller for the join request and kept in the transport. Only
// the answer makes apply_answer set it as the local description, followed by the answer as the
// remote one.
TEST(InitialOffer, IsReceiveOnlyStereoAndPendingUntilTheAnswer) {
  Harness h(true);
  h.connection->offers.push_back(kCreatedOffer);
  const auto offer = run(h.context, h.transport->make_initial_offer());
  ASSERT_TRUE(offer.has_value());
  // The created offer has no fmtp line for payload 111, so one is inserted right after the rtpmap
  // line, although the codec name is in upper case there.
  EXPECT_NE(offer->sdp.find("a=rtpmap:111 OPUS/48000/2\r\na=fmtp:111 stereo=1\r\n"), std::string::npos) << offer->sdp;
  EXPECT_NE(offer->sdp.find("a=recvonly\r\na=mid:0"), std::string::npos) << offer->sdp;
  // The data section's "inactive" is no RTP section's and stays.
  EXPECT_NE(offer->sdp.find("a=inactive\r\na=mid:1"), std::string::npos) << offer->sdp;
  EXPECT_EQ(h.parser.calls, 2);  // receive-only result, stereo result
  EXPECT_TRUE(h.connection->local.empty());
  EXPECT_TRUE(run(h.context, h.transport->has_pending_offer()));

  ASSERT_TRUE(run(h.context, h.transport->apply_answer({SdpType::Answer, kServiceAnswer})).has_value());
  ASSERT_EQ(h.connection->local.size(), 1u);
  EXPECT_EQ(h.connection->local[0], *offer);  // the description the join request carried
  ASSERT_EQ(h.connection->remote.size(), 1u);
  EXPECT_EQ(h.connection->remote[0].sdp, kServiceAnswer);  // as received
  EXPECT_FALSE(run(h.context, h.transport->has_pending_offer()));

  // A later answer finds the slot empty.
  ASSERT_TRUE(run(h.context, h.transport->apply_answer({SdpType::Answer, kServiceAnswer})).has_value());
  EXPECT_EQ(h.connection->local.size(), 1u);
  EXPECT_TRUE(h.logged.records.empty());
}

TEST(InitialOffer, FailuresLeaveNoOfferAndWarn) {
  struct Case {
    const char* name;
    std::expected<std::string, RoomError> created;
    std::string refuse;
    std::string logged;
  };
  // Refusing "stereo=1" lets the first parse pass, because the receive-only text does not contain
  // it yet, and fails the second. In the other case creation itself fails, so there is no text to
  // rewrite.
  const std::vector<Case> cases = {
      {"stereo result does not parse", kCreatedOffer, "stereo=1",
       "failed to create initial publisher offer: internal failure: Invalid initial stereo SDP"},
      {"offer not created", std::unexpected(RoomError::media("no transceivers")), "",
       "failed to create initial publisher offer: media failure: no transceivers"},
  };
  for (const auto& c : cases) {
    Harness h(true);
    h.parser.refuse = c.refuse;
    h.connection->offers.push_back(c.created);
    EXPECT_FALSE(run(h.context, h.transport->make_initial_offer()).has_value()) << c.name;
    EXPECT_FALSE(run(h.context, h.transport->has_pending_offer())) << c.name;
    ASSERT_EQ(h.logged.records.size(), 1u) << c.name;
    EXPECT_EQ(h.logged.records[0].first, core::LogLevel::Warn);
    // The whole text is compared, so both the prefix and the display form of the error, such as
    // "media failure: no transceivers", are fixed by this test.
    EXPECT_EQ(h.logged.records[0].second, c.logged);
  }
  // Without single peer connection mode: no offer, no log, nothing created.
  Harness off(false);
  EXPECT_FALSE(run(off.context, off.transport->make_initial_offer()).has_value());
  EXPECT_TRUE(off.connection->calls.empty());
  EXPECT_TRUE(off.logged.records.empty());
}

TEST(InitialOffer, UnchangedStereoTextIsStillParsed) {
  Harness h(true);
  h.connection->offers.push_back(kStereoOffer);
  const auto offer = run(h.context, h.transport->make_initial_offer());
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(h.parser.calls, 1);  // nothing to make receive-only; the stereo parse runs
  // The expected text goes through the real parser too, because the offer holds the parser's
  // output and not necessarily the raw input.
  EXPECT_EQ(*offer, (SessionDescription{SdpType::Offer, *parse_session_description(SdpType::Offer, kStereoOffer)}));
}

TEST(PublisherOffer, SetAndSentDescriptionsCarryTheRewrite) {
  Harness h(true);
  h.connection->offers.push_back(kCreatedOffer);
  ASSERT_TRUE(run(h.context, h.transport->negotiate({})).has_value());
  ASSERT_EQ(h.sent.size(), 1u);
  ASSERT_EQ(h.connection->local.size(), 1u);
  // Local and sent descriptions must be identical, or the service would answer an offer the
  // connection does not have.
  EXPECT_EQ(h.sent[0], h.connection->local[0]);
  EXPECT_NE(h.sent[0].sdp.find("a=fmtp:111 stereo=1"), std::string::npos);
  EXPECT_NE(h.sent[0].sdp.find("a=recvonly\r\na=mid:0"), std::string::npos);

  // Already stereo in the written form: no parse at all, the offer goes as created.
  Harness written(true);
  written.connection->offers.push_back(kStereoOffer);
  ASSERT_TRUE(run(written.context, written.transport->negotiate({})).has_value());
  EXPECT_EQ(written.parser.calls, 0);
  // With no parse there is no reserialised text, so the raw string can be compared.
  EXPECT_EQ(written.sent.at(0).sdp, kStereoOffer);
}

// The rewritten text is parsed before anything is set or sent, so a failure leaves the connection
// without a local offer. Here the error goes back to the caller, where make_initial_offer logs a
// warning.
TEST(PublisherOffer, StereoParseFailureSetsAndSendsNothing) {
  Harness h(true);
  h.parser.refuse = "stereo=1";
  h.connection->offers.push_back(kCreatedOffer);
  const auto result = run(h.context, h.transport->negotiate({}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RoomErrorKind::Internal);
  EXPECT_EQ(result.error().text, "Invalid stereo offer SDP");
  EXPECT_TRUE(h.connection->local.empty());
  EXPECT_TRUE(h.sent.empty());
}

TEST(PublisherOffer, WithoutSinglePeerConnectionOffersGoAsCreated) {
  Harness h(false);
  h.parser.refuse = "v=0";  // would refuse anything: it is never asked
  h.connection->offers.push_back(kCreatedOffer);
  ASSERT_TRUE(run(h.context, h.transport->negotiate({})).has_value());
  EXPECT_EQ(h.sent.at(0).sdp, kCreatedOffer);
  EXPECT_EQ(h.parser.calls, 0);
}

// While an offer waits for its answer, negotiate only sets the due mark. apply_answer then settles
// the pending offer, sends a new one and clears the mark.
TEST(PublisherOffer, RenegotiationDueWhilePendingRunsAfterTheAnswer) {
  Harness h(true);
  h.connection->offers.push_back(kCreatedOffer);
  ASSERT_TRUE(run(h.context, h.transport->make_initial_offer()).has_value());
  ASSERT_TRUE(run(h.context, h.transport->negotiate({})).has_value());  // only marked
  EXPECT_TRUE(run(h.context, h.transport->renegotiation_due()));
  // The initial offer never passes through the offer handler, so the first entry in sent can only
  // be the follow-up.
  EXPECT_TRUE(h.sent.empty());

  // Queued before the answer is applied, because apply_answer creates the follow-up offer within
  // the same call.
  h.connection->offers.push_back(kCreatedOffer);
  ASSERT_TRUE(run(h.context, h.transport->apply_answer({SdpType::Answer, kServiceAnswer})).has_value());
  ASSERT_EQ(h.sent.size(), 1u);  // the follow-up offer
  EXPECT_NE(h.sent[0].sdp.find("a=fmtp:111 stereo=1"), std::string::npos);
  EXPECT_EQ(h.connection->remote.at(0).sdp, kServiceAnswer);
  EXPECT_FALSE(run(h.context, h.transport->renegotiation_due()));
}

// Covers the subscriber side: the service's offer is set as the remote description unchanged, then
// the created answer is rewritten, parsed, set locally and sent.
TEST(SubscriberAnswer, RewrittenParsedSetAndSent) {
  struct Case {
    const char* name;
    bool single_peer_connection;
    std::string answer;
    std::string refuse;
    // Success and an answer are separate expectations: in single peer connection mode the call
    // succeeds without answering, so ok is true and answered is false.
    bool ok;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"rewritten", false, kServiceAnswer, "", true, true},
      {"unchanged answer is parsed too", false, kStereoOffer, "", true, true},
      {"stereo result does not parse", false, kServiceAnswer, "stereo=1", false, false},
      {"single peer connection ignores the offer", true, kServiceAnswer, "", true, false},
  };
  for (const auto& c : cases) {
    asio::io_context context;
    FakeConnection subscriber(c.answer);
    CountingParser parser{0, c.refuse};
    std::vector<SessionDescription> sent;
    DescriptionSender send = [&sent](SessionDescription d) -> asio::awaitable<std::expected<void, RoomError>> {
      sent.push_back(std::move(d));
      co_return std::expected<void, RoomError>{};
    };
    // The subscriber, parser and sent list are locals used by reference; that works because run
    // returns only after the coroutine has finished.
    const auto result = run(context, answer_subscriber_offer(subscriber, c.single_peer_connection,
                                                             {SdpType::Offer, kCreatedOffer}, send, {}, parser.parser()));
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(result.error().text, "Invalid stereo answer SDP") << c.name;
    }
    EXPECT_EQ(sent.size(), c.answered ? 1u : 0u) << c.name;
    if (c.single_peer_connection) {
      EXPECT_TRUE(subscriber.calls.empty()) << c.name;
      // The connection was not touched in this mode, so the checks on its descriptions do not
      // apply.
      continue;
    }
    // One parse is expected even for the answer that is already stereo, unlike negotiate, which
    // skips it for unchanged text.
    EXPECT_EQ(parser.calls, 1) << c.name;
    ASSERT_EQ(subscriber.remote.size(), 1u) << c.name;
    EXPECT_EQ(subscriber.remote[0].sdp, kCreatedOffer) << c.name;  // the service's offer, as received
    if (c.answered) {
      EXPECT_EQ(sent[0], subscriber.local.at(0)) << c.name;
      EXPECT_NE(sent[0].sdp.find("stereo=1"), std::string::npos) << c.name;
    } else {
      // When the parse fails, the remote offer has already been set, but no local answer follows
      // it.
      EXPECT_TRUE(subscriber.local.empty()) << c.name;
    }
  }
}

TEST(ParseSessionDescription, RefusesWhatIsNoDescription) {
  // The valid text comes first: a parser that refused everything would otherwise pass the loop
  // below.
  EXPECT_TRUE(parse_session_description(SdpType::Offer, kCreatedOffer).has_value());
  // In order: empty text, no SDP at all, a version other than 0, a missing o= line, an m= line
  // that ends after the port, and a b= line after an a= line, which breaks the fixed order of SDP
  // lines.
  for (const std::string& bad : {std::string(), std::string("garbage"), std::string("v=1\r\no=-\r\ns=-\r\nt=0 0\r\n"),
                                std::string("v=0\r\ns=-\r\nt=0 0\r\n"),
                                std::string("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9\r\n"),
                                std::string("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=x\nb=y\r\n")}) {
    EXPECT_FALSE(parse_session_description(SdpType::Offer, bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quarn::room_client
