// The pure rules of the encoder dialog and the network input start: the RTP sender
// and SSRC, the caller's SRT passphrase, the encoder password draft, the texts put on
// the clipboard and the connection lines of a started input.

#include <gtest/gtest.h>

#include <string>

#include "quarn/app/encoder/encoder_access_dialog.hpp"
#include "quarn/app/encoder/network_input_start.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {
namespace {

// The sender is a numeric address with a port, IPv6 in brackets; host names, unspecified addresses
// and port 0 are refused. The SSRC is optional, decimal or hexadecimal, and must fit into 32 bits.
TEST(NetworkInputStart, ParseRtpSender) {
  struct Case {
    const char* sender;
    const char* ssrc;
    bool valid;
    // Refused rows leave address, port and value at their defaults, because the loop does not
    // compare them.
    const char* address = "";
    std::uint16_t port = 0;
    // No value means that the SSRC field was empty. That differs from a typed "0", which must come
    // back as the value 0.
    std::optional<std::uint32_t> value = std::nullopt;
  };
  // 0x1F is 1 * 16 + 15 = 31, the same as the decimal rows. Blanks around either field are
  // dropped, but one inside the number is not. A plus sign is accepted for the SSRC, even after
  // 0x, but not for the port. 4294967295 is the largest 32-bit value, and one more is refused in
  // both notations.
  const Case cases[] = {
      {"192.0.2.10:5004", "", true, "192.0.2.10", 5004},
      {"  192.0.2.10:5004\t", " 31 ", true, "192.0.2.10", 5004, 31},
      {"192.0.2.10:5004", "0x1F", true, "192.0.2.10", 5004, 31},
      {"192.0.2.10:5004", "0X1f", true, "192.0.2.10", 5004, 31},
      {"192.0.2.10:5004", "0x+1F", true, "192.0.2.10", 5004, 31},
      {"192.0.2.10:5004", "+31", true, "192.0.2.10", 5004, 31},
      {"192.0.2.10:5004", "4294967295", true, "192.0.2.10", 5004, 4294967295U},
      {"192.0.2.10:5004", "0xFFFFFFFF", true, "192.0.2.10", 5004, 4294967295U},
      {"192.0.2.10:5004", "0", true, "192.0.2.10", 5004, 0},
      {"[2001:db8::1]:5004", "", true, "2001:db8::1", 5004},
      {"192.0.2.10:5004", "4294967296", false},
      {"192.0.2.10:5004", "0x100000000", false},
      {"192.0.2.10:5004", "0x", false},
      {"192.0.2.10:5004", "0x+", false},
      {"192.0.2.10:5004", "0x-1", false},
      {"192.0.2.10:5004", "-1", false},
      {"192.0.2.10:5004", "+", false},
      {"192.0.2.10:5004", "-", false},
      {"192.0.2.10:5004", "1 2", false},
      {"192.0.2.10:5004", "0x1G", false},
      {"0.0.0.0:5004", "", false},
      {"[::]:5004", "", false},
      {"192.0.2.10:0", "", false},
      {"192.0.2.10", "", false},
      {"192.0.2.10:", "", false},
      {"192.0.2.10:65536", "", false},
      {"192.0.2.10:+5004", "", false},
      {"2001:db8::1:5004", "", false},  // IPv6 only in brackets
      {"[2001:db8::1]5004", "", false},
      {"[192.0.2.10]:5004", "", false},
      {"host.example:5004", "", false},
      {"192.0.2:5004", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " / " + c.ssrc);
    const auto parsed = parse_rtp_sender(c.sender, c.ssrc);
    // Ends the whole test at the first row that disagrees, so the lines below never read a result
    // that is not there.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!parsed) continue;
    // The address is printed without the brackets it was typed with: "[2001:db8::1]:5004" gives
    // "2001:db8::1".
    EXPECT_EQ(parsed->address.to_string(), c.address);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->ssrc, c.value);
  }
}

