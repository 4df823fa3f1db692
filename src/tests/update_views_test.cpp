// The updater's views: what each phase shows and allows, with and without the window's
// reason, driven through the headless ImGui like an operator would.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <string>

#include "quarn/app/updater/update_views.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/popup_header.hpp"

namespace quarn::app {
namespace {

using test_support::UiHarness;
using ui::WidgetRole;

// Builds the offer that the phases here carry. The default notes are two short lines, so they stay
// under the height limit of the notes area; tests pass an empty or a long text for the other
// cases. The heading and title texts expected below contain the 1.6.0 set here.
UpdateOffer offer(std::string notes = "Neu in dieser Version:\n- Kleinere Fehler behoben.") {
  return UpdateOffer{.version = "1.6.0", .notes = std::move(notes), .url = "https://updates.invalid/q.exe", .signature = "s"};
}

// Sets the phase and leaves the rest of the state at its defaults, so a view is driven by the
// phase alone and no updater has to run.
UpdaterState state_in(UpdatePhase phase) {
  UpdaterState state;
  state.phase = std::move(phase);
  return state;
}

struct NamedPhase {
  const char* name;
  UpdatePhase phase;
};

// Gives the four phases that carry an offer; UpdateIdle carries none and is checked separately.
// The order matters, since UpdateStatus.ButtonByPhase pairs its rows with this array by index. The
// failed phase uses UpdateFailure::Signature, which is why the footer cases expect kSignatureText
// for it.
std::array<NamedPhase, 4> offer_phases() {
  return {{{"available", UpdateAvailable{offer()}},
           {"downloading", UpdateDownloading{offer()}},
           {"failed", UpdateFailed{offer(), UpdateFailure::Signature}},
           {"ready", UpdateReady{offer(), SavedInstaller{"/tmp/vestralink-update-x/q.exe", {}}}}}};
}

constexpr std::string_view kSignatureText = "Die Signatur des Update-Pakets ist ungültig. Es wurde nichts installiert.";

// A child window of the last frame whose name contains `part` and that was drawn.
const ImGuiWindow* active_child(UiHarness& ui, std::string_view part) {
  // ImGui keeps windows in this list after they are no longer drawn, so a name match alone proves
  // nothing; WasActive, which ImGui copies from Active when a frame begins, tells whether the
  // child was drawn. A child's name is built from its parent's name, its own and an id, hence the
  // search for a part of it.
  for (const ImGuiWindow* window : ui.context()->Windows) {
    if ((window->Flags & ImGuiWindowFlags_ChildWindow) && window->WasActive &&
        std::string_view(window->Name).find(part) != std::string_view::npos) {
      return window;
    }
  }
  return nullptr;
}

TEST(UpdateTexts, FooterOfTheDialogByPhaseAndReason) {
  const std::optional<std::string_view> none;
  const std::optional<std::string_view> guard = kUpdateGuardAudio;
  struct Case {
    const char* phase;
    std::optional<std::string_view> reason;
    UpdateOfferFooter footer;
  };
  const Case cases[] = {
      {"available", none, {std::nullopt, true, true}},
      {"available", guard, {kUpdateGuardAudio, false, true}},
      {"downloading", none, {kUpdateLoadingText, false, false}},
      {"downloading", guard, {kUpdateLoadingText, false, false}},  // the download runs: no reason shown
      {"failed", none, {kSignatureText, true, true}},              // a new attempt is allowed
      {"failed", guard, {kUpdateGuardAudio, false, true}},         // the reason replaces the failure
      {"ready", none, {kUpdateStartingText, false, false}},
      {"ready", guard, {kUpdateStartingText, false, false}},
  };
  const auto phases = offer_phases();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + (c.reason ? " with reason" : ""));
    const auto it = std::find_if(phases.begin(), phases.end(),
                                 [&](const NamedPhase& p) { return std::string_view(p.name) == c.phase; });
    ASSERT_NE(it, phases.end());
    EXPECT_EQ(update_offer_footer(it->phase, c.reason), c.footer);
  }
}

