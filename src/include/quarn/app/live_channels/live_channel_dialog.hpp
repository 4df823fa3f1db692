#pragma once

// The dialog "Übersetzung hinzufügen": the frame around the draft (scope test, the
// outcome of the pending command, the discard question, the modal and its closing
// rule), the body with the sections "Sprachkanal", "KI-Verarbeitung" and "Aktivierung",
// the support state and the footer. The dialog sends nothing itself: it returns the
// command for its host to send.

#include <optional>

#include "quarn/app/live_channels/live_channel_draft.hpp"
#include "quarn/app/runtime/runtime_command.hpp"

namespace quarn::app {

struct ControlRoomApp;
struct RuntimeSnapshot;

inline constexpr float kLiveChannelDialogWidth = 600.0F;
inline constexpr std::string_view kLiveChannelUnsupported =
    "Der Server unterstützt den Start durch Zuhörer noch nicht. Das Hinzufügen während der "
    "Übertragung ist deshalb noch nicht freigegeben.";
inline constexpr std::string_view kLiveChannelChecking = "Serverunterstützung wird geprüft …";
// Shown (and the dialog closed) when the snapshot no longer holds the broadcast the
// draft was made for.
inline constexpr std::string_view kLiveChannelBroadcastGone =
    "Die Übertragung ist nicht mehr geladen. Der neue Kanal wurde nicht hinzugefügt.";

struct LiveChannelDialogResult {
  std::optional<command::LiveTranslation> command;
  bool close = false;  // drop the draft
};

// The section "Sprachkanal" (name, target language, original input) and the duplicate
// hint; edits the draft only.
void live_channel_fields(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);

// One frame of the dialog.
LiveChannelDialogResult live_channel_dialog(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);

// The dialog host's step: draws the open draft, sends what it returns, drops it when done.
void live_channel_dialog_step(ControlRoomApp& app, const RuntimeSnapshot& snapshot);

// The preview pages "live-translation" and "live-translation-unavailable".
void preview_live_translation(ControlRoomApp& app, bool supported);

}  // namespace quarn::app