// Both checks accept an empty text or 10 to 79 bytes of ASCII. The draft is stricter and also
// refuses blanks, tabs and DEL.
TEST(NetworkInputStart, SrtPassphraseAndEncoderDraftLengthsAndBytes) {
  struct Case {
    std::string text;
    bool passphrase;  // a caller's SRT passphrase
    bool draft;       // the encoder password draft
  };
  // The rows with 9, 10, 79 and 80 letters sit on both sides of each limit. The row with the
  // umlaut has 11 bytes in UTF-8, so its length is fine and the non-ASCII bytes are what gets it
  // refused.
  const Case cases[] = {
      {"", true, true},
      {std::string(9, 'a'), false, false},
      {std::string(10, 'a'), true, true},
      {std::string(79, 'a'), true, true},
      {std::string(80, 'a'), false, false},
      {"abcde fghij", true, false},      // a blank: ASCII, but not visible
      {"abcde\tfghij", true, false},     // a tab
      {"abcdefghi\x7f", true, false},    // DEL
      {"abcdefghiä", false, false},  // non-ASCII
      {"!~abcdefgh", true, true},         // both ends of visible ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(srt_passphrase_acceptable(c.text), c.passphrase);
    EXPECT_EQ(encoder_draft_valid(core::SecretString(c.text)), c.draft);
  }
}

TEST(NetworkInputStart, ConnectionCopyTextHasExactBytesAndNoPassword) {
  protocol::EncoderSource source;
  source.server_host = "icecast.example.org";
  source.server_port = 8443;
  source.tls = true;
  source.mountpoint = "/predigt.mp3";
  source.username = "source";
  // Compared byte for byte: five lines in fixed order, line feeds between them and none at the
  // end, and TLS written as true or false.
  EXPECT_EQ(encoder_connection_copy_text(source),
            "Server: icecast.example.org\nPort: 8443\nTLS: true\nMountpoint: /predigt.mp3\nBenutzername: source");
  source.tls = false;
  EXPECT_EQ(encoder_connection_copy_text(source),
            "Server: icecast.example.org\nPort: 8443\nTLS: false\nMountpoint: /predigt.mp3\nBenutzername: source");
  // Without a port, and further down without a host, there is no text at all rather than one with
  // a gap.
  source.server_port.reset();
  EXPECT_FALSE(encoder_connection_copy_text(source));
  // The port is put back so that the missing host alone explains the second refusal.
  source.server_port = 8443;
  source.server_host.reset();
  EXPECT_FALSE(encoder_connection_copy_text(source));
}

TEST(NetworkInputStart, ConnectionTextLinesInBerlinTime) {
  // If the zone cannot be found, UTC takes its place and the expected times below no longer match,
  // so the test fails instead of crashing.
  const core::TimeZone berlin = core::TimeZone::named("Europe/Berlin").value_or(core::TimeZone::utc());
  NetworkInputStart start;
  start.expires_at = core::Timestamp{1'751'371'200, 0};  // 2025-07-01 12:00 UTC: summer time
  // The connection is still empty, so the status line stands alone. 12:00 UTC is shown as 14:00,
  // two hours ahead in summer.
  start.started.run.state = "waiting";
  EXPECT_EQ(encoder_connection_text(start, berlin),
            std::vector<std::string>{"Status: Wartet auf den Encoder · Zugang gültig bis 01.07.2025 14:00"});

  // A reference into start, so the fields set here and further down show up in the next call.
  protocol::ImportConnection& c = start.started.connection;
  c.url = "rtmps://ingest.example.org/live";
  c.app = "live";
  c.server_host = "ingest.example.org";
  c.server_port = 443;
  c.tls = true;
  c.stream_id = "abc";
  start.started.run.state = "reconnecting";
  // In winter Berlin is one hour ahead, so midnight UTC is shown as 01:00 on the same date.
  start.expires_at = core::Timestamp{1'767'225'600, 0};  // 2026-01-01 00:00 UTC: winter time
  EXPECT_EQ(encoder_connection_text(start, berlin),
            (std::vector<std::string>{"Adresse: rtmps://ingest.example.org/live", "Anwendung: live",
                                      "Server: ingest.example.org", "Port: 443 · TLS", "Stream-ID: abc",
                                      "Status: Verbindet · Zugang gültig bis 01.01.2026 01:00"}));
  c.tls = false;
  // A state without a wording of its own is shown as "Unbekannt" and does not drop the line.
  start.started.run.state = "gone";
  const auto lines = encoder_connection_text(start, berlin);
  // Index 3 is the port line, because address, application and server are all set and come before
  // it.
  EXPECT_EQ(lines[3], "Port: 443 · Ohne TLS");
  EXPECT_EQ(lines.back(), "Status: Unbekannt · Zugang gültig bis 01.01.2026 01:00");
}

TEST(NetworkInputStart, CanEditInputsOnlyWithoutRunningAudioOrJobs) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*arrange)(RuntimeSnapshot&);
    bool editable;
  };
  // Each row after the first sets a single flag or job, which shows that any one of them blocks
  // editing without the others.
  const Case cases[] = {
      {"idle", [](RuntimeSnapshot&) {}, true},
      {"busy", [](RuntimeSnapshot& s) { s.busy = true; }, false},
      {"statistics export", [](RuntimeSnapshot& s) { s.statistics.exporting = true; }, false},
      {"statistics load", [](RuntimeSnapshot& s) { s.statistics.loading = true; }, false},
      {"archive save", [](RuntimeSnapshot& s) { s.archive_save = ArchiveSaveView{}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeSnapshot s = snapshot_default();
    c.arrange(s);
    EXPECT_EQ(can_edit_inputs(s), c.editable);
  }
}

}  // namespace
}  // namespace quarn::app

