/*
 * Draws the playback controls and the caption area of a recording. playback_bar does not move the
 * playback itself: it shows the caller's state and reports toggle, stop and seek requests in its
 * response. While the slider is dragged, its position is kept in ImGui's window storage and shown
 * instead of the caller's, and the seek is reported on release. caption_view uses the same storage
 * to carry its measured height from one frame to the next.
 */
#include "quarn/ui/archive/playback.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/bidi/bidi_label.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/theme.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
using mirelo::pt;

constexpr float kNarrowBelow = 360.0F;

// The dragged position lives under two keys of the bar's scope: whether one is stored,
// and its value.
struct SeekMemory {
  // A separate flag is needed because 0.0 is a valid position and could not also mean that nothing
  // is stored.
  ImGuiID present;
  ImGuiID value;
};

// The ids depend on the current id scope, so this must be called in the same scope every frame,
// and two bars in one window need different scopes.
SeekMemory seek_memory() { return {ImGui::GetID("playback-seek"), ImGui::GetID("playback-seek-value")}; }

std::optional<double> stored_seek(const SeekMemory& memory) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (storage->GetInt(memory.present, 0) == 0) return std::nullopt;
  return static_cast<double>(storage->GetFloat(memory.value, 0.0F));
}

void store_seek(const SeekMemory& memory, double value) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  storage->SetInt(memory.present, 1);
  // ImGuiStorage has no double, so a position read back is rounded to float precision.
  storage->SetFloat(memory.value, static_cast<float>(value));
}

// The old value stays in the storage; without the flag stored_seek ignores it.
void clear_seek(const SeekMemory& memory) { ImGui::GetStateStorage()->SetInt(memory.present, 0); }

}  // namespace

// Fractions are dropped: 59.9 gives "0:59" and 3725 gives "1:02:05". Negative values and NaN give
// "0:00".
std::string playback_time_text(double seconds) {
  std::uint64_t whole = 0;
  if (std::isfinite(seconds) && seconds > 0.0) {
    // Casting a double beyond the integer's range is undefined, so such values are capped first.
    whole = seconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                ? std::numeric_limits<std::uint64_t>::max()
                : static_cast<std::uint64_t>(seconds);
  } else if (seconds == std::numeric_limits<double>::infinity()) {
    whole = std::numeric_limits<std::uint64_t>::max();
  }
  if (whole < 3600) return fmt::format("{}:{:02}", whole / 60, whole % 60);
  return fmt::format("{}:{:02}:{:02}", whole / 3600, (whole / 60) % 60, whole % 60);
}

PlaybackBarResponse playback_bar(const PlaybackBarState& state, std::string_view toggle_label) {
  PlaybackBarResponse response;
  const SeekMemory memory = seek_memory();
  const std::optional<double> dragged = stored_seek(memory);
  const double shown = dragged.value_or(state.position);
  // Measured before anything is drawn, while the full width of the row is still available.
  const bool narrow = ImGui::GetContentRegionAvail().x < pt(kNarrowBelow);
  const std::string time = fmt::format("{} / {}", playback_time_text(shown), playback_time_text(state.duration));

  response.toggle = action_button(toggle_label, ButtonTone::Primary, state.enabled);
  response.toggle_clicked = response.toggle.clicked && state.enabled;
  ImGui::SameLine();
  // After SameLine this is the room left beside the first button; with less than 100 points the
  // stop button moves to a row of its own.
  if (ImGui::GetContentRegionAvail().x < pt(100.0F)) ImGui::NewLine();
  response.stop = action_button("Stoppen", ButtonTone::Dark, state.enabled);
  response.stop_clicked = response.stop.clicked && state.enabled;
  if (!narrow) {
    ImGui::SameLine(0.0F, pt(12.0F));
    const float text_height = ImGui::GetTextLineHeight();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0F, (pt(36.0F) - text_height) * 0.5F));
  }
  label_str(time, mirelo::text_size::kBody, palette::kText);
  record_last_item(WidgetRole::Label, time);

  ImGui::PushID("seek");
  const bool usable = state.enabled && state.seekable;
  ImGui::BeginDisabled(!usable);
  const float available = ImGui::GetContentRegionAvail().x;
  // With 400 points available the slider takes 290 and is indented by 55; with 150 the minimum of
  // 80 applies and the indent is 35.
  const float slider_width = std::max(available - pt(110.0F), pt(80.0F));
  const float row_height = pt(36.0F);
  const ImVec2 row_start = ImGui::GetCursorPos();
  const float frame_height = ImGui::GetFrameHeight();
  ImGui::SetCursorPos(ImVec2(row_start.x + std::max(0.0F, (available - slider_width) * 0.5F),
                             row_start.y + std::max(0.0F, (row_height - frame_height) * 0.5F)));
  double value = shown;
  const double low = 0.0;
  // A negative duration becomes 0, so the range is not inverted.
  const double high = std::max(state.duration, 0.0);
  ImGui::SetNextItemWidth(slider_width);
  const bool moved = mirelo::with_widget_fill([&] {
    return ImGui::SliderScalar("##position", ImGuiDataType_Double, &value, &low, &high, "",
                               ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
  });
  record_last_item(WidgetRole::Slider, "Wiedergabeposition");
  response.slider.id = ImGui::GetItemID();
  response.slider.min = ImGui::GetItemRectMin();
  response.slider.max = ImGui::GetItemRectMax();
  response.slider.changed = moved;
  // Requiring the mouse button leaves keyboard steps out: they are not held back as a drag but
  // reported as a seek at once.
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const bool drag_ended = ImGui::IsItemDeactivated() && dragged.has_value();
  if (dragging) {
    store_seek(memory, value);
  } else {
    // Dragging from 42 to 30 stores 30 while the button is held and reports nothing. In the frame
    // of the release `dragged` still holds that 30 from the frame before and becomes the seek,
    // unless the slider moved once more. If the bar was disabled meanwhile, the drag is dropped.
    if (usable && (drag_ended || moved)) response.seek = moved ? value : dragged;
    clear_seek(memory);
  }
  ImGui::EndDisabled();
  ImGui::SetCursorPos(ImVec2(row_start.x, row_start.y + row_height));
  // An empty item makes ImGui count the row's full height, which moving the cursor alone does not
  // do.
  ImGui::Dummy(ImVec2(0.0F, 0.0F));
  ImGui::PopID();
  return response;
}

