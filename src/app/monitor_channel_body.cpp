/*
 * Draws the monitor panel's body for the selected channel from one RuntimeSnapshot: header, output
 * block, figures, recent confirmed text and, for translation channels only, two collapsible
 * sections. Everything is read afresh from the snapshot on each call; what the user edits lives in
 * the app, not here. live_text_lines does no drawing: it folds the raw monitor texts into readable
 * lines, oldest first, and live_text_section then shows the newest of them from the top.
 */
#include "quarn/app/app/monitor_channel_body.hpp"

#include <imgui.h>

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/channel_figures.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/monitor_pipeline_section.hpp"
#include "quarn/app/app/monitor_row_pieces.hpp"
#include "quarn/app/live_channels/channel_details.hpp"
#include "quarn/app/live_channels/monitor_output.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using ui::mirelo::pt;

// Four seconds in nanoseconds. The limit is inclusive: texts exactly 4 s apart still join.
constexpr __int128 kJoinWindowNanos = 4'000'000'000;

std::string spaced_trim(std::string_view text) {
  return ui::space_after_sentence_end(core::unicode::trim_white_space(text));
}

// ! , . ; ? : ) » “ take no blank before them when a text is joined on.
bool joins_without_blank(std::string_view text) {
  // Only the first code point counts. Empty or undecodable text gives false, so the caller puts a
  // blank before it.
  std::size_t pos = 0;
  const auto first = core::utf8::decode(text, pos);
  if (!first) return false;
  switch (*first) {
    case U'!': case U',': case U'.': case U';': case U'?': case U':': case U')': case U'»': case U'“':
      return true;
    default:
      return false;
  }
}

// Distance without regard to order: 10 s and 13 s give 3 s either way round, so a text confirmed
// slightly before its predecessor can still join it.
__int128 nanos_apart(const core::Timestamp& a, const core::Timestamp& b) {
  const __int128 d = a.total_nanos() - b.total_nanos();
  return d < 0 ? -d : d;
}

void channel_header(const event_config::ListenerChannel& channel, bool translation, bool live) {
  monitor_label(channel.label, 20.0F, palette::kText);
  ImGui::SameLine();
  monitor_label(translation ? "KI-Übersetzung" : "Original / Dolmetscher", 13.0F, palette::kMuted);
  ImGui::SameLine();
  // The pill's own area lets the panel's fill show through.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
  // ImGui wants EndChild after BeginChild whatever it returned, so only the drawing of the pill is
  // conditional.
  if (ImGui::BeginChild("monitor-state-pill", ImVec2(0.0F, pt(24.0F)))) channel_state_pill(live);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// A collapsible section under the channel's own id; its title at 12 points.
bool section_header(std::string_view title, std::string_view id, bool open_by_default) {
  // Once applies the default only while ImGui has no state stored for this id. After that the
  // user's own folding wins, even if open_by_default changes later.
  ImGui::SetNextItemOpen(open_by_default, ImGuiCond_Once);
  ImGui::PushFont(ui::mirelo::kit_font(12.0F));
  const std::string label = fmt::format("{}##{}", title, id);
  const bool open = ImGui::CollapsingHeader(label.c_str());
  ImGui::PopFont();
  // Reads the last ImGui item, so it has to stay ahead of any further widget.
  ui::record_last_item(ui::WidgetRole::Button, title, open);
  return open;
}

void live_text_section(const std::vector<LiveTextLine>& lines, const core::TimeZone& zone) {
  monitor_label("Live-Text", 11.0F, palette::kMuted);
  monitor_space(6.0F);
  if (lines.empty()) {
    monitor_label("Noch kein bestätigter Text empfangen.", 11.0F, palette::kMuted);
    return;
  }
  // The cap also keeps the index below from wrapping. With 8 lines, n = 0 reads index 7, n = 1
  // reads index 6.
  const std::size_t shown = std::min(lines.size(), kShownLiveTextLines);
  for (std::size_t n = 0; n < shown; ++n) {
    const LiveTextLine& line = lines[lines.size() - 1 - n];
    if (line.original) {
      monitor_label(line.original->second, 12.0F, palette::kFaint);
      monitor_space(2.0F);
    }
    // The newest line stands out by size and colour; older ones are smaller and muted.
    monitor_label(line.text, n == 0 ? 16.0F : 14.0F, n == 0 ? palette::kText : palette::kMuted);
    monitor_label(core::format_local(line.confirmed_at, zone, "%H:%M:%S"), 11.0F, palette::kMuted);
    monitor_space(10.0F);
  }
}

}  // namespace