TEST(UpdateTexts, PhaseTextsOfEveryFailureKindAndTheVersionTexts) {
  // The index is the numeric value of UpdateFailure, so the texts must stand in the order of the
  // enumerators. Swapping two of them in the enum fails here for both kinds.
  constexpr std::array<std::string_view, 8> kTexts = {
      "Der Update-Server ist nicht erreichbar. Bitte später erneut versuchen.",
      "Die Update-Beschreibung ist ungültig.",
      "Diese Version wird nicht mehr angeboten. Bitte die Quarn neu starten.",
      "Das Update-Paket ist zu groß.",
      "Die Signatur des Update-Pakets ist ungültig. Es wurde nichts installiert.",
      "Das Update-Paket konnte nicht gespeichert werden.",
      "Der Installer konnte nicht gestartet werden.",
      "Inzwischen läuft Ton oder eine Bearbeitung. Das Update wurde nicht installiert.",
  };
  for (std::size_t kind = 0; kind < kTexts.size(); ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(update_phase_text(UpdateFailed{offer(), static_cast<UpdateFailure>(kind)}), kTexts[kind]);
  }
  EXPECT_EQ(update_phase_text(UpdateDownloading{offer()}), "Update wird geladen und geprüft …");
  EXPECT_EQ(update_phase_text(UpdateReady{offer(), {}}), "Installer wird gestartet …");
  EXPECT_EQ(update_phase_text(UpdateAvailable{offer()}), std::nullopt);
  EXPECT_EQ(update_phase_text(UpdateIdle{}), std::nullopt);

  EXPECT_EQ(update_heading(offer()), "Version 1.6.0 ist verfügbar");
  EXPECT_EQ(update_title(offer()), "Update auf Version 1.6.0");
  // The installed version is this build's, not a fixed text.
  EXPECT_EQ(update_offer_help(),
            "Installiert ist Version " QUARN_VERSION
            ". Die Quarn lädt das signierte Update, prüft es, beendet sich und startet nach der Installation "
            "neu. Anmeldungen, Serverprofile und Einstellungen bleiben erhalten.");
}

// Plays the caller of show_update_dialog: it holds the phase, the reason and the open flag between
// frames, feeds them in on each frame and takes the result back. Tests change the fields between
// frames, and the next frame shows the change.
class UpdateDialog : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(1000, 760)}};
  UpdaterState state_ = state_in(UpdateAvailable{offer()});
  std::optional<std::string_view> guard_;
  bool open_ = true;
  int installs_ = 0;

  // The returned function reads the fields through this on each frame, so it can be fetched anew
  // for each step and still sees the current phase. Once the dialog asks to close, open_ stays
  // false and later frames draw nothing until a test sets it again.
  UiHarness::Draw draw() {
    return [this] {
      if (!open_) return;
      const UpdateDialogResult result = show_update_dialog(state_, guard_);
      open_ = result.keep_open;
      if (result.install) ++installs_;
    };
  }

  const ui::WidgetInfo& install() const { return ui_.get(kUpdateInstallLabel, WidgetRole::Button); }
  const ui::WidgetInfo& later() const { return ui_.get(kUpdateLaterLabel, WidgetRole::Button); }
};

TEST_F(UpdateDialog, ButtonsFollowPhaseAndReason) {
  struct Case {
    const char* phase;
    bool guarded;
    bool install_enabled;
    bool later_enabled;
  };
  const Case cases[] = {
      {"available", false, true, true},    {"available", true, false, true},
      {"downloading", false, false, false}, {"downloading", true, false, false},
      {"failed", false, true, true},        {"failed", true, false, true},
      {"ready", false, false, false},       {"ready", true, false, false},
  };
  for (const NamedPhase& phase : offer_phases()) {
    for (const Case& c : cases) {
      if (std::string_view(c.phase) != phase.name) continue;
      SCOPED_TRACE(std::string(c.phase) + (c.guarded ? " with reason" : ""));
      state_.phase = phase.phase;
      guard_ = c.guarded ? std::optional(kUpdateGuardPending) : std::nullopt;
      open_ = true;
      ui_.frames(2, draw());
      EXPECT_EQ(install().enabled, c.install_enabled);
      EXPECT_EQ(later().enabled, c.later_enabled);
      // A click on a disabled button does nothing; an enabled install keeps the dialog.
      ui_.click(kUpdateInstallLabel, draw(), WidgetRole::Button);
      EXPECT_EQ(installs_, c.install_enabled ? 1 : 0);
      EXPECT_TRUE(open_);
      installs_ = 0;
    }
  }
}

