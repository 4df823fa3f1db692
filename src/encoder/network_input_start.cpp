/*
 * Draws the form that starts one network input and turns its text into a start action. On each
 * pass the section keeps the typed values in the dialog under the source's id, validates them and,
 * on a click, only stores that id in `start_requested`. Building the action is a separate call
 * that reads the same stored values, parses the RTP sender again and clears the passphrase. When
 * the context holds a start result for the same source, its connection data and secret appear
 * below the button. The remaining functions decide whether inputs may be edited and fill a
 * snapshot with sample data.
 */
#include "quarn/app/encoder/network_input_start.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "quarn/protocol/ingest.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using event_config::ImportProfile;
using ui::mirelo::pt;

constexpr std::string_view kExpiryPattern = "%d.%m.%Y %H:%M";
constexpr std::size_t kSenderChars = 64;
// Ten characters hold both the largest decimal value, 4294967295, and the largest hexadecimal one,
// 0xFFFFFFFF.
constexpr std::size_t kSsrcChars = 10;
constexpr std::size_t kPassphraseChars = 79;
constexpr std::size_t kIssuedSecretChars = 128;
// Both bounds are inclusive. The hint under the passphrase field repeats them as 10–79, so change
// the text with them.
constexpr std::size_t kMinPassphraseBytes = 10;
constexpr std::size_t kMaxPassphraseBytes = 79;
// The top of the uint32_t range, so a value that passes the check in parse_digits can be narrowed
// without loss.
constexpr std::uint64_t kMaxSsrc = 4'294'967'295ULL;

void note(std::string_view text) { ui::said_help(text); }

void line(std::string_view text) { ui::said_label(text, 14.0F, palette::kText); }

void section_label(std::string_view text) {
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  ui::said_label(text, 12.0F, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
}

// Digits of `base` only, at least one, value at most kMaxSsrc.
std::optional<std::uint32_t> parse_digits(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character that is no digit of the base and still reports
  // success, so the end check is what rejects "12x". Thanks to the 64-bit value, 4294967296 parses
  // and then fails the range check instead of wrapping to 0.
  if (error != std::errc() || end != text.data() + text.size() || value > kMaxSsrc) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Outer none: invalid; inner none: no SSRC given.
std::optional<std::optional<std::uint32_t>> parse_ssrc(std::string_view text) {
  text = core::unicode::trim_white_space(text);
  if (text.empty()) return std::optional<std::uint32_t>{};
  std::string_view digits = text;
  int base = 10;
  // The prefix comes off before the optional plus: "0x1F" and "0x+1F" give 31, while "+0x1F" stays
  // decimal and fails at the x.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  // One "+" may lead the digits; from_chars itself takes no sign for unsigned values.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const std::optional<std::uint32_t> value = parse_digits(digits, base);
  if (!value) return std::nullopt;
  return std::optional<std::uint32_t>(*value);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // At most five characters, digits only, so the largest possible value is 99999. That is why the
  // conversion below cannot overflow and its result code is not looked at. Leading zeros count
  // towards the length: "00080" gives 80, "000080" is refused.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The flag is tested again after the click, so a disabled button never counts as pressed, whatever
// the widget reports.
bool copy_button(std::string_view label, bool enabled) {
  return ui::action_button(label, ui::ButtonTone::Secondary, enabled).clicked && enabled;
}

std::string_view issued_secret_title(ImportProfile profile) {
  return (profile == ImportProfile::RtmpListen || profile == ImportProfile::RtmpsListen) ? "Streamschlüssel"
                                                                                           : "SRT-Passphrase";
}

// The template is tested before it is read, so a source without one shows no field, just like one
// whose encryption is None.
bool passphrase_field_shown(const NetworkStartContext& c) {
  return c.profile == ImportProfile::SrtFetchAudio && c.ingest_template &&
         c.ingest_template->settings.encryption != event_config::StreamEncryption::None;
}

// Needs c.issued to be set, which the section checks before the call. The dialog, the zone and the
// clipboard are dereferenced without a test too.
void issued_credentials(const NetworkStartContext& c) {
  EncoderAccessDialog& dialog = *c.dialog;
  const NetworkInputStart& start = *c.issued;
  const std::vector<std::string> lines = encoder_connection_text(start, *c.zone);
  for (const std::string& l : lines) line(l);
  if (start.secret) {
    const std::string_view title = issued_secret_title(start.profile);
    // A copy of the frame only, wiped when it goes at the end of this block.
    core::SecretString shown = *start.secret;
    // The disabled block keeps the secret from being edited while it is shown or masked. The
    // checkbox follows after EndDisabled so that it stays clickable, and its new value reaches the
    // field on the next frame.
    ImGui::BeginDisabled();
    ui::password_input(shown, dialog.reveal_issued_secret, title, kIssuedSecretChars);
    ImGui::EndDisabled();
    ui::checkbox_field(dialog.reveal_issued_secret, fmt::format("{} anzeigen", title));
    // The order of the two operands matters: copy_secret runs only in the frame of the click, and
    // the message is set only if that copy reports failure.
    if (copy_button(fmt::format("{} kopieren", title), true) && !c.clipboard->copy_secret(shown.expose(), c.now)) {
      dialog.message = "Die Zugangsdaten konnten nicht kopiert werden.";
    }
  }
  note("Wird nur jetzt angezeigt. Nach dem Schließen ist für neue Zugangsdaten ein erneuter Start nötig.");
  if (copy_button("Verbindungsdaten kopieren", !lines.empty())) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Line breaks go between the lines only: four lines give three breaks and none at the end.
      if (i > 0) joined += '\n';
      joined += lines[i];
    }
    if (!c.clipboard->copy(joined)) dialog.message = "Die Verbindungsdaten konnten nicht kopiert werden.";
  }
}

}  // namespace

