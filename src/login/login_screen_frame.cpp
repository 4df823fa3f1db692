// The signed-out window: the brand mark, the login card in its frame and the footer,
// as one centred column.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/main_layout.hpp"
#include "quarn/app/login/login_card.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

// Counted in points, like the result of dividing the card width by the scale in login_brand_row.
constexpr float kBrandWidth = 145.0F;
constexpr std::string_view kEditionName = "Quarn für Liveübertragungen";

// Rounds to the nearest 1/32 of a point: 97.51 becomes 3120.32, then 3120, and so 97.5.
float to_32nd(float points) { return std::round(points * 32.0F) / 32.0F; }

void login_brand_row(float card_width) {
  // card_width comes in scaled units, so it is divided by the scale before the brand width is
  // taken off. At scale 1 a card of 400 leaves (400 - 145) / 2 = 127.5 points; a card narrower
  // than the mark gives 0.
  const float indent = to_32nd(std::max(card_width / ui::mirelo::scale() - kBrandWidth, 0.0F) / 2.0F);
  ImGui::Dummy(ImVec2(pt(indent), 0.0F));
  // The explicit zero keeps the item spacing pushed by login_screen from shifting the mark off
  // centre.
  ImGui::SameLine(0.0F, 0.0F);
  ui::brand_mark(21.0F);
}

void login_footer() {
  login_language_select();
  ImGui::Dummy(ImVec2(0.0F, pt(10.0F)));
  const std::string version = fmt::format("Version {} · {}", app_version(), kEditionName);
  // Measured at 11 points, the size the label below is drawn with; the two must change together or
  // the line drifts off centre.
  const float width =
      ui::mirelo::kit_font(11.0F)->CalcTextSizeA(pt(11.0F), FLT_MAX, 0.0F, version.data(), version.data() + version.size()).x;
  // Text wider than the column starts at its left edge instead of moving out of it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((ImGui::GetContentRegionAvail().x - width) / 2.0F, 0.0F));
  ui::label_string(version, 11.0F, palette::kMuted);
}

}  // namespace

void login_screen(ControlRoomApp& app, const RuntimeSnapshot& s) {
  LoginScreen& login = app.login;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float w = login_card_width(available.x);
  const bool waiting = s.busy || login.pending_setup.has_value();
  const std::optional<std::string_view> error_text =
      s.error_text ? std::optional<std::string_view>(*s.error_text) : std::nullopt;
  // The order matters: the width decides how much room the message needs, and that room goes into
  // the height.
  const float h = login_card_height(login, available.y, login_card_message_room(login, error_text, waiting, w));

  std::optional<RuntimeCommand> command;
  ImGui::PushID("login-screen");
  // With no vertical item spacing, the gaps in the column come from the explicit Dummy rows alone.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pt(8.0F), 0.0F));
  // Centres the card: 1000 available and a width of 400 give an offset of 300. A window smaller
  // than the card starts it at the origin.
  const ImVec2 top_left(origin.x + std::max((available.x - w) / 2.0F, 0.0F),
                        origin.y + std::max((available.y - h) / 2.0F, 0.0F));
  ImGui::SetCursorScreenPos(top_left);
  ImGui::BeginGroup();
  login_brand_row(w);
  ImGui::Dummy(ImVec2(0.0F, pt(22.0F)));

  // The card's frame is painted behind the scroll area once its height is known; the
  // scroll area is a window of its own and draws over the frame.
  const ImVec2 frame_min = ImGui::GetCursorScreenPos();
  const float margin = pt(28.0F);
  ImGui::SetCursorScreenPos(ImVec2(frame_min.x + margin, frame_min.y + margin));
  command = login_card_scroll(login, h, w, waiting, error_text);
  // GetItemRectMax refers to the item submitted last, so nothing may be drawn between the card and
  // this line.
  const ImVec2 frame_max(frame_min.x + w, ImGui::GetItemRectMax().y + margin);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(frame_min, frame_max, palette::kPanel, pt(6.0F));
  draw->AddRect(frame_min, frame_max, palette::kHairline, pt(6.0F), 0, 1.0F);
  ImGui::SetCursorScreenPos(ImVec2(frame_min.x, frame_max.y));
  ImGui::Dummy(ImVec2(w, pt(13.0F)));

  // The footer centres itself in a column of the card's width.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  // The height adds up the footer's rows; the 10 is the gap in login_footer and has to follow it.
  if (ImGui::BeginChild("login-footer", ImVec2(w, pt(28.0F + 10.0F + 18.0F)), false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    login_footer();
  }
  // ImGui requires EndChild whatever BeginChild returned, so it stays outside the if.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  ImGui::PopID();

  // Sent last, when the ImGui stacks are balanced again and the login state is no longer being
  // read for this frame.
  if (command) send_command(app, std::move(*command));
}

}  // namespace quarn::app
