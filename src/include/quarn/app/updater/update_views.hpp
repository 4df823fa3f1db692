#pragma once

// What the operator sees of the updater: the status block of the sidebar and the
// settings page, the confirmation dialog and the progress view of the automatic
// installation. The views only read the state and report what the operator did; the
// window turns that into the updater's operations.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/updater/updater.hpp"

namespace quarn::app {

// The reasons the window gives when installing is not possible right now.
inline constexpr std::string_view kUpdateGuardClosing = "Die Quarn wird gerade beendet.";
inline constexpr std::string_view kUpdateGuardAudio =
    "Während eine Übertragung oder Ton läuft, wird kein Update installiert. Bitte zuerst Toncheck, "
    "Hörmonitor, Archivwiedergabe und Ausgänge beenden.";
inline constexpr std::string_view kUpdateGuardPending =
    "Bitte zuerst laufende Prüfungen, Exporte und offene Änderungen abschließen.";

inline constexpr std::string_view kUpdateDialogId = "quarn-update";
inline constexpr std::string_view kUpdateProgressId = "quarn-update-progress";
inline constexpr std::string_view kUpdateNotesId = "quarn-update-notes";
inline constexpr float kUpdateDialogWidth = 560.0F;
inline constexpr float kUpdateNotesMaxHeight = 220.0F;

inline constexpr std::string_view kUpdateInstallLabel = "Installieren und neu starten";
inline constexpr std::string_view kUpdateOpenLabel = "Installieren und neu starten …";
inline constexpr std::string_view kUpdateRunningLabel = "Update läuft …";
inline constexpr std::string_view kUpdateLaterLabel = "Später";
inline constexpr std::string_view kUpdateLoadingText = "Update wird geladen und geprüft …";
inline constexpr std::string_view kUpdateStartingText = "Installer wird gestartet …";

// ---- texts (pure) ----

std::string update_heading(const UpdateOffer& offer);  // "Version {} ist verfügbar"
std::string update_title(const UpdateOffer& offer);    // "Update auf Version {}"
// The explanation of the dialog, with the version this build is.
std::string update_offer_help();
// What the phase is doing: loading, starting the installer, or the failure's message;
// none while an offer only waits (and while idle).
std::optional<std::string_view> update_phase_text(const UpdatePhase& phase);
// Available or Failed: the operator may start (again).
bool update_install_offered(const UpdatePhase& phase);

// The footer of the confirmation dialog for a phase and the window's reason.
struct UpdateOfferFooter {
  std::optional<std::string_view> status;
  bool install_enabled = false;
  bool later_enabled = false;
  friend bool operator==(const UpdateOfferFooter&, const UpdateOfferFooter&) = default;
};
UpdateOfferFooter update_offer_footer(const UpdatePhase& phase, std::optional<std::string_view> reason);

// ---- views (draw into the current ImGui window) ----

// Heading, phase line and the button that opens the dialog. With a guard the button
// stays clickable (it only opens the dialog) and shows the guard as its tooltip.
// True when the enabled button was clicked in this frame; nothing drawn while idle.
bool show_update_status(const UpdaterState& state, std::optional<std::string_view> guard);

struct UpdateDialogResult {
  bool keep_open = false;
  bool install = false;
};
// The modal "quarn-update". keep_open is false once "Später" was clicked or the modal
// was dismissed (its close button, the backdrop or Escape); (false, false) while idle.
UpdateDialogResult show_update_dialog(const UpdaterState& state, std::optional<std::string_view> guard);

// The modal "quarn-update-progress". True when the operator dismissed it in this frame
// (the window then discards the automatic installation).
bool show_update_progress(const UpdaterState& state);

// Spinner and phase text of the progress view.
void update_progress_row(const UpdaterState& state);

// ---- dialog bodies (inside a modal begun by the caller) ----

struct UpdateOfferClicks {
  bool install = false;
  bool later = false;
};
UpdateOfferClicks update_offer_body(std::string_view title, const UpdaterState& state, std::string_view notes,
                                    std::optional<std::string_view> reason, float width);
void update_progress_body(std::string_view title, const UpdaterState& state, float width);

}  // namespace quarn::app