TEST_F(UpdateDialog, LaterEscapeAndTheCloseButtonDismissWithoutInstalling) {
  struct Way {
    const char* what;
    std::function<void(UiHarness&, const UiHarness::Draw&)> act;
  };
  // The point (10, 10) must lie outside the dialog in the 1000 by 760 display, or the backdrop
  // case would click the dialog itself.
  const Way ways[] = {
      {"Später", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click(kUpdateLaterLabel, d, WidgetRole::Button); }},
      {"Escape", [](UiHarness& ui, const UiHarness::Draw& d) { ui.press_key(ImGuiKey_Escape, d); }},
      {"close button", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click(ui::kPopupCloseName, d); }},
      {"backdrop", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click(ImVec2(10, 10), d); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    open_ = true;
    ui_.frames(2, draw());
    // Proves that the dialog was on screen before the act, so that the closed flag afterwards
    // comes from the act and not from a dialog that never opened.
    ASSERT_NE(ui_.window(kUpdateDialogId), nullptr);
    way.act(ui_, draw());
    EXPECT_FALSE(open_);
    EXPECT_EQ(installs_, 0);
  }
}

TEST_F(UpdateDialog, NotesAreaOnlyWithNotesAndAtMost220High) {
  ui_.frames(2, draw());
  const ImGuiWindow* notes = active_child(ui_, kUpdateNotesId);
  ASSERT_NE(notes, nullptr);
  EXPECT_GT(notes->Size.y, 0.0F);
  EXPECT_LT(notes->Size.y, 220.0F);  // two short lines: the area is only as high as they are

  std::string long_notes;
  // Sixty lines pass the limit even if a line were just 4 pixels high: 60 * 4 = 240, which is more
  // than 220.
  for (int i = 0; i < 60; ++i) long_notes += "- Eine weitere Verbesserung der Quarn.\n";
  state_.phase = UpdateAvailable{offer(long_notes)};
  ui_.frames(2, draw());
  notes = active_child(ui_, kUpdateNotesId);
  ASSERT_NE(notes, nullptr);
  EXPECT_FLOAT_EQ(notes->Size.y, 220.0F);

  state_.phase = UpdateAvailable{offer("")};
  ui_.frames(2, draw());
  // The child from the frames before is still in ImGui's window list; two frames without it are
  // needed until WasActive is false as well.
  EXPECT_EQ(active_child(ui_, kUpdateNotesId), nullptr);
  EXPECT_TRUE(install().enabled);
}

TEST_F(UpdateDialog, IdleShowsNothingAndClosesTheFlag) {
  state_.phase = UpdateIdle{};
  const UpdateDialogResult result = [&] {
    UpdateDialogResult r;
    ui_.frame([&] { r = show_update_dialog(state_, std::nullopt); });
    return r;
  }();
  // A caller that stores keep_open, as draw() does, thereby drops its open flag when the updater
  // falls back to idle.
  EXPECT_FALSE(result.keep_open);
  EXPECT_FALSE(result.install);
  EXPECT_EQ(ui_.find(kUpdateInstallLabel), nullptr);
}