void caption_view(const CaptionView& view, float max_height) {
  ImGui::PushID("caption-view");
  label_str("Untertitel", mirelo::text_size::kCaption, palette::kMuted);
  record_last_item(WidgetRole::Label, "Untertitel");
  if (view.lines.empty()) {
    label_str(view.message, 13.0F, palette::kMuted);
    record_last_item(WidgetRole::Label, view.message);
    // The early return needs its own PopID to keep the id stack balanced.
    ImGui::PopID();
    return;
  }
  const bool incomplete =
      std::any_of(view.lines.begin(), view.lines.end(), [](const CaptionLine& line) { return !line.complete; });
  if (incomplete) {
    constexpr std::string_view kIncomplete =
        "Ausgabe unvollständig · Der Text kann noch nicht ausgesprochene Teile enthalten.";
    label_str(kIncomplete, mirelo::text_size::kCaption, palette::kWarning);
    record_last_item(WidgetRole::Label, kIncomplete);
  }
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  const float width = ImGui::GetContentRegionAvail().x;
  // The area grows with its lines up to the limit, then scrolls. The toolkit cannot
  // size a child by its content, so the height the lines took last frame is kept (the
  // first frame uses the limit).
  const ImGuiID content_key = ImGui::GetID("caption-text-height");
  // Fetched before BeginChild, because inside the child the current storage would be the child's
  // own.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const float limit = pt(max_height);
  // The lower bound avoids 0, which ImGui reads as "fill the remaining space". std::clamp needs
  // ordered bounds, so max_height must come to at least one pixel.
  const float height = std::clamp(storage->GetFloat(content_key, limit), 1.0F, limit);
  const bool open = ImGui::BeginChild("caption-text", ImVec2(width, height), false, ImGuiWindowFlags_None);
  ImGui::PopStyleColor();
  if (open) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
    for (const CaptionLine& line : view.lines) {
      label_str(line.language, mirelo::text_size::kSmall, palette::kMuted);
      record_last_item(WidgetRole::Label, line.language);
      bidi::bidi_label(line.text, line.language, bidi::CaptionFont{mirelo::kit_font(mirelo::text_size::kBody),
                                                                   pt(mirelo::text_size::kBody)});
    }
    ImGui::PopStyleColor();
    // The cursor stands one item spacing below the last line, so that is taken off and the bottom
    // padding added. The position includes scrolling and thus measures the whole text: with a
    // limit of 200, a result of 90 makes the next frame 90 high, while 500 stays at 200 and
    // scrolls.
    const float used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetStyle().WindowPadding.y;
    storage->SetFloat(content_key, used);
  }
  // EndChild is due even when BeginChild returned false; the stored height then stays as it was.
  ImGui::EndChild();
  ImGui::PopID();
}

}  // namespace quarn::ui