// Indexed by the numeric value of the enum, so the table must keep the order in which
// ImportProfile declares its values. A value past the last entry gives an empty text instead of a
// read outside the array.
std::string_view import_profile_description(ImportProfile profile) {
  static constexpr std::array<std::string_view, 10> kDescriptions{
      "RTP · Opus (roh)", "RTP · Opus",          "RTP · MPEG-Audio",
      "SRT · Audio empfangen", "SRT · Audio abrufen", "RTP · VP8",
      "SRT · VP8",             "RTMP · Audio / Video", "RTMPS · Audio / Video",
      "Icecast · Encoder"};
  const auto index = static_cast<std::size_t>(profile);
  return index < kDescriptions.size() ? kDescriptions[index] : std::string_view{};
}

// Decides both whether the sender fields are drawn and whether the action gets a sender, so the
// form and the action cannot disagree about a profile.
bool is_rtp_profile(ImportProfile profile) {
  return profile == ImportProfile::RtpRawOpus || profile == ImportProfile::RtpOpus || profile == ImportProfile::RtpMpa ||
         profile == ImportProfile::RtpRawVp8;
}

std::optional<encoder_action::RtpSender> parse_rtp_sender(std::string_view sender, std::string_view ssrc) {
  sender = core::unicode::trim_white_space(sender);
  std::string host;
  std::string_view port_text;
  bool v6 = false;
  if (sender.starts_with('[')) {
    // In "[::1]:5004" the match is at index 4, so the host is the three characters from index 1
    // and the port text starts at index 6.
    const std::size_t close = sender.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(sender.substr(1, close - 1));
    port_text = sender.substr(close + 2);
    v6 = true;
  } else {
    // Splitting at the last colon leaves the rest of an unbracketed IPv6 text in the host, where
    // make_address_v4 refuses it. The brackets are therefore required.
    const std::size_t colon = sender.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(sender.substr(0, colon));
    port_text = sender.substr(colon + 1);
  }
  const std::optional<std::uint16_t> port = parse_port(port_text);
  if (!port) return std::nullopt;
  // The overloads with an error code report malformed text here instead of throwing.
  boost::system::error_code error;
  boost::asio::ip::address address;
  if (v6) {
    address = boost::asio::ip::make_address_v6(host, error);
  } else {
    address = boost::asio::ip::make_address_v4(host, error);
  }
  if (error || address.is_unspecified()) return std::nullopt;
  const auto parsed_ssrc = parse_ssrc(ssrc);
  if (!parsed_ssrc) return std::nullopt;
  return encoder_action::RtpSender{address, *port, *parsed_ssrc};
}