TEST(UpdateProgress, DismissingCancelsAndIdleShowsNothing) {
  UiHarness ui({.display_size = ImVec2(1000, 760)});
  UpdaterState state = state_in(UpdateDownloading{offer()});
  bool dismissed = false;
  // The call stands before the ||, because the other way round a true flag would skip it and the
  // popup would no longer be drawn. The flag stays true once set, so a dismissal reported in just
  // one of the frames that a key press or click takes is not lost.
  const auto draw = [&] { dismissed = show_update_progress(state) || dismissed; };
  ui.frames(3, draw);
  ASSERT_NE(ui.window(kUpdateProgressId), nullptr);
  EXPECT_FALSE(dismissed);
  ui.press_key(ImGuiKey_Escape, draw);
  EXPECT_TRUE(dismissed);

  // "Das X bricht ab": the header's close button dismisses it as well.
  dismissed = false;
  state.phase = UpdateReady{offer(), {}};
  ui.frames(3, draw);
  ui.click(ui::kPopupCloseName, draw);
  EXPECT_TRUE(dismissed);

  state.phase = UpdateIdle{};
  dismissed = false;
  ui.frames(2, draw);
  EXPECT_FALSE(dismissed);
  // With these two flags ImGui asks for a popup of whatever id at whatever level, so one left open
  // from the phases before would fail here even though nothing is drawn.
  EXPECT_FALSE(ImGui::IsPopupOpen(ImGuiID(0), ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
}

class UpdateStatus : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(600, 400), .window_padding = ImVec2(20, 20)}};
  UpdaterState state_ = state_in(UpdateAvailable{offer()});
  std::optional<std::string_view> guard_;
  int clicks_ = 0;

  UiHarness::Draw draw() {
    return [this] {
      if (show_update_status(state_, guard_)) ++clicks_;
    };
  }

  // ImGui gives its first tooltip window this name and keeps the window after the tooltip is gone,
  // so Active decides whether the last frame showed it.
  const ImGuiWindow* tooltip() const {
    const ImGuiWindow* window = ui_.window("##Tooltip_00");
    return window != nullptr && window->Active ? window : nullptr;
  }
};

TEST_F(UpdateStatus, ButtonByPhase) {
  struct Case {
    const char* phase;
    std::string_view label;
    bool enabled;
  };
  const Case cases[] = {
      {"available", kUpdateOpenLabel, true},
      {"downloading", kUpdateRunningLabel, false},
      {"failed", kUpdateOpenLabel, true},
      {"ready", kUpdateRunningLabel, false},
  };
  const auto phases = offer_phases();
  // Rows and phases are paired by index, so a new phase in offer_phases() needs its row at the
  // same place.
  for (std::size_t i = 0; i < phases.size(); ++i) {
    SCOPED_TRACE(cases[i].phase);
    state_.phase = phases[i].phase;
    clicks_ = 0;
    ui_.frame(draw());
    const ui::WidgetInfo& button = ui_.get(cases[i].label, WidgetRole::Button);
    EXPECT_EQ(button.enabled, cases[i].enabled);
    EXPECT_GE(button.max.y - button.min.y, 28.0F);
    ui_.click(cases[i].label, draw(), WidgetRole::Button);
    EXPECT_EQ(clicks_, cases[i].enabled ? 1 : 0);
  }

  state_.phase = UpdateIdle{};
  clicks_ = 0;
  ui_.frame(draw());
  EXPECT_TRUE(ui_.records().empty());
}

TEST_F(UpdateStatus, AGuardIsTheTooltipOfAStillClickableButton) {
  guard_ = kUpdateGuardAudio;
  ui_.frame(draw());
  const ui::WidgetInfo button = ui_.get(kUpdateOpenLabel, WidgetRole::Button);
  EXPECT_TRUE(button.enabled);
  ui_.move_mouse(ImVec2((button.min.x + button.max.x) / 2, (button.min.y + button.max.y) / 2));
  ui_.frames(2, draw());
  const ImGuiWindow* shown = tooltip();
  ASSERT_NE(shown, nullptr);
  // The tooltip holds the guard: its size is that of the guard's text in the kit's look.
  const ImVec2 expected = ui::mirelo::tooltip_sample_size(kUpdateGuardAudio);
  EXPECT_NEAR(shown->Size.x, expected.x, 1.0F);
  EXPECT_NEAR(shown->Size.y, expected.y, 1.0F);
  // The reason blocks the installation in the dialog, not the way to it, so the click still
  // counts.
  ui_.click(kUpdateOpenLabel, draw(), WidgetRole::Button);
  EXPECT_EQ(clicks_, 1);

  // Without a guard, or while the installation runs, hovering shows nothing.
  guard_.reset();
  // The mouse still rests on the button, so a missing tooltip is due to the missing guard and not
  // to a lost hover.
  ui_.frames(2, draw());
  EXPECT_EQ(tooltip(), nullptr);
  guard_ = kUpdateGuardAudio;
  state_.phase = UpdateDownloading{offer()};
  ui_.frames(2, draw());
  EXPECT_EQ(tooltip(), nullptr);
}

}  // namespace
}  // namespace quarn::app
