#include "quarn/app/updater/update_views.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/popup_header.hpp"

namespace quarn::app {

namespace {

using ui::mirelo::pt;
namespace palette = ui::mirelo::palette;

constexpr float kHeadingSize = 12.0F;
constexpr float kStatusLineSize = 11.0F;
constexpr float kNotesSize = 13.0F;
constexpr float kProgressTextSize = 13.0F;
constexpr float kStatusButtonHeight = 28.0F;

constexpr std::string_view kProgressHelp =
    "Die Quarn lädt das signierte Update, prüft es und startet danach neu. Anmeldungen, Serverprofile und "
    "Einstellungen bleiben erhalten. Das X bricht ab; die Quarn läuft dann normal weiter.";

template <class T>
bool phase_is(const UpdatePhase& phase) {
  return std::holds_alternative<T>(phase);
}

bool install_running(const UpdatePhase& phase) {
  return phase_is<UpdateDownloading>(phase) || phase_is<UpdateReady>(phase);
}

// The status block's button: the raised fill of header bands, at least 28 points high,
// as wide as its label needs.
bool raised_button(std::string_view label, bool enabled, std::optional<std::string_view> tooltip) {
  ui::mirelo::FontScope font(ui::mirelo::text_size::kBody);
  const std::string text(label);
  const ImVec2 label_size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 size(label_size.x + 2.0F * padding.x,
                    std::max(pt(kStatusButtonHeight), label_size.y + 2.0F * padding.y));
  ImGui::PushStyleColor(ImGuiCol_Button, palette::kRaised);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette::kSelected);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette::kSelected);
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(text.c_str(), size);
  ui::record_last_item(ui::WidgetRole::Button, label);
  ImGui::EndDisabled();
  ImGui::PopStyleColor(3);

  if (tooltip) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ui::Response response;
    response.hovered = ImGui::IsItemHovered();
    response.focused = g.NavId == ImGui::GetItemID() && !g.NavDisableHighlight;
    ui::mirelo::tooltip(response, *tooltip);
  }
  return pressed && enabled;
}

// The notes in a scroll area that grows with them up to its limit.
void notes_area(std::string_view notes) {
  ImFont* font = ui::mirelo::kit_font(kNotesSize);
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
  const float text_height = font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap, notes.data(), notes.data() + notes.size()).y;
  const float height = std::min(text_height, pt(kUpdateNotesMaxHeight));
  const std::string id(kUpdateNotesId);
  if (ImGui::BeginChild(id.c_str(), ImVec2(0.0F, height), false)) {
    ui::label_str(notes, kNotesSize, palette::kText);
  }
  ImGui::EndChild();
}

}  // namespace

// ---- texts ----

std::string update_heading(const UpdateOffer& offer) {
  return fmt::format("Version {} ist verfügbar", offer.version);
}

std::string update_title(const UpdateOffer& offer) { return fmt::format("Update auf Version {}", offer.version); }

std::string update_offer_help() {
  return fmt::format(
      "Installiert ist Version {}. Die Quarn lädt das signierte Update, prüft es, beendet sich und startet "
      "nach der Installation neu. Anmeldungen, Serverprofile und Einstellungen bleiben erhalten.",
      app_version());
}

std::optional<std::string_view> update_phase_text(const UpdatePhase& phase) {
  return std::visit(
      [](const auto& p) -> std::optional<std::string_view> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, UpdateDownloading>) {
          return kUpdateLoadingText;
        } else if constexpr (std::is_same_v<P, UpdateReady>) {
          return kUpdateStartingText;
        } else if constexpr (std::is_same_v<P, UpdateFailed>) {
          return update_failure_message(p.failure);
        } else {
          return std::nullopt;
        }
      },
      phase);
}

bool update_install_offered(const UpdatePhase& phase) {
  return phase_is<UpdateAvailable>(phase) || phase_is<UpdateFailed>(phase);
}

UpdateOfferFooter update_offer_footer(const UpdatePhase& phase, std::optional<std::string_view> reason) {
  UpdateOfferFooter footer;
  if (install_running(phase)) {
    footer.status = update_phase_text(phase);
    return footer;
  }
  // An offer waits or failed: the window's reason, when it has one, says why not now.
  footer.status = reason ? reason : update_phase_text(phase);
  footer.install_enabled = !reason.has_value();
  footer.later_enabled = true;
  return footer;
}

// ---- views ----

bool show_update_status(const UpdaterState& state, std::optional<std::string_view> guard) {
  const UpdateOffer* offer = phase_offer(state.phase);
  if (offer == nullptr) return false;
  // The lines stand without gaps of their own: the sidebar gives the whole block only
  // 112 points, the header band included.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
  ui::label_owned(update_heading(*offer), kHeadingSize, palette::kText);
  if (const auto line = update_phase_text(state.phase)) ui::label_str(*line, kStatusLineSize, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(4.0F)));
  ImGui::PopStyleVar();
  const bool offered = update_install_offered(state.phase);
  return raised_button(offered ? kUpdateOpenLabel : kUpdateRunningLabel, offered,
                       offered ? guard : std::nullopt);
}

UpdateDialogResult show_update_dialog(const UpdaterState& state, std::optional<std::string_view> guard) {
  const UpdateOffer* offer = phase_offer(state.phase);
  if (offer == nullptr) return {};
  if (!ui::begin_modal(kUpdateDialogId, ui::dialog_look(kUpdateDialogWidth))) return {.keep_open = true};
  const UpdateOfferClicks clicks = update_offer_body(update_title(*offer), state, offer->notes, guard, kUpdateDialogWidth);
  const bool dismissed = ui::end_modal(clicks.later);
  return {.keep_open = !clicks.later && !dismissed, .install = clicks.install};
}

bool show_update_progress(const UpdaterState& state) {
  const UpdateOffer* offer = phase_offer(state.phase);
  if (offer == nullptr) return false;
  if (!ui::begin_modal(kUpdateProgressId, ui::dialog_look(kUpdateDialogWidth))) return false;
  update_progress_body(update_title(*offer), state, kUpdateDialogWidth);
  return ui::end_modal(false);
}

void update_progress_row(const UpdaterState& state) {
  ui::mirelo::spinner();
  const auto text = update_phase_text(state.phase);
  if (!text) return;
  ImGui::SameLine();
  ui::label_str(*text, kProgressTextSize, palette::kText);
}

// ---- bodies ----

UpdateOfferClicks update_offer_body(std::string_view title, const UpdaterState& state, std::string_view notes,
                                    std::optional<std::string_view> reason, float width) {
  const auto body = ui::dialog_body_frame(width);
  ui::popup_header(title);
  ui::help_text(update_offer_help());
  if (!notes.empty()) notes_area(notes);

  const UpdateOfferFooter footer = update_offer_footer(state.phase, reason);
  ui::FooterSpec spec;
  spec.primary_label = kUpdateInstallLabel;
  spec.secondary_label = kUpdateLaterLabel;
  spec.status = footer.status;
  spec.primary_enabled = footer.install_enabled;
  spec.secondary_enabled = footer.later_enabled;
  const ui::FooterResult result = ui::dialog_footer(spec);
  return {.install = result.primary_clicked, .later = result.secondary_clicked};
}

void update_progress_body(std::string_view title, const UpdaterState& state, float width) {
  const auto body = ui::dialog_body_frame(width);
  ui::popup_header(title);
  ui::help_text(kProgressHelp);
  update_progress_row(state);
}

}  // namespace quarn::app