// Empty text passes because it asks the server to create a passphrase, as the hint in the section
// says. Otherwise the length is counted in bytes, which equals characters because only ASCII gets
// through.
bool srt_passphrase_acceptable(std::string_view passphrase) {
  if (passphrase.empty()) return true;
  if (passphrase.size() < kMinPassphraseBytes || passphrase.size() > kMaxPassphraseBytes) return false;
  // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the comparison
  // without the cast.
  return std::all_of(passphrase.begin(), passphrase.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// Optional parts add a line only when present, while the status line is added in every case, so
// the result is never empty. The secret is not among the lines; issued_credentials shows and
// copies it separately.
std::vector<std::string> encoder_connection_text(const NetworkInputStart& start, const core::TimeZone& zone) {
  const protocol::ImportConnection& c = start.started.connection;
  std::vector<std::string> lines;
  if (c.url) lines.push_back(fmt::format("Adresse: {}", *c.url));
  if (c.app) lines.push_back(fmt::format("Anwendung: {}", *c.app));
  if (c.server_host) lines.push_back(fmt::format("Server: {}", *c.server_host));
  if (c.server_port) lines.push_back(fmt::format("Port: {} · {}", *c.server_port, c.tls ? "TLS" : "Ohne TLS"));
  if (c.stream_id) lines.push_back(fmt::format("Stream-ID: {}", *c.stream_id));
  lines.push_back(fmt::format("Status: {} · Zugang gültig bis {}",
                              protocol::ingest_run_state_label(start.started.run.state),
                              core::format_local(start.expires_at, zone, kExpiryPattern)));
  return lines;
}

bool can_edit_inputs(const RuntimeSnapshot& s) {
  if (s.busy || s.statistics.loading || s.statistics.exporting) return false;
  // The conditional yields a temporary, either a copy of the state or an empty string, and the
  // reference extends its life to the end of the function. Without a summary the empty string
  // matches none of the states below and blocks nothing.
  const std::string& capture = s.stream_status.summary ? s.stream_status.summary->state : std::string();
  if (capture == "capturing" || capture == "starting" || capture == "stopping") return false;
  return !monitor_active(s) && !output_playing(s) && !archive_playback(s) && !archive_save_running(s);
}

void network_input_start_section(std::string_view source_label, const Uuid& source_id,
                                 const NetworkStartContext& c) {
  EncoderAccessDialog& dialog = *c.dialog;
  // The first access creates empty inputs for the source and later ones find them again, which is
  // how typed text outlives a frame.
  NetworkStartInputs& inputs = dialog.network_inputs[source_id];
  const char* id = reinterpret_cast<const char*>(source_id.bytes().data());
  // The id bytes keep equal labels, such as the start button, apart between sources. PopID at the
  // end must be reached on every path, so an early return in between would unbalance the ImGui id
  // stack.
  ImGui::PushID(id, id + source_id.bytes().size());
  section_label(source_label);
  note(import_profile_description(c.profile));
  if (!c.profile_accepted) note("Der verbundene Server empfängt dieses Profil derzeit nicht.");

  bool inputs_valid = true;
  if (is_rtp_profile(c.profile)) {
    ui::muted_label("Absender (IP-Adresse:Port)");
    ui::text_input(inputs.rtp_sender, "RTP-Absender", std::numeric_limits<float>::infinity(), kSenderChars);
    ui::muted_label("SSRC (optional)");
    ui::text_input(inputs.ssrc, "RTP-SSRC", 160.0F, kSsrcChars);
    // An empty sender fails to parse as well, so the hint stays and the start is blocked until a
    // complete address is typed.
    if (!parse_rtp_sender(inputs.rtp_sender, inputs.ssrc)) {
      inputs_valid = false;
      note("RTP nimmt genau einen Absender an, zum Beispiel 192.0.2.10:5004. Die SSRC ist eine Zahl, auch "
           "hexadezimal mit 0x.");
    }
  }
  if (passphrase_field_shown(c)) {
    ui::muted_label("Passphrase der Gegenstelle (optional)");
    ui::password_input(inputs.srt_passphrase, false, "SRT-Passphrase der Gegenstelle", kPassphraseChars);
    if (!srt_passphrase_acceptable(inputs.srt_passphrase.expose())) {
      inputs_valid = false;
      note("10–79 ASCII-Zeichen. Leer lassen, um eine neue Passphrase vom Server erzeugen zu lassen.");
    }
  }
  // A profile that is not accepted still shows its fields and keeps their text; only the start is
  // blocked. A changed draft blocks it in the same way.
  const bool start_enabled = c.profile_accepted && inputs_valid && c.enabled && !dialog.draft_changed();
  if (ui::action_button("Eingang starten …", ui::ButtonTone::Dark, start_enabled).clicked && start_enabled) {
    *c.start_requested = source_id;
  }
  // The context carries one result, so the id test makes it appear under its own source only.
  if (c.issued && c.issued->source_id == source_id) issued_credentials(c);
  ImGui::PopID();
}

// Call this once per start: it empties the stored passphrase, so a second call would build an
// action without it. The sender and SSRC texts stay in the dialog.
encoder_action::StartNetworkInput build_start_network_input(EncoderAccessDialog& dialog, const Uuid& source_id,
                                                            ImportProfile profile) {
  NetworkStartInputs& inputs = dialog.network_inputs[source_id];
  encoder_action::StartNetworkInput start{.source_id = source_id};
  if (is_rtp_profile(profile)) start.rtp_sender = parse_rtp_sender(inputs.rtp_sender, inputs.ssrc);
  // An empty field leaves srt_text untouched. The copy has to be made before the clear below.
  if (profile == ImportProfile::SrtFetchAudio && !inputs.srt_passphrase.empty()) {
    start.srt_text = inputs.srt_passphrase;
  }
  // Cleared for every profile, so the dialog keeps no passphrase once the action has been built.
  inputs.srt_passphrase.clear();
  // The next issued secret starts out masked, even if the last one had been revealed.
  dialog.reveal_issued_secret = false;
  return start;
}

// Profiles that are neither RTMP nor SRT are treated as RTP and get no URL, stream id or secret.
// The host names end in .invalid, a reserved domain that does not resolve.
NetworkInputStart demo_network_start(const Uuid& source_id, ImportProfile profile) {
  NetworkInputStart start;
  start.source_id = source_id;
  start.profile = profile;
  protocol::ImportConnection& c = start.started.connection;
  const bool rtmp = profile == ImportProfile::RtmpListen || profile == ImportProfile::RtmpsListen;
  const bool srt = profile == ImportProfile::SrtListenAudio || profile == ImportProfile::SrtFetchAudio ||
                   profile == ImportProfile::SrtListenVp8;
  c.server_type = rtmp ? "rtmp" : (srt ? "srt" : "rtp");
  c.server_host = "ingest.beispiel.invalid";
  c.server_port = rtmp ? 1935 : 9000;
  c.tls = profile == ImportProfile::RtmpsListen;
  if (rtmp) {
    c.url = fmt::format("{}://ingest.beispiel.invalid/live", profile == ImportProfile::RtmpsListen ? "rtmps" : "rtmp");
    c.app = "live";
  }
  if (srt) c.stream_id = "beispiel-stream-01";
  if (srt || rtmp) start.secret = core::SecretString("Beispiel-Geheim1");
  start.started.run.state = "waiting";
  start.expires_at = core::Timestamp::from_system(std::chrono::system_clock::now() + std::chrono::hours(6));
  return start;
}

// Leaves the snapshot as it is unless it has a configuration in use and at least one event space;
// only the first space receives the samples.
void demo_encoder_sources(RuntimeSnapshot& preview) {
  if (!preview.config_in_use || !preview.event_spaces || preview.event_spaces->empty()) return;
  struct Sample {
    std::uint8_t id;
    std::string_view label;
    ImportProfile profile;
  };
  constexpr std::array<Sample, 3> kSamples{{{71, "Mischpult RTMP", ImportProfile::RtmpListen},
                                            {72, "Übersetzerkabine SRT", ImportProfile::SrtFetchAudio},
                                            {73, "Saal RTP", ImportProfile::RtpOpus}}};
  // The spaces are shared as const data, so the samples go into a copy, which replaces the pointer
  // further down.
  std::vector<protocol::EventSpace> spaces = *preview.event_spaces;
  protocol::EventSpace& space = spaces.front();
  for (const Sample& sample : kSamples) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = sample.id;
    event_config::InputSource source;
    source.id = Uuid(bytes);
    source.label = std::string(sample.label);
    source.language = "de";
    source.input_kind = event_config::InputKind::Network;
    space.config.sources.push_back(source);
    space.config.ingest_templates.push_back(event_config::default_ingest_template(source.id, 1, sample.profile));
  }
  // Taken from the space after the samples were added, so the configuration in use and the event
  // space list the same sources.
  preview.config_in_use = space.config;
  preview.network_ingest_profiles = std::vector<ImportProfile>{ImportProfile::RtmpListen, ImportProfile::SrtFetchAudio};
  // The samples were appended last, so the first of them lies kSamples.size() before the end: with
  // two earlier sources there are five, and 5 - 3 gives index 2.
  const Uuid first = space.config.sources[space.config.sources.size() - kSamples.size()].id;
  preview.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(spaces));
  EncoderAccessView view;
  // Existing access data is the starting point; only the key fields and the sample start are
  // replaced.
  if (preview.encoder_access) view = *preview.encoder_access;
  // Keyed like the dialog that opens next, so that its first load keeps the sample.
  view.event_space_id = preview.event_spaces->front().id;
  view.revision = preview.event_spaces->front().revision;
  if (preview.account) view.scope = SessionScope{preview.server_key, preview.account->id};
  view.network_start = std::make_shared<const NetworkInputStart>(demo_network_start(first, ImportProfile::RtmpListen));
  preview.encoder_access = std::move(view);
}

}  // namespace quarn::app