#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/event_config/config_edits.hpp"

namespace quarn::app {
namespace {

// The design preview answers the encoder command itself: a sample access keyed like a
// server answer, a refused save, sample credentials for a start, nothing after Close.
TEST(PreviewEncoderApply, EveryActionGetsItsOutcomeUnderTheRequestId) {
  RuntimeSnapshot s = demo_snapshot();
  // The snapshot holds its events as a shared list of const entries, so the test edits a copy and
  // hands it back as a new list.
  auto spaces = *s.event_spaces;
  const Uuid source = spaces.front().config.sources.front().id;
  // Gives the first source an Icecast template, from which the Load below can make its one encoder
  // source.
  spaces.front().config.ingest_templates.push_back(
      event_config::default_ingest_template(source, 1, event_config::ImportProfile::IcecastListen));
  s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(spaces);
  const SessionScope scope{s.server_key, s.account->id};
  // Runs one action through the preview and returns its request id, which the checks need to match
  // the outcome. The command takes a copy of the payload, so the id can still be read afterwards.
  const auto send = [&](EncoderAction action) {
    command::Encoder payload{scope, std::move(action), spaces.front().id, spaces.front().revision, Uuid::new_v4()};
    RuntimeCommand command = payload;
    apply_preview_command(s, command);
    return payload.request_id;
  };

  const Uuid load = send(encoder_action::Load{});
  EXPECT_EQ(s.encoder_result, ResultMarker::succeeded(load));
  // Both levels must be present before the reference below is taken.
  ASSERT_TRUE(s.encoder_access && s.encoder_access->access);
  EXPECT_EQ(s.encoder_access->scope, scope);
  EXPECT_EQ(s.encoder_access->event_space_id, spaces.front().id);
  EXPECT_EQ(s.encoder_access->revision, spaces.front().revision);
  // Refers into the snapshot, so it is read before the next send() changes the access.
  const protocol::EncoderAccess& access = *s.encoder_access->access;
  ASSERT_TRUE(access.password);
  EXPECT_EQ(access.password->size(), 16U);
  ASSERT_EQ(access.sources.size(), 1U);
  EXPECT_EQ(access.sources[0].label, "Predigt · Original");
  EXPECT_EQ(access.sources[0].server_port, 8443);
  EXPECT_TRUE(access.sources[0].tls);
  EXPECT_EQ(access.sources[0].username, "source");
  // back() is the template added above, so the mountpoint must come from the configuration and not
  // from a fixed sample text.
  EXPECT_EQ(access.sources[0].mountpoint, spaces.front().config.ingest_templates.back().icecast->mountpoint);

  // The new password has 14 visible ASCII characters and would pass as a draft, so the refusal
  // comes from the preview and not from the length or byte rules.
  const Uuid save = send(encoder_action::SavePassword{core::SecretString("neues-passwort"), s.encoder_access->access});
  EXPECT_EQ(s.encoder_result, ResultMarker::failed(save));
  EXPECT_EQ(s.error_text, std::string(kPreviewPasswordNotSaved));

  const Uuid start = send(encoder_action::StartNetworkInput{.source_id = source});
  EXPECT_EQ(s.encoder_result, ResultMarker::succeeded(start));
  ASSERT_TRUE(s.encoder_access && s.encoder_access->network_start);
  EXPECT_EQ(s.encoder_access->network_start->source_id, source);

  const Uuid close = send(encoder_action::Close{});
  // Close still reports success under its own id although the access it worked on is gone.
  EXPECT_EQ(s.encoder_result, ResultMarker::succeeded(close));
  EXPECT_FALSE(s.encoder_access);
}

}  // namespace
}  // namespace quarn::app