// Joins a text to the line before it when both carry no original and it was confirmed within the
// window of the preceding text. The window runs from text to text, not from the start of the line:
// texts at 0 s, 3 s and 6 s become one line, which keeps the time of its first text, 0 s.
std::vector<LiveTextLine> live_text_lines(const std::vector<protocol::MonitorText>& items) {
  std::vector<LiveTextLine> lines;
  const core::Timestamp* previous = nullptr;
  for (const protocol::MonitorText& item : items) {
    std::optional<std::pair<std::string, std::string>> original;
    if (item.original) original.emplace(item.original->language, spaced_trim(item.original->text));
    const bool joins = !lines.empty() && previous != nullptr &&
                       nanos_apart(item.confirmed_at, *previous) <= kJoinWindowNanos && !original &&
                       !lines.back().original;
    const std::string_view trimmed = core::unicode::trim_white_space(item.text);
    if (joins) {
      LiveTextLine& last = lines.back();
      // "Guten Tag" followed by "alle" becomes "Guten Tag alle"; followed by ", alle" it becomes
      // "Guten Tag, alle".
      if (!trimmed.empty() && !last.text.empty() && !joins_without_blank(trimmed)) last.text += ' ';
      last.text += ui::space_after_sentence_end(trimmed);
    } else if (!trimmed.empty()) {
      lines.push_back(LiveTextLine{ui::space_after_sentence_end(trimmed), std::move(original), item.confirmed_at});
    }
    // Points into items, which outlives the loop. It also advances for texts that trim to nothing,
    // so these keep a chain going without adding characters.
    previous = &item.confirmed_at;
  }
  return lines;
}

void monitor_channel_body(ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  // This check also makes the channel index below valid; the selection may outlast the
  // configuration it was made in.
  if (!snapshot.config_in_use || app.selected_channel >= snapshot.config_in_use->channels.size()) {
    monitor_label("Wähle einen Sprachkanal.", 11.0F, palette::kMuted);
    return;
  }
  const event_config::EventConfig& config = *snapshot.config_in_use;
  const event_config::ListenerChannel& channel = config.channels[app.selected_channel];
  const bool live = broadcast_live(snapshot);
  const bool translation = std::holds_alternative<event_config::TranslationRoute>(channel.route);
  // True only with a monitor_status present, which is why the failure check below may dereference
  // it.
  const bool monitored = snapshot.monitor_status && snapshot.monitor_channel_id == channel.id;

  channel_header(channel, translation, live);
  monitor_space(12.0F);

  monitor_output_block(app, snapshot, channel);
  if (monitored && snapshot.monitor_status->failure) {
    monitor_label(core::error_kind_message(*snapshot.monitor_status->failure), 11.0F, palette::kWarning);
  }
  monitor_space(12.0F);

  const std::vector<DelayEntry> delays = channel_delay_rows(snapshot.latency, config.channels);
  // Indexed by the same selected_channel, so channel_delay_rows must return one entry for each
  // configured channel, in the same order.
  const ChannelDetailValues values = channel_detail_values(snapshot, app.peak_listeners, channel,
                                                           delays[app.selected_channel], core::Timestamp::now());
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::ColorConvertU32ToFloat4(palette::kDarkFill));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, pt(4.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
  // The height is 4 × 36 = 144 points with no item spacing and no scrollbar, so a change in the
  // rows' number or height needs a change here too.
  if (ImGui::BeginChild("channel-figures", ImVec2(0.0F, pt(4.0F * 36.0F)), false, ImGuiWindowFlags_NoScrollbar)) {
    channel_detail_rows(values);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();

  monitor_space(16.0F);
  // A missing entry and an empty page both give an empty list, for which the section shows its
  // placeholder text.
  const auto page = snapshot.monitor_texts.find(channel.id);
  const std::vector<LiveTextLine> lines = page != snapshot.monitor_texts.end() && page->second
                                              ? live_text_lines(page->second->items)
                                              : std::vector<LiveTextLine>{};
  live_text_section(lines, app.local_zone);

  monitor_space(6.0F);
  ui::separator_line();
  monitor_space(8.0F);
  if (!translation) return;
  const std::string id = channel.id.to_string();
  // The section titles and ids are the same for all channels. The channel id on the stack makes
  // ImGui keep the folding state per channel.
  ImGui::PushID(id.c_str());
  if (section_header("Audioausgang", "monitor-output", app.monitor_output.has_entry(channel.id))) {
    output_routing_block(app, snapshot, channel);
  }
  if (section_header("KI-Pipeline", "monitor-pipeline", false)) monitor_pipeline_section(app, snapshot, channel);
  ImGui::PopID();
}

}  // namespace quarn::app
