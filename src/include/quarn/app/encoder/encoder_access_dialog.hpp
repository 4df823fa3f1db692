#pragma once

// The dialog "Encoderzugang": the fixed Icecast access of the selected event for
// external encoders (connection data per encoder source, the shared encoder password,
// which can also be removed) and the start of the event's other network inputs. Every
// server action is one `encoder` command whose outcome the dialog waits for; the
// dialog belongs to one session and one event space and closes when either changes.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "quarn/app/app/window_states.hpp"
#include "quarn/app/encoder/clipboard.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/encoder_access.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;
struct NetworkInputStart;

inline constexpr std::string_view kEncoderActionNotConfirmed =
    "Die Aktion konnte nicht bestätigt werden. Dein Entwurf bleibt erhalten.";
inline constexpr std::string_view kPreviewPasswordNotSaved =
    "Gestaltungsvorschau · Das Encoder-Passwort wurde nicht am Server gespeichert.";

// Only with a selected event space that is listed and a signed-in user: the session's
// scope, the space's id and revision, nothing else.
std::optional<EncoderAccessDialog> new_encoder_access_dialog(const RuntimeSnapshot& snapshot);

// A fresh request id (UUID v4); waiting for a save (1) or another request (0).
command::Encoder encoder_access_request(EncoderAccessDialog& dialog, EncoderAction action);

// Takes the snapshot's outcome of the request the dialog waits for: a success for the
// dialog's session, space and revision loads the access's password into draft and
// saved; anything else keeps the draft (emptied only when no access is left) and sets
// the message.
void sync_encoder_outcome(EncoderAccessDialog& dialog, const RuntimeSnapshot& snapshot);

// Empty (removes the access), or 10 to 79 bytes of visible ASCII.
bool encoder_draft_valid(const core::SecretString& draft);

// "Server: …\nPort: …\nTLS: …\nMountpoint: …\nBenutzername: …" without a final line
// feed; none while host or port are unknown. Never carries the password.
std::optional<std::string> encoder_connection_copy_text(const protocol::EncoderSource& source);

// What the dialog draws with besides its state and the snapshot.
struct EncoderDialogEnvironment {
  ClipboardService* clipboard = nullptr;
  std::chrono::steady_clock::time_point now{};
  const core::TimeZone* zone = nullptr;
};

struct EncoderDialogResult {
  std::optional<command::Encoder> request;
  bool close = false;  // drop the dialog
};

EncoderDialogResult encoder_access_dialog(EncoderAccessDialog& dialog, const RuntimeSnapshot& snapshot,
                                          const EncoderDialogEnvironment& environment);

// What the dialog hands to its body. The body draws, edits the password draft and the
// network start inputs, and reports clicks; it sends nothing.
struct EncoderAccessBody {
  const protocol::EncoderAccess* access = nullptr;  // none while nothing is loaded
  EncoderAccessDialog* dialog = nullptr;
  // The event's further network inputs (`filter_source_entries`), in template order.
  std::vector<const event_config::IngestTemplate*> network_inputs;
  const std::vector<event_config::InputSource>* sources = nullptr;  // for the inputs' labels
  const RuntimeSnapshot* snapshot = nullptr;
  bool can_act = false;         // the runtime idle and no request waiting
  bool password_valid = false;  // the draft passes `encoder_draft_valid`
  const NetworkInputStart* issued = nullptr;  // the snapshot's start, when it is the dialog's
};
struct EncoderBodyClicks {
  bool check_requested = false;  // "Serverstand prüfen"
  std::optional<Uuid> start;     // the network input whose start was asked for
};
// Top to bottom: the Icecast access (its notes and one connection section per encoder
// source), the further network inputs, the password section with its notes, the
// dialog's message and "Serverstand prüfen".
EncoderBodyClicks encoder_access_body(const EncoderAccessBody& body, const EncoderDialogEnvironment& env);

// The connection data of one Icecast encoder source with its copy button.
void encoder_connection_section(std::string_view label, const protocol::EncoderSource& source,
                                std::optional<std::string>& message, ClipboardService& clipboard);

// The design preview's answer to an `encoder` command.
void preview_encoder_apply(RuntimeSnapshot& preview, const command::Encoder& payload);

// The preview pages "encoder-access" and "encoder-networks".
void preview_encoder_access(ControlRoomApp& app);
void preview_encoder_networks(ControlRoomApp& app);

}  // namespace quarn::app
