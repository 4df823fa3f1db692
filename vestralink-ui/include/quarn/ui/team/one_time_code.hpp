#pragma once

// The pop-up that shows a freshly issued one-time code exactly once. It keeps nothing
// of the code between frames: the caller draws it while its own flag is set and drops
// the code when it reports that it closes.

#include <string_view>

namespace quarn::ui {

// Built by the caller for each frame; the texts are borrowed.
struct OneTimeCode {
  std::string_view id;       // identity of the pop-up
  std::string_view heading;  // the title in its header
  std::string_view subject;  // the emphasised line under the header
  std::string_view code;
  std::string_view detail;  // e.g. the validity line
};

inline constexpr std::string_view kOneTimeCodeNote =
    "Nur jetzt sichtbar. Zur manuellen Weitergabe auswählen. Der Code wird nicht in Einstellungen oder "
    "Protokollen gespeichert.";

// True when the pop-up is to close now: its header's close button, "Schließen", a click
// on the backdrop, or Escape while it is the topmost pop-up.
bool one_time_code_dialog(const OneTimeCode& code);

}  // namespace quarn::ui
