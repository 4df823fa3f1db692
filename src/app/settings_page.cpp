/*
 * Draws the settings page as one column: server, appearance, updates and a version line, with two
 * short texts built beside it. The page keeps no state of its own. It reads the snapshot and
 * writes straight into the app: the reset button restores both panel splits, and the update status
 * can open the update dialog.
 */
#include "quarn/app/app/settings_page.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/updater/update_views.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/panels.hpp"

namespace quarn::app {

namespace {

using ui::mirelo::pt;
namespace palette = ui::mirelo::palette;

constexpr float kBodySize = 11.0F;
constexpr float kHeadingSize = 20.0F;

void space(float points) { ImGui::Dummy(ImVec2(0.0F, pt(points))); }
void heading(std::string_view text) { ui::label_str(text, kHeadingSize, palette::kText); }
void body(std::string_view text) { ui::label_str(text, kBodySize, palette::kMuted); }

}  // namespace

std::string settings_page_subtitle() { return fmt::format("Vestralink {}", app_version()); }

// __GNUC__ is the major number alone, so g++ 12.3 shows as 12. Both versions are fixed when this
// file is compiled.
std::string technology_line() {
  return fmt::format("C++23 mit g++ {} · Dear ImGui {} · OpenGL 3.3 über GLFW · plenk-ui", __GNUC__,
                     IMGUI_VERSION);
}

void settings_page_body(ControlRoomApp& app, const RuntimeSnapshot& snapshot, std::optional<std::string_view> reason) {
  heading("Server und Anmeldung");
  space(10.0F);
  body(snapshot.server_key);
  body("Das Serverprofil wählst du im Vestralink-Hauptmenü. Neue Adressen bearbeitest du auf der Anmeldung.");

  space(24.0F);
  heading("Darstellung");
  body("Dunkles Theme · kompakte Panels · Schrift Inter");
  space(12.0F);
  if (ui::toolbar_button(kResetPanelsLabel, ui::ButtonTone::Dark).clicked) {
    app.left_split = ui::kLeftSplitDefault;
    app.right_split = ui::kRightSplitDefault;
  }

  space(24.0F);
  heading("Updates");
  space(10.0F);
  // Without an offer in the current phase there is no status to draw, so the idle note takes its
  // place and the dialog flag stays untouched.
  if (phase_offer(app.updater.phase) == nullptr) {
    body(kUpdateIdleNote);
  } else if (show_update_status(app.updater, reason)) {
    // Stays set until the dialog closes.
    app.updater.dialog_open = true;
  }

  space(24.0F);
  body(technology_line());
}

}  // namespace quarn::app
