#pragma once

// The start of one network source (RTP, SRT or RTMP) inside the encoder dialog: its
// fields, the parsing of an RTP sender and SSRC, the rule for a caller's SRT
// passphrase, the one-time display of the credentials the server issued and the
// connection text with its copy button.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/encoder/clipboard.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/event_config/enums.hpp"
#include "quarn/event_config/ingest_template.hpp"

namespace quarn::app {

struct NetworkInputStart;
struct RuntimeSnapshot;

// "RTP · Opus (roh)", … "Icecast · Encoder", by profile.
std::string_view import_profile_description(event_config::ImportProfile profile);
// rtp_raw_opus, rtp_opus, rtp_mpa and rtp_raw_vp8.
bool is_rtp_profile(event_config::ImportProfile profile);

// The sender as "a.b.c.d:port" or "[v6]:port" (trimmed), neither address unspecified
// nor port 0; the SSRC empty, decimal or hexadecimal after "0x"/"0X", at most
// 4294967295. None when either is invalid.
std::optional<encoder_action::RtpSender> parse_rtp_sender(std::string_view sender, std::string_view ssrc);

// Empty (the server makes one), or 10 to 79 bytes all below 128.
bool srt_passphrase_acceptable(std::string_view passphrase);

// The lines of a started input's connection data: address, application, server, port,
// stream id (each when known) and always the state with the expiry in `zone`.
std::vector<std::string> encoder_connection_text(const NetworkInputStart& start, const core::TimeZone& zone);

// No audio running, no job under way that a change of the inputs would disturb.
bool can_edit_inputs(const RuntimeSnapshot& snapshot);

// What one start section draws from: the source, the dialog and the snapshot.
struct NetworkStartContext {
  event_config::ImportProfile profile = event_config::ImportProfile::RtpRawOpus;
  bool profile_accepted = false;
  EncoderAccessDialog* dialog = nullptr;
  const event_config::IngestTemplate* ingest_template = nullptr;
  bool enabled = false;                      // runtime free, no request waiting
  std::optional<Uuid>* start_requested = nullptr;  // where a start click for this source is reported
  const NetworkInputStart* issued = nullptr;       // the snapshot's start, when it is the dialog's
  ClipboardService* clipboard = nullptr;
  std::chrono::steady_clock::time_point now{};
  const core::TimeZone* zone = nullptr;
};

void network_input_start_section(std::string_view source_label, const Uuid& source_id,
                                 const NetworkStartContext& context);

// The action after the start confirmation: the source's inputs as the section checked
// them; the passphrase in the map is wiped and the issued secret's reveal cleared.
encoder_action::StartNetworkInput build_start_network_input(EncoderAccessDialog& dialog, const Uuid& source_id,
                                                            event_config::ImportProfile profile);

// The design preview's network sources ("Mischpult RTMP", "Übersetzerkabine SRT",
// "Saal RTP"), their templates, the accepted profiles and issued sample credentials
// for the first one.
void demo_encoder_sources(RuntimeSnapshot& preview);
// Sample credentials of a started source of that profile, valid six hours from now.
NetworkInputStart demo_network_start(const Uuid& source_id, event_config::ImportProfile profile);

}  // namespace quarn::app
