#pragma once

// What the operator sees of the updater: the status block of the sidebar and the
// settings page, the confirmation dialog and the progress view of the automatic
// installation. The views only read the state and report what the operator did.

#include <optional>
#include <string_view>

#include "quarn/app/updater/updater.hpp"

namespace quarn::app {

inline constexpr std::string_view kUpdateGuardClosing = "Die Quarn wird gerade beendet.";
inline constexpr std::string_view kUpdateGuardAudio =
    "W\u00e4hrend eine \u00dcbertragung oder Ton l\u00e4uft, wird kein Update installiert. Bitte zuerst Toncheck, "
    "H\u00f6rmonitor, Archivwiedergabe und Ausg\u00e4nge beenden.";
inline constexpr std::string_view kUpdateGuardPending =
    "Bitte zuerst laufende Pr\u00fcfungen, Exporte und offene \u00c4nderungen abschlie\u00dfen.";

// True when the enabled install button was clicked in this frame.
bool show_update_status(const UpdaterState& state, std::optional<std::string_view> guard);

struct UpdateDialogResult {
  bool keep_open = false;
  bool install = false;
};
UpdateDialogResult show_update_dialog(const UpdaterState& state, std::optional<std::string_view> guard);

// True when the operator dismissed the progress view (the window then discards the update).
bool show_update_progress(const UpdaterState& state);

// Spinner and phase text of the progress view.
void update_progress_row(const UpdaterState& state);

struct UpdateOfferClicks {
  bool install = false;
  bool later = false;
};
UpdateOfferClicks update_offer_body(std::string_view title, const UpdaterState& state, std::string_view notes,
                                    std::optional<std::string_view> reason, float width);
void update_progress_body(std::string_view title, const UpdaterState& state, float width);

}  // namespace quarn::app
