/*
 * Drives encoder commands through the real handler against a scripted HTTP server, then checks
 * what lands in the runtime snapshot and which requests went out. Builders supply one matching set
 * of space, access, event and endpoint data, so a test changes just the detail it is about. A test
 * on the command fixture registers routes, selects the space and handles commands inside the
 * run_with_state coroutine, and compares the recorded requests afterwards. Revisions tie the
 * answers together: the space normally stands at 3, the event at 7, an endpoint at 4 and its
 * rotated credentials at 5. The other tests call the validation and text rules directly.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "step_result.hpp"
#include "broadcast_fixtures.hpp"
#include "quarn/app/runtime/encoder_commands.hpp"
#include "quarn/event_config/validation.hpp"
#include "quarn/app/encoder/encoder_access_dialog.hpp"
#include "signed_in_runtime.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using core::ErrorKind;
using core::SecretString;
using core::Timestamp;
using event_config::ImportProfile;
using protocol::EncoderAccess;
using protocol::EncoderSource;
using protocol::Event;
using sender_client::testkit::kNow;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using testkit::kEventId;
using testkit::kSpaceId;

// Each source has its own fixed id, so the config, the endpoint answers and the expected request
// bodies can name the same source without sharing state.
const Uuid kIcecastSource = testkit::uuid("e0000000-0000-4000-8000-000000000001");
const Uuid kRtpSource = testkit::uuid("e0000000-0000-4000-8000-000000000002");
const Uuid kSrtFetchSource = testkit::uuid("e0000000-0000-4000-8000-000000000003");
const Uuid kSrtListenSource = testkit::uuid("e0000000-0000-4000-8000-000000000004");
const Uuid kRtmpSource = testkit::uuid("e0000000-0000-4000-8000-000000000005");
const Uuid kRtmpsSource = testkit::uuid("e0000000-0000-4000-8000-000000000006");
const Uuid kChannel = testkit::uuid("e0000000-0000-4000-8000-000000000011");
const Uuid kEndpointId = testkit::uuid("f0000000-0000-4000-8000-000000000001");
// No rotate or start path is built from this id: those paths contain kEndpointId. A handler that
// reused the revoked endpoint would therefore miss the routes the tests registered.
const Uuid kRevokedEndpointId = testkit::uuid("f0000000-0000-4000-8000-000000000002");
// Stands for a broadcast that the server opens anew, so that it differs from kEventId. The load
// test also borrows it as the id of a space that is not the selected one.
const Uuid kNewEventId = testkit::uuid("33333333-3333-4333-8333-444444444444");

using testkit::failure_of;

// Builds settings that event_config validation accepts for the profiles used in encoder_config.
// The container has to follow the profile, while channel count and encryption are the same for all
// of them.
event_config::ImportSettings settings_for(ImportProfile profile) {
  event_config::ImportSettings s;
  s.profile = profile;
  s.channels = 1;
  s.encryption = event_config::StreamEncryption::None;
  switch (profile) {
    case ImportProfile::RtpOpus:
      s.container = event_config::ImportContainer::RtpOpus;
      s.payload_type = 96;
      s.latency_ms = 200;
      break;
    case ImportProfile::SrtListenAudio:
    case ImportProfile::SrtFetchAudio:
      s.container = event_config::ImportContainer::Auto;
      s.payload_type = 96;
      s.latency_ms = 200;
      break;
    case ImportProfile::RtmpListen:
    case ImportProfile::RtmpsListen:
      s.container = event_config::ImportContainer::Flv;
      s.latency_ms = 20;
      break;
    // encoder_config reaches this branch with IcecastListen. RtpRawOpus and RtpMpa would land here
    // too and get an Icecast container, so give them their own case before adding a template with
    // either profile.
    default:
      s.container = event_config::ImportContainer::Icecast;
      s.latency_ms = 20;
      break;
  }
  return s;
}

event_config::InputSource network_input(const Uuid& id, std::string label) {
  event_config::InputSource source;
  source.id = id;
  source.label = std::move(label);
  source.language = "de";
  source.input_kind = event_config::InputKind::Network;
  return source;
}

// Adds the transport block that belongs to the profile: a fetch address for SrtFetchAudio, an RTMP
// input for both RTMP profiles, a mount point for Icecast. RtpOpus and SrtListenAudio get none, as
// their settings are enough to pass validation.
event_config::IngestTemplate ingest_for(const Uuid& source, ImportProfile profile) {
  event_config::IngestTemplate t;
  t.source_id = source;
  t.settings = settings_for(profile);
  if (profile == ImportProfile::SrtFetchAudio) t.fetch = event_config::FetchInput{"srt://origin.example:9000", {}};
  if (profile == ImportProfile::RtmpListen || profile == ImportProfile::RtmpsListen) {
    t.rtmp = event_config::RtmpInput{{}, event_config::AudioOnly{}};
  }
  // The mount point must equal the one in icecast_entry, because validate_encoder_access refuses
  // an access whose mount differs from the template.
  if (profile == ImportProfile::IcecastListen) t.icecast = event_config::IcecastInput{"/saal", {}};
  return t;
}

// Six network sources: one an outside encoder sends over Icecast, one for each
// startable profile family.
event_config::EventConfig encoder_config() {
  event_config::EventConfig config;
  config.sources = {network_input(kIcecastSource, "Saal"),      network_input(kRtpSource, "Pult"),
                    network_input(kSrtFetchSource, "Zuspieler"), network_input(kSrtListenSource, "Funk"),
                    network_input(kRtmpSource, "Stream"),       network_input(kRtmpsSource, "Stream TLS")};
  // There is one template per source, and a single one is Icecast. That is why a valid encoder
  // access for this space has exactly one entry, and why both a second entry and an empty list are
  // refused.
  config.ingest_templates = {ingest_for(kIcecastSource, ImportProfile::IcecastListen),
                             ingest_for(kRtpSource, ImportProfile::RtpOpus),
                             ingest_for(kSrtFetchSource, ImportProfile::SrtFetchAudio),
                             ingest_for(kSrtListenSource, ImportProfile::SrtListenAudio),
                             ingest_for(kRtmpSource, ImportProfile::RtmpListen),
                             ingest_for(kRtmpsSource, ImportProfile::RtmpsListen)};
  config.channels.push_back({kChannel, "Deutsch", "de", event_config::DirectRoute{kIcecastSource}});
  config.original_source_id = kIcecastSource;
  return config;
}

// The access entry for the one Icecast source. Label, mount point and format have to agree with
// encoder_config: even "saal" in place of "Saal" is refused.
EncoderSource icecast_entry() {
  return EncoderSource{kIcecastSource, "Saal",   std::string("ingest.example"), std::uint16_t{8443}, true,
                       "/saal",        "source", event_config::IcecastFormat::Mp3};
}

// The encoder access as the server would report it, with no password when given nullopt. Its time
// is derived from the constant kNow, so two calls with the same password yield equal values and
// can be compared with a loaded view.
EncoderAccess access_with(std::optional<std::string> password) {
  EncoderAccess access;
  if (password) access.password = SecretString(*password);
  access.updated_at = Timestamp{kNow - 600, 0};
  access.listening = true;
  access.sources = {icecast_entry()};
  return access;
}

// A broadcast that has been prepared but not started. The start time inherited from live_event is
// cleared to fit that status. The revision is left as live_event sets it, and the expected request
// bodies carry it as 7. Calls with the same id give equal events, which lets tests compare the
// whole snapshot copy.
Event prepared_event(const Uuid& id = kEventId) {
  Event event = testkit::live_event();
  event.id = id;
  event.status = protocol::EventStatus::Prepared;
  event.started_at.reset();
  event.config = encoder_config();
  return event;
}

// IcecastListen is left out because an outside encoder sends that input and it is not started by
// command. Two RTP profiles are listed although encoder_config has no source for them.
const std::vector<ImportProfile> kAllStartable = {
    ImportProfile::RtpRawOpus,     ImportProfile::RtpOpus,       ImportProfile::RtpMpa,
    ImportProfile::SrtListenAudio, ImportProfile::SrtFetchAudio, ImportProfile::RtmpListen,
    ImportProfile::RtmpsListen};

// The answer to a credential rotation. Its endpoint_revision is 5, one above the 4 in
// endpoint_json, so a start request that carries 5 proves that the handler took the revision from
// this answer and not from the endpoint.
std::string issued_json(std::optional<std::string> stream_key, std::optional<std::string> srt_passphrase) {
  std::string out = fmt::format(R"({{"credential_id":"c1000000-0000-4000-8000-000000000001","endpoint_revision":5,)"
                                R"("expires_at":"{}")",
                                Timestamp{kNow + 7200, 0}.to_rfc3339());
  // Secrets are optional members appended before the closing brace. They are inserted as they are,
  // so a value passed here must not need JSON escaping.
  if (stream_key) out += fmt::format(R"(,"rtmp_stream_key":"{}")", *stream_key);
  if (srt_passphrase) out += fmt::format(R"(,"srt_passphrase":"{}")", *srt_passphrase);
  return out + "}";
}

constexpr std::string_view kStartedJson =
    R"({"run":{"id":"d1000000-0000-4000-8000-000000000001","state":"starting"},)"
    R"("connection":{"server_type":"rtp","server_host":"ingest.example","server_port":5004,"tls":false}})";

// One ingest endpoint as the server lists or creates it. Revision 4 is what the following rotation
// has to send as expected_revision. Setting `revoked` adds a revocation time in the past.
std::string endpoint_json(const Uuid& id, const Uuid& source, bool revoked = false) {
  std::string out = fmt::format(R"({{"id":"{}","source_id":"{}","revision":4,"config_revision":1)", id.to_string(),
                                source.to_string());
  if (revoked) out += fmt::format(R"(,"revoked_at":"{}")", Timestamp{kNow - 60, 0}.to_rfc3339());
  return out + "}";
}

// The JSON text of the member `key` in a compact JSON object body, as sent.
std::string member_text(const std::string& body, std::string_view key) {
  // The marker includes both quotes and the colon, so `revision` does not match inside
  // "expected_revision". In {"password":"abc"} the marker starts at 1 and is 11 long, so the value
  // begins at 12 and ends before 17: the result is "abc" with its quotes.
  const std::string marker = fmt::format("\"{}\":", key);
  const auto at = body.find(marker);
  // An absent member gives an empty string, which differs from the text null of a member that was
  // sent as null.
  if (at == std::string::npos) return {};
  const auto begin = at + marker.size();
  // A string runs to the next quote, so it must not contain an escaped one. Any other value runs
  // to the next comma or brace, which suits null and numbers but not nested objects.
  const auto end = body[begin] == '"' ? body.find('"', begin + 1) + 1 : body.find_first_of(",}", begin);
  return body.substr(begin, end - begin);
}

class EncoderCommand : public testkit::SignedInRuntimeTest {
 protected:
  // Members are initialised in the order they are declared, so space_path must stay above the two
  // paths built from it. These paths have no API prefix: serve takes them as they are, while
  // server.route and comparisons with recorded paths need "/api/v1/" in front.
  const std::string space_path = "event-spaces/" + kSpaceId.to_string();
  const std::string access_path = space_path + "/icecast/encoder-access";
  const std::string open_path = space_path + "/broadcasts/open";
  std::string broadcast_path(const Uuid& id) const { return space_path + "/broadcasts/" + id.to_string(); }
  std::string endpoints_path(const Uuid& event) const { return "events/" + event.to_string() + "/ingest-endpoints"; }
  std::string rotate_path(const Uuid& event) const {
    return endpoints_path(event) + "/" + kEndpointId.to_string() + "/rotate-credentials";
  }
  std::string start_path(const Uuid& event) const {
    return endpoints_path(event) + "/" + kEndpointId.to_string() + "/start";
  }

  // The default revision equals the default in make, so a plain command matches the served space.
  // Serving 4 makes the same command stale.
  void serve_space(std::int64_t revision = 3) {
    auto space = testkit::space_record(encoder_config());
    space.revision = revision;
    serve("GET", space_path, 200, testkit::json_text(space));
  }

  // An encoder access the server keeps: a PUT stores the password it was sent and
  // answers with the access as it now stands, as every later GET does.
  void serve_stored_access(std::optional<std::string> password) {
    // The route handlers run after this function has returned, so the stored JSON and its mutex
    // are shared pointers that both lambdas capture. The mutex keeps a GET from reading the text
    // while a PUT replaces it.
    auto stored = std::make_shared<std::string>(testkit::json_text(access_with(password)));
    auto lock = std::make_shared<std::mutex>();
    server.route("GET", "/api/v1/" + access_path, [stored, lock](const RecordedRequest&) {
      std::lock_guard guard(*lock);
      return ScriptedResponse::json(200, *stored);
    });
    server.route("PUT", "/api/v1/" + access_path, [stored, lock](const RecordedRequest& request) {
      const std::string sent = member_text(request.body, "password");
      std::optional<std::string> next;
      // Strips the quotes that member_text leaves on: "abc" with quotes is 5 characters, so 3 are
      // taken from index 1. The text null leaves `next` empty, which stores an access without a
      // password.
      if (sent != "null") next = sent.substr(1, sent.size() - 2);
      std::lock_guard guard(*lock);
      *stored = testkit::json_text(access_with(next));
      return ScriptedResponse::json(200, *stored);
    });
  }

  // The whole road of a start that finds no endpoint and creates one.
  void serve_start_road(const Uuid& event_id, std::optional<std::string> srt_passphrase = std::nullopt) {
    // The answers follow the order of a start: refresh the broadcast, list its endpoints, create
    // one, rotate its credentials, start it. Tests register a route again after this call to
    // change a single step and count on the later registration being used.
    serve("GET", broadcast_path(event_id), 200, testkit::json_text(prepared_event(event_id)));
    serve("GET", endpoints_path(event_id), 200, "[]");
    // The created endpoint belongs to the RTP source. A test that starts another source has to
    // serve this route again with its own source id.
    serve("POST", endpoints_path(event_id), 201, endpoint_json(kEndpointId, kRtpSource));
    serve("POST", rotate_path(event_id), 200, issued_json(std::nullopt, srt_passphrase));
    serve("POST", start_path(event_id), 200, std::string(kStartedJson));
  }

  // Puts the runtime into the state a command expects: the space is in the list, it is selected,
  // and the server offers all startable profiles. Call it before building a command or altering
  // one of these fields, as it overwrites all three.
  static void select_space(RuntimeState& state) {
    auto space = testkit::space_record(encoder_config());
    state.snapshot.event_spaces =
        std::make_shared<const std::vector<protocol::EventSpace>>(std::vector<protocol::EventSpace>{space});
    state.snapshot.selected_event_space_id = kSpaceId;
    state.snapshot.network_ingest_profiles = kAllStartable;
  }

  // Builds a command with the scope the state has at this moment and a fresh request id. Two
  // commands for the same action thus differ in their id, so anything that stays equal across a
  // retry must be kept elsewhere than in the command.
  static command::Encoder make(const RuntimeState& state, EncoderAction action, std::int64_t revision = 3) {
    return command::Encoder{testkit::scope_of(state), std::move(action), kSpaceId, revision, Uuid::new_v4()};
  }
  // `shown_password` is what the dialog displayed when the user pressed save. The command carries
  // that whole access so the handler can compare it with the server's current one and report a
  // conflict if they differ.
  static command::Encoder save(const RuntimeState& state, std::string password,
                               std::optional<std::string> shown_password) {
    auto shown = std::make_shared<const EncoderAccess>(access_with(std::move(shown_password)));
    return make(state, encoder_action::SavePassword{SecretString(password), shown});
  }
  static command::Encoder start(const RuntimeState& state, const Uuid& source,
                                std::optional<encoder_action::RtpSender> sender = std::nullopt,
                                std::optional<std::string> passphrase = std::nullopt) {
    std::optional<SecretString> secret;
    if (passphrase) secret = SecretString(*passphrase);
    return make(state, encoder_action::StartNetworkInput{source, std::move(sender), std::move(secret)});
  }

  // Filters the recorded requests by exact method and path and keeps their order. The record keeps
  // growing over several run_with_state calls in one test, so a test that loops has to subtract
  // the earlier count.
  std::vector<RecordedRequest> sent_to(std::string_view method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : sent()) {
      if (r.method == method && r.path() == "/api/v1/" + path) out.push_back(r);
    }
    return out;
  }
};

encoder_action::RtpSender ipv4_sender() { return {asio::ip::make_address("192.0.2.10"), 5004, std::uint32_t{1234}}; }

// Guards the fixtures themselves. If the base data were invalid, the refusal cases below would
// pass for the wrong reason.
TEST(EncoderFixture, ConfigurationPassesValidation) {
  EXPECT_EQ(event_config::validate_event_config(encoder_config()), std::nullopt);
  EXPECT_TRUE(validate_encoder_access(access_with("geheim-12345"), encoder_config()));
}

// Every case starts from a fresh valid access and breaks one thing, so a refusal can be traced to
// that change. The expected kind is Server because the access is data the server supplied, not
// something the user typed.
TEST(ValidateEncoderAccess, RefusesAccessThatDoesNotFitTheSpace) {
  struct Case {
    const char* name;
    void (*change)(EncoderAccess&);
  };
  const std::vector<Case> cases = {
      {"one entry more than Icecast templates", [](EncoderAccess& a) { a.sources.push_back(a.sources[0]); }},
      {"no entries", [](EncoderAccess& a) { a.sources.clear(); }},
      {"another source", [](EncoderAccess& a) { a.sources[0].source_id = kRtpSource; }},
      {"user other than source", [](EncoderAccess& a) { a.sources[0].username = "admin"; }},
      {"port 0", [](EncoderAccess& a) { a.sources[0].server_port = 0; }},
      {"host with @", [](EncoderAccess& a) { a.sources[0].server_host = "user@ingest.example"; }},
      {"host with space", [](EncoderAccess& a) { a.sources[0].server_host = "ingest example"; }},
      {"host with tab", [](EncoderAccess& a) { a.sources[0].server_host = "ingest\texample"; }},
      {"empty host", [](EncoderAccess& a) { a.sources[0].server_host = ""; }},
      // Refused by the connection's host check too, so it must not load either.
      {"host with backslash", [](EncoderAccess& a) { a.sources[0].server_host = "ingest\\example"; }},
      {"host with brackets", [](EncoderAccess& a) { a.sources[0].server_host = "[::1]"; }},
      {"host of 254 bytes", [](EncoderAccess& a) { a.sources[0].server_host = std::string(254, 'a'); }},
      {"host while not listening", [](EncoderAccess& a) { a.listening = false; }},
      {"label differs", [](EncoderAccess& a) { a.sources[0].label = "saal"; }},
      {"mount point differs", [](EncoderAccess& a) { a.sources[0].mountpoint = "/saal2"; }},
      {"format differs", [](EncoderAccess& a) { a.sources[0].format = event_config::IcecastFormat::OggVorbis; }},
      {"password of 9 bytes", [](EncoderAccess& a) { a.password = SecretString("123456789"); }},
      {"password with space", [](EncoderAccess& a) { a.password = SecretString("geheim 12345"); }},
  };
  for (const auto& c : cases) {
    EncoderAccess access = access_with("geheim-12345");
    c.change(access);
    const auto result = validate_encoder_access(access, encoder_config());
    EXPECT_FALSE(result) << c.name;
    // EXPECT_FALSE does not end the test, and error() may be read only when the result holds no
    // value.
    if (!result) {
      EXPECT_EQ(result.error(), ErrorKind::Server) << c.name;
    }
  }

  // While not listening, an access is valid without host and port. The case above with `listening`
  // set to false fails because it still names a host.
  EncoderAccess quiet = access_with(std::nullopt);
  quiet.listening = false;
  quiet.sources[0].server_host.reset();
  quiet.sources[0].server_port.reset();
  EXPECT_TRUE(validate_encoder_access(quiet, encoder_config()));
  // The upper bounds are inclusive: 253 host bytes and 79 password bytes pass, while 254 and 80
  // are refused. The host is one unbroken run of letters, so the check limits its total length and
  // not that of a single DNS label.
  EncoderAccess longest = access_with(std::string(79, '~'));
  longest.sources[0].server_host = std::string(253, 'a');
  EXPECT_TRUE(validate_encoder_access(longest, encoder_config()));
}

// The refused texts that are not about length are 11 bytes long, so their content alone decides.
// "!" and "~" are the first and last visible ASCII characters and mark the ends of the accepted
// range. The DEL case is joined from two literals because a hex escape would otherwise swallow the
// digits after it.
TEST(EncoderPasswordRule, TakesTenToSeventyNineVisibleAsciiBytes) {
  struct Case {
    std::string password;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {std::string(9, 'a'), false},    {std::string(10, 'a'), true}, {std::string(79, 'a'), true},
      {std::string(80, 'a'), false},   {"geheim\t1234", false},      {"geheim 1234", false},
      {"gehe\xC3\xAFm1234", false},    {"!~!~!~!~!~", true},         {std::string("geheim\x7f") + "1234", false},
  };
  for (const auto& c : cases) EXPECT_EQ(encoder_password_acceptable(c.password), c.accepted) << c.password;
}

// This rule returns true for a bad passphrase, the reverse of the encoder password rule. It is
// also looser: tabs, spaces, control bytes and DEL pass, and only the length of 10 to 79 bytes and
// the ASCII limit count. No passphrase at all is valid.
TEST(ImportPassphraseRule, RefusesOnlyWrongLengthsAndBytesAboveAscii) {
  struct Case {
    std::optional<std::string> passphrase;
    bool invalid;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},      {std::string(9, 'p'), true},  {std::string(10, 'p'), false},
      {"pass\tphrase", false},    {std::string(79, 'p'), false}, {std::string(80, 'p'), true},
      {"pass phrase\x01", false}, {"pass\xC3\xA9phrase", true},  {std::string("passphrase\x7f"), false},
  };
  for (const auto& c : cases) {
    std::optional<SecretString> secret;
    if (c.passphrase) secret = SecretString(*c.passphrase);
    EXPECT_EQ(import_passphrase_invalid(secret), c.invalid) << c.passphrase.value_or("(none)");
  }
}

TEST(RtpPeerText, WritesAddressAndPortWithTheScopeOnlyWhenSet) {
  // Sets the scope as a number after parsing, so the cases do not depend on which network
  // interfaces the test machine has.
  auto v6 = [](const char* text, unsigned long scope) {
    auto address = asio::ip::make_address_v6(text);
    address.scope_id(scope);
    return asio::ip::address(address);
  };
  struct Case {
    encoder_action::RtpSender sender;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{asio::ip::make_address("192.0.2.10"), 5004, std::nullopt}, "192.0.2.10:5004"},
      {{asio::ip::make_address("255.255.255.255"), 65535, std::nullopt}, "255.255.255.255:65535"},
      {{v6("2001:db8::1", 0), 5004, std::nullopt}, "[2001:db8::1]:5004"},
      // A link-local address: the scope stays a number, not an interface name.
      {{v6("fe80::1", 1), 5004, std::nullopt}, "[fe80::1%1]:5004"},
      {{v6("2001:db8::7", 42), 6000, std::nullopt}, "[2001:db8::7%42]:6000"},
      {{v6("1234:5678:9abc:def0:1234:5678:9abc:def0", 4294967295UL), 65535, std::nullopt},
       "[1234:5678:9abc:def0:1234:5678:9abc:def0%4294967295]:65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtp_peer_text(c.sender), c.text);
  // These are the longest texts of each family, picked by position, so keep them second and last.
  // IPv4 takes 15 for the address, 1 for the colon and 5 for the port, which makes 21. IPv6 takes
  // 39 for the address, 2 brackets, a percent sign, 10 scope digits, a colon and 5 port digits,
  // which makes 58.
  EXPECT_EQ(cases[1].text.size(), 21u);
  EXPECT_EQ(cases.back().text.size(), 58u);
}

TEST_F(EncoderCommand, LoadShowsTheCheckedAccessAndCloseRemovesOnlyItsOwnView) {
  serve_space();
  serve_stored_access("geheim-12345");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    auto command = make(state, encoder_action::Load{});
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    // The marker carries the id of this request, which is how a waiting dialog tells its own
    // outcome from that of another command.
    EXPECT_EQ(state.snapshot.encoder_result, ResultMarker::succeeded(command.request_id));
    EXPECT_TRUE(state.snapshot.encoder_access);
    // gtest's ASSERT macros expand to a plain return, which a coroutine cannot contain. Inside
    // these lambdas a check is therefore an EXPECT followed by co_return wherever later lines
    // would dereference the value.
    if (!state.snapshot.encoder_access) co_return;
    const auto& view = *state.snapshot.encoder_access;
    EXPECT_EQ(view.scope, testkit::scope_of(state));
    EXPECT_EQ(view.event_space_id, kSpaceId);
    EXPECT_EQ(view.revision, 3);
    EXPECT_TRUE(view.access && same_encoder_access(*view.access, access_with("geheim-12345")));

    // Revision 4 does not match the open view at 3, so this close succeeds but leaves the view in
    // place. A late close from an older dialog must not remove a newer one.
    auto other = make(state, encoder_action::Close{}, 4);
    auto closed_other = co_await testkit::handle(state, other);
    EXPECT_TRUE(closed_other);
    EXPECT_TRUE(state.snapshot.encoder_access);
    auto close = make(state, encoder_action::Close{});
    auto closed = co_await testkit::handle(state, close);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(state.snapshot.encoder_access);
    // Closing when no view is left still succeeds, so a close may be repeated.
    auto again = co_await testkit::handle(state, close);
    EXPECT_TRUE(again);
  });
}

TEST_F(EncoderCommand, LoadRefusesAnotherSpaceOrAnOlderRevision) {
  serve_space(4);
  serve_stored_access(std::nullopt);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    // An empty view is put in place first, so that its absence after the command proves it was
    // removed and not merely never there.
    state.snapshot.encoder_access = EncoderAccessView{};

    // Another space selected: the view goes, and the id comes back as failed.
    state.snapshot.selected_event_space_id = kNewEventId;
    auto command = make(state, encoder_action::Load{});
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::AccountChanged);
    EXPECT_FALSE(state.snapshot.encoder_access);
    EXPECT_EQ(state.snapshot.encoder_result, ResultMarker::failed(command.request_id));

    // The server has revision 4: Conflict, and the list shows the server's copy.
    state.snapshot.selected_event_space_id = kSpaceId;
    auto stale = make(state, encoder_action::Load{});
    auto conflict = co_await testkit::handle(state, stale);
    EXPECT_EQ(failure_of(conflict), ErrorKind::Conflict);
    EXPECT_EQ(state.snapshot.event_spaces->front().revision, 4);
  });
  // Covers both loads. The first is refused over the selection and the second over the space
  // revision, so neither gets as far as asking for the access and its password.
  EXPECT_EQ(count("/api/v1/" + access_path), 0u);
}

TEST_F(EncoderCommand, SavePasswordBoundsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    std::string password;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"9 bytes", std::string(9, 'k'), false},  {"10 bytes", std::string(10, 'k'), true},
      {"79 bytes", std::string(79, 'k'), true}, {"80 bytes", std::string(80, 'k'), false},
      {"space", "geheim 12345", false},         {"tab", "geheim\t12345", false},
      {"non-ASCII", "geheim-\xC3\xA4xy12345", false},
  };
  serve_space();
  for (const auto& c : cases) {
    // Registered anew for each case because an accepted save changes the stored password. Without
    // the reset, the next command would show an outdated password and end in a conflict instead of
    // testing its bound.
    serve_stored_access("geheim-12345");
    const std::size_t puts_before = sent_to("PUT", access_path).size();
    run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
      select_space(state);
      auto command = save(state, c.password, "geheim-12345");
      auto result = co_await testkit::handle(state, command);
      if (c.accepted) {
        EXPECT_TRUE(result) << c.name;
        const auto& view = state.snapshot.encoder_access;
        // The view must show the new password straight after the save, with no further load by the
        // test.
        const bool shows_new = view && view->access && view->access->password &&
                               view->access->password->expose() == c.password;
        EXPECT_TRUE(shows_new) << c.name;
      } else {
        EXPECT_EQ(failure_of(result), ErrorKind::Invalid) << c.name;
      }
    });
    const auto puts = sent_to("PUT", access_path);
    // Subtracting the earlier count isolates this case. A refused password must add no PUT at all,
    // which shows that the check runs before the request.
    EXPECT_EQ(puts.size() - puts_before, c.accepted ? 1u : 0u) << c.name;
    if (c.accepted && !puts.empty()) {
      EXPECT_EQ(puts.back().body, fmt::format(R"({{"password":"{}"}})", c.password)) << c.name;
    }
  }
}

TEST_F(EncoderCommand, SaveWithEmptyPasswordSendsNullAndNeedsTheAccessItShowed) {
  serve_space();
  serve_stored_access("geheim-12345");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    // Somebody changed the password since the dialog showed it.
    auto stale = save(state, "", "anderes-12345");
    auto conflict = co_await testkit::handle(state, stale);
    EXPECT_EQ(failure_of(conflict), ErrorKind::Conflict);

    // An empty password means removal. It is exempt from the minimum of 10 bytes and goes out as
    // null, and the view then holds an access without a password.
    auto removal = save(state, "", "geheim-12345");
    auto removed = co_await testkit::handle(state, removal);
    EXPECT_TRUE(removed);
    const auto& view = state.snapshot.encoder_access;
    EXPECT_TRUE(view && view->access && !view->access->password);
  });
  // The one PUT belongs to the removal, so the stale save was stopped before it could overwrite
  // the other person's change.
  const auto puts = sent_to("PUT", access_path);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"password":null})");
}

TEST_F(EncoderCommand, SaveRefusesAnAnswerWithoutThePasswordSentAndWaitsForExports) {
  serve_space();
  // Fixed answers instead of serve_stored_access: this server accepts the PUT but keeps reporting
  // the old password. The handler must compare the answer with what it sent and not trust the 200
  // alone.
  serve("GET", access_path, 200, testkit::json_text(access_with("geheim-12345")));
  serve("PUT", access_path, 200, testkit::json_text(access_with("geheim-12345")));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    auto ignored = save(state, "neues-passwort", "geheim-12345");
    auto result = co_await testkit::handle(state, ignored);
    EXPECT_EQ(failure_of(result), ErrorKind::Server);

    // A running export blocks the save but not the load, which changes nothing on the server. The
    // total of one PUT at the end is the earlier save, so the blocked one sent nothing.
    state.snapshot.statistics.exporting = true;
    auto during_export = save(state, "neues-passwort", "geheim-12345");
    auto refused = co_await testkit::handle(state, during_export);
    EXPECT_EQ(failure_of(refused), ErrorKind::ExportActive);
    auto load = make(state, encoder_action::Load{});
    auto loaded = co_await testkit::handle(state, load);
    EXPECT_TRUE(loaded);
  });
  EXPECT_EQ(sent_to("PUT", access_path).size(), 1u);
}

TEST_F(EncoderCommand, RtpStartRefreshesTheBroadcastAndSendsTheSender) {
  serve_space();
  serve_stored_access("geheim-12345");
  serve_start_road(kEventId);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    // With a usable broadcast already in the state, the start refreshes that one. This is why no
    // open request is expected below.
    testkit::load_broadcast(state, prepared_event());
    auto command = start(state, kRtpSource, ipv4_sender());
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    const auto& view = state.snapshot.encoder_access;
    EXPECT_TRUE(view && view->network_start);
    if (!view || !view->network_start) co_return;
    const auto& started = *view->network_start;
    EXPECT_EQ(started.source_id, kRtpSource);
    EXPECT_EQ(started.profile, ImportProfile::RtpOpus);
    // The rotation answer holds neither a stream key nor a passphrase, so there is nothing secret
    // to show for RTP.
    EXPECT_FALSE(started.secret);
    EXPECT_EQ(started.expires_at, (Timestamp{kNow + 7200, 0}));
    EXPECT_EQ(started.started.connection.server_host, "ingest.example");

    // A later load of the same revision keeps what the start gave.
    auto load = make(state, encoder_action::Load{});
    auto loaded = co_await testkit::handle(state, load);
    EXPECT_TRUE(loaded);
    // Read again from the snapshot, because the load may have replaced the view that `view` and
    // `started` were taken from.
    EXPECT_TRUE(state.snapshot.encoder_access && state.snapshot.encoder_access->network_start);
  });
  EXPECT_EQ(sent_to("POST", open_path).size(), 0u);
  const auto created = sent_to("POST", endpoints_path(kEventId));
  ASSERT_EQ(created.size(), 1u);
  // 7 is the event's revision. The two bodies below continue the chain: the rotation expects the 4
  // of the created endpoint, and the start expects the 5 that the rotation returned.
  EXPECT_EQ(created[0].body,
            fmt::format(R"({{"expected_event_revision":7,"source_id":"{}"}})", kRtpSource.to_string()));
  const auto rotated = sent_to("POST", rotate_path(kEventId));
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(rotated[0].body, R"({"expected_revision":4,"passphrase":null})");
  const auto starts = sent_to("POST", start_path(kEventId));
  ASSERT_EQ(starts.size(), 1u);
  // The key is new for each start and cannot be written into the expectation, so it is cut from
  // the body and inserted again with its quotes. It is then checked by itself: 36 UUID characters
  // plus 2 quotes make 38.
  const std::string key = member_text(starts[0].body, "idempotency_key");
  EXPECT_EQ(starts[0].body, fmt::format(R"({{"activate_broadcast":true,"expected_event_revision":7,)"
                                        R"("expected_revision":5,"idempotency_key":{},)"
                                        R"("rtp_peer":"192.0.2.10:5004","rtp_ssrc":1234}})",
                                        key));
  EXPECT_TRUE(key.size() == 38 && Uuid::parse(key.substr(1, 36)));
}

TEST_F(EncoderCommand, SenderAndPassphraseMustFitTheProfileBeforeAnyIngestRequest) {
  struct Case {
    const char* name;
    Uuid source;
    std::optional<encoder_action::RtpSender> sender;
    std::optional<std::string> passphrase;
    ErrorKind kind;
  };
  // Each case breaks one rule. The 12-byte passphrase has a valid length, for example, so the
  // refusal comes from the SRT listen profile, which takes none. A profile the server does not
  // offer is told apart from bad input by its own error kind.
  const std::vector<Case> cases = {
      {"rtp without sender", kRtpSource, std::nullopt, std::nullopt, ErrorKind::Invalid},
      {"srt listen with sender", kSrtListenSource, ipv4_sender(), std::nullopt, ErrorKind::Invalid},
      {"passphrase for srt listen", kSrtListenSource, std::nullopt, std::string(12, 'p'), ErrorKind::Invalid},
      {"passphrase of 9 bytes", kSrtFetchSource, std::nullopt, std::string(9, 'p'), ErrorKind::Invalid},
      {"passphrase of 80 bytes", kSrtFetchSource, std::nullopt, std::string(80, 'p'), ErrorKind::Invalid},
      {"passphrase above ASCII", kSrtFetchSource, std::nullopt, "pass\xC3\xA9phrase", ErrorKind::Invalid},
      {"an Icecast source", kIcecastSource, std::nullopt, std::nullopt, ErrorKind::Invalid},
      {"rtmps not offered", kRtmpsSource, std::nullopt, std::nullopt, ErrorKind::ServerUpdateRequired},
  };
  serve_space();
  serve_stored_access(std::nullopt);
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    // Replaces the full list set by select_space with one that lacks both RTMP profiles, which is
    // what makes the RTMPS case fail.
    state.snapshot.network_ingest_profiles =
        std::vector<ImportProfile>{ImportProfile::RtpOpus, ImportProfile::SrtListenAudio, ImportProfile::SrtFetchAudio};
    for (const auto& c : cases) {
      auto command = start(state, c.source, c.sender, c.passphrase);
      auto result = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(result), c.kind) << c.name;
    }
  });
  // No broadcast was loaded, so a command that passed the checks would show up here as an open
  // request. Reading the space or its access is allowed; touching a broadcast or an endpoint is
  // not.
  for (const auto& r : sent()) {
    EXPECT_EQ(r.path().find("/broadcasts"), std::string_view::npos) << r.path();
    EXPECT_EQ(r.path().find("/api/v1/events/"), std::string_view::npos) << r.path();
  }
}

TEST_F(EncoderCommand, SrtFetchPassphraseWithTabGoesToTheRotationAndYieldsNoSecret) {
  serve_space();
  serve_stored_access(std::nullopt);
  // The server includes this passphrase in every rotation answer, also when the user supplied one.
  // The test can thus tell whether the handler shows it in the wrong case.
  serve_start_road(kEventId, "ausgegeben-123");
  serve("POST", endpoints_path(kEventId), 201, endpoint_json(kEndpointId, kSrtFetchSource));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    testkit::load_broadcast(state, prepared_event());
    // Exactly 10 bytes with a tab among them, so it meets the lower bound and needs escaping in
    // JSON.
    auto with_own = start(state, kSrtFetchSource, std::nullopt, "pass\tword!");
    auto result = co_await testkit::handle(state, with_own);
    EXPECT_TRUE(result);
    const auto& first = state.snapshot.encoder_access;
    // A passphrase of the user's own is already known to them, so the view holds no secret. The
    // second start sends none and has to show the issued one, since the other side needs it.
    EXPECT_TRUE(first && first->network_start && !first->network_start->secret);

    auto without = start(state, kSrtFetchSource);
    auto issued = co_await testkit::handle(state, without);
    EXPECT_TRUE(issued);
    const auto& view = state.snapshot.encoder_access;
    EXPECT_TRUE(view && view->network_start && view->network_start->secret &&
                view->network_start->secret->expose() == "ausgegeben-123");
  });
  const auto rotated = sent_to("POST", rotate_path(kEventId));
  ASSERT_EQ(rotated.size(), 2u);
  // In this raw string the backslash and the t are two characters, the JSON escape for the single
  // tab byte in the passphrase.
  EXPECT_EQ(rotated[0].body, R"({"expected_revision":4,"passphrase":"pass\tword!"})");
  EXPECT_EQ(rotated[1].body, R"({"expected_revision":4,"passphrase":null})");
}

TEST_F(EncoderCommand, RtmpStartNeedsTheIssuedStreamKey) {
  serve_space();
  serve_stored_access(std::nullopt);
  serve_start_road(kEventId);
  serve("POST", endpoints_path(kEventId), 201, endpoint_json(kEndpointId, kRtmpSource));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    testkit::load_broadcast(state, prepared_event());
    auto command = start(state, kRtmpSource);
    auto result = co_await testkit::handle(state, command);
    // The rotation gave no stream key, and without it nobody could send to the endpoint. The start
    // request still goes out once, as the count below shows, but the command reports failure and
    // stores no view.
    EXPECT_EQ(failure_of(result), ErrorKind::Server);
    EXPECT_FALSE(state.snapshot.encoder_access);
  });
  EXPECT_EQ(sent_to("POST", start_path(kEventId)).size(), 1u);

  // Replaces the rotation answer with one that holds a key. The rest of the road is unchanged, so
  // the key alone turns the failure into a success.
  serve("POST", rotate_path(kEventId), 200, issued_json("live_abc123", std::nullopt));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    testkit::load_broadcast(state, prepared_event());
    auto command = start(state, kRtmpSource);
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    const auto& view = state.snapshot.encoder_access;
    EXPECT_TRUE(view && view->network_start && view->network_start->secret &&
                view->network_start->secret->expose() == "live_abc123");
  });
}

TEST_F(EncoderCommand, RevokedEndpointIsNotReusedAndAFailedFinalRefreshIsIgnored) {
  serve_space();
  serve_stored_access(std::nullopt);
  serve_start_road(kEventId);
  serve("GET", endpoints_path(kEventId), 200,
        fmt::format("[{}]", endpoint_json(kRevokedEndpointId, kRtpSource, true)));
  // The counter is shared because the route handler changes it on the server side and the test
  // reads it after the run.
  auto refreshes = std::make_shared<std::atomic<int>>(0);
  server.route("GET", "/api/v1/" + broadcast_path(kEventId), [refreshes](const RecordedRequest&) {
    if (refreshes->fetch_add(1) == 0) return ScriptedResponse::json(200, testkit::json_text(prepared_event()));
    return ScriptedResponse::json(503, "{}");
  });
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    Event before = prepared_event();
    // The old title makes the loaded copy differ from the server's, so equality at the end proves
    // that the first refresh was stored.
    before.title = "alt";
    testkit::load_broadcast(state, before);
    auto command = start(state, kRtpSource, ipv4_sender());
    auto result = co_await testkit::handle(state, command);
    EXPECT_TRUE(result);
    // The copy of the first refresh stands.
    EXPECT_EQ(state.snapshot.broadcast, prepared_event());
  });
  EXPECT_EQ(sent_to("POST", endpoints_path(kEventId)).size(), 1u);
  // One refresh comes before the start and one after it. The second gets a 503, and since the
  // input is already running, that must not turn the start into a failure.
  EXPECT_EQ(refreshes->load(), 2);
}

TEST_F(EncoderCommand, OpenedBroadcastIsKeptAlsoWhenItCannotCapture) {
  serve_space();
  serve_stored_access(std::nullopt);
  Event archived = prepared_event(kNewEventId);
  archived.status = protocol::EventStatus::Archived;
  serve("POST", open_path, 200, testkit::json_text(archived));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    Event ended = prepared_event();
    // A requested end makes the current broadcast unusable although its status is still Prepared.
    // The handler opens a new one and does not refresh the old, hence the zero GETs below.
    ended.end_requested_at = Timestamp{kNow - 5, 0};
    testkit::load_broadcast(state, ended);
    auto command = start(state, kRtpSource, ipv4_sender());
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::EventCannotCapture);
    // The opened broadcast exists on the server even though it cannot be used, so the snapshot
    // must show it together with the error.
    EXPECT_EQ(state.snapshot.broadcast, archived);
  });
  EXPECT_EQ(sent_to("GET", broadcast_path(kEventId)).size(), 0u);
}

TEST_F(EncoderCommand, OpenedBroadcastOfAnotherOrganisationIsNotStored) {
  serve_space();
  serve_stored_access(std::nullopt);
  Event foreign = prepared_event(kNewEventId);
  foreign.organization_id = testkit::kOtherOrganization;
  serve("POST", open_path, 200, testkit::json_text(foreign));
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    // No broadcast is loaded, so the start goes directly to the open request. Its answer names
    // another organisation and must be refused before it reaches the snapshot.
    auto command = start(state, kRtpSource, ipv4_sender());
    auto result = co_await testkit::handle(state, command);
    EXPECT_EQ(failure_of(result), ErrorKind::Server);
    EXPECT_FALSE(state.snapshot.broadcast);
  });
}

TEST_F(EncoderCommand, RetriedStartKeepsItsOpenIdAndStartKeyUntilTheyGoThrough) {
  serve_space();
  serve_stored_access(std::nullopt);
  serve_start_road(kNewEventId);
  // The first open and the first endpoint start lose their answers.
  auto opens = std::make_shared<std::atomic<int>>(0);
  server.route("POST", "/api/v1/" + open_path, [opens](const RecordedRequest&) {
    if (opens->fetch_add(1) == 0) return ScriptedResponse::json(502, "{}");
    return ScriptedResponse::json(200, testkit::json_text(prepared_event(kNewEventId)));
  });
  auto starts = std::make_shared<std::atomic<int>>(0);
  server.route("POST", "/api/v1/" + start_path(kNewEventId), [starts](const RecordedRequest&) {
    if (starts->fetch_add(1) == 0) return ScriptedResponse::json(504, "{}");
    return ScriptedResponse::json(200, std::string(kStartedJson));
  });
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    // Both attempts fail, at different points. The first loses its open answer to a 502. The
    // second repeats the open, succeeds there and loses the endpoint start to a 504. The third
    // start finds the opened broadcast in the state and only has to repeat the endpoint start.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto command = start(state, kRtpSource, ipv4_sender());
      auto failed = co_await testkit::handle(state, command);
      EXPECT_EQ(failure_of(failed), ErrorKind::Server) << attempt;
    }
    auto last = start(state, kRtpSource, ipv4_sender());
    auto result = co_await testkit::handle(state, last);
    EXPECT_TRUE(result);
    // Once the start has gone through, neither table keeps an entry. A leftover would make the
    // next start look like a repeat of this one to the server.
    EXPECT_TRUE(state.open_broadcast_request_ids.empty());
    EXPECT_TRUE(state.endpoint_start_keys.empty());

    // The next start is a new one: with the broadcast ended it opens afresh.
    Event ended = prepared_event(kNewEventId);
    ended.status = protocol::EventStatus::Archived;
    testkit::load_broadcast(state, ended);
    auto next = start(state, kRtpSource, ipv4_sender());
    auto again = co_await testkit::handle(state, next);
    EXPECT_TRUE(again);
  });
  const auto open_requests = sent_to("POST", open_path);
  // Three opens: the lost one, its repeat with the same body, and a new one after the broadcast
  // was archived. The same body lets the server recognise the repeat instead of opening a second
  // broadcast.
  ASSERT_EQ(open_requests.size(), 3u);
  EXPECT_EQ(open_requests[0].body, open_requests[1].body);
  EXPECT_NE(open_requests[1].body, open_requests[2].body);
  const auto start_requests = sent_to("POST", start_path(kNewEventId));
  // The first start attempt never got this far, so these are the one that met the 504, its repeat
  // with the same key, and the new start with a new key.
  ASSERT_EQ(start_requests.size(), 3u);
  const auto key = [](const RecordedRequest& r) { return member_text(r.body, "idempotency_key"); };
  EXPECT_EQ(key(start_requests[0]), key(start_requests[1]));
  EXPECT_NE(key(start_requests[1]), key(start_requests[2]));
}

}  // namespace
}  // namespace quarn::app

namespace quarn::app {
namespace {

// The dialog's own requests through the real handler against the stand-in server: the
// access is loaded into the dialog, a new password is saved, and a reload reads it back.
TEST_F(EncoderCommand, TheDialogSavesThePasswordAndReadsItBack) {
  serve_space();
  serve_stored_access("geheim-12345");
  run_with_state([&](RuntimeState& state) -> asio::awaitable<void> {
    select_space(state);
    std::optional<EncoderAccessDialog> dialog = new_encoder_access_dialog(state.snapshot);
    EXPECT_TRUE(dialog);
    if (!dialog) co_return;
    RuntimeCommand load = encoder_access_request(*dialog, encoder_action::Load{});
    auto loaded = co_await testkit::handle(state, std::move(load));
    EXPECT_TRUE(loaded);
    // Handling a command changes the snapshot but not the dialog. This call carries the outcome
    // over, so it has to follow each handled request before the dialog is checked.
    sync_encoder_outcome(*dialog, state.snapshot);
    EXPECT_TRUE(dialog->idle() && dialog->loaded);
    EXPECT_EQ(dialog->saved_password.expose(), "geheim-12345");

    dialog->password_draft = SecretString("neues-passwort-9");
    // The request carries the access now in the snapshot as the one shown. An older copy would
    // differ from the server's and end in a conflict.
    RuntimeCommand save = encoder_access_request(
        *dialog, encoder_action::SavePassword{dialog->password_draft, state.snapshot.encoder_access->access});
    auto saved = co_await testkit::handle(state, std::move(save));
    EXPECT_TRUE(saved);
    sync_encoder_outcome(*dialog, state.snapshot);
    // The draft now equals the saved password, so the dialog no longer counts it as an unsaved
    // change.
    EXPECT_FALSE(dialog->draft_changed());
    EXPECT_EQ(dialog->saved_password.expose(), "neues-passwort-9");

    // Both passwords and the loaded flag are cleared, so the values checked after the reload can
    // come only from the server and not from what the save left behind.
    dialog->password_draft.clear();
    dialog->saved_password.clear();
    dialog->loaded = false;
    RuntimeCommand reload = encoder_access_request(*dialog, encoder_action::Load{});
    auto reread = co_await testkit::handle(state, std::move(reload));
    EXPECT_TRUE(reread);
    sync_encoder_outcome(*dialog, state.snapshot);
    EXPECT_EQ(dialog->saved_password.expose(), "neues-passwort-9");
    EXPECT_EQ(dialog->password_draft.expose(), "neues-passwort-9");
  });
  const auto puts = sent_to("PUT", access_path);
  // The two loads and the save together produce one PUT, so reading the access back does not write
  // it again.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"password":"neues-passwort-9"})");
}

}  // namespace
}  // namespace quarn::app
