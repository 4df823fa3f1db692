/*
 * Builds and draws the list of output pairs a channel can be routed to. output_pair_entries turns
 * devices, routes and the monitor target into labelled entries, and output_pair_items draws them
 * and writes a new selection back to the caller's choice. Pairs used by another channel or by the
 * monitor stay visible but cannot be chosen.
 */
#include "quarn/app/audience/output_pair_list.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "quarn/ui/accessibility.hpp"

namespace quarn::app {

namespace {

// Compares only what identifies a pair, so a differing channel count does not hide a conflict.
bool same_pair(const protocol::Target& a, const protocol::Target& b) {
  return a.device_id == b.device_id && a.backend == b.backend && a.pair == b.pair;
}

// Ignores the pair number, so a device is found through any of its targets. The result points into
// devices and lives no longer than that data.
const audio_output::OutputDevice* device_of(const protocol::Target& target,
                                            std::span<const audio_output::OutputDevice> devices) {
  const auto found = std::ranges::find_if(devices, [&](const audio_output::OutputDevice& device) {
    return std::ranges::any_of(device.targets, [&](const protocol::Target& pair) {
      return pair.device_id == target.device_id && pair.backend == target.backend;
    });
  });
  return found == devices.end() ? nullptr : &*found;
}

}  // namespace

std::string output_pair_label(const protocol::Target& target) {
  // Pairs count from zero, outputs from one: pair 1 starts at OUT 3. With 4 channels it reads "OUT
  // 3–4"; with 3 there is no right-hand output, so it reads "OUT 3".
  const unsigned first = 2U * target.pair + 1U;
  if (first < target.channels) return fmt::format("OUT {}–{}", first, first + 1U);
  return fmt::format("OUT {}", first);
}

std::string output_target_text(const std::optional<protocol::Target>& choice,
                               std::span<const audio_output::OutputDevice> devices) {
  if (!choice) return "Kein Audioausgang";
  const audio_output::OutputDevice* device = device_of(*choice, devices);
  if (device == nullptr) return "Gerät nicht verfügbar";
  return fmt::format("{} · {}", device->label, output_pair_label(*choice));
}

std::vector<OutputPairEntry> output_pair_entries(const Uuid& channel_id, const std::optional<protocol::Target>& choice,
                                                 std::span<const audio_output::OutputDevice> devices,
                                                 const UuidMap<RouteState>& routes,
                                                 const std::optional<protocol::Target>& monitor_target) {
  std::vector<OutputPairEntry> entries;
  // Comes first and is enabled even without devices, so a route can be removed at any time.
  entries.push_back(OutputPairEntry{"Kein Audioausgang", std::nullopt, true, !choice.has_value()});
  for (const audio_output::OutputDevice& device : devices) {
    for (const protocol::Target& pair : device.targets) {
      const bool taken = std::ranges::any_of(routes, [&](const auto& entry) {
        // The channel's own route is skipped, or its current pair would be marked as taken.
        return entry.first != channel_id && entry.second.target && same_pair(*entry.second.target, pair);
      });
      const bool monitor = monitor_target && same_pair(*monitor_target, pair);
      std::string_view ending;
      // The monitor label wins when both apply; either one disables the entry.
      if (monitor) {
        ending = " · Hörmonitor";
      } else if (taken) {
        ending = " · belegt";
      }
      entries.push_back(OutputPairEntry{fmt::format("{} · {}{}", device.label, output_pair_label(pair), ending),
                                        pair, !monitor && !taken, choice && *choice == pair});
    }
  }
  return entries;
}

bool output_pair_items(std::span<const OutputPairEntry> entries, std::optional<protocol::Target>& choice) {
  bool changed = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const OutputPairEntry& entry = entries[i];
    // The selectables share one id string, so the index keeps them apart.
    ImGui::PushID(static_cast<int>(i));
    if (!entry.enabled) ImGui::BeginDisabled();
    // The device name comes from the sound system: drawn as text, never as an id.
    const bool clicked = ImGui::Selectable("##output-pair", entry.selected);
    // Must be read before another item is submitted, as it refers to the last one.
    const ImVec2 min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddText(ImVec2(min.x, min.y), ImGui::GetColorU32(ImGuiCol_Text), entry.text.data(),
                                        entry.text.data() + entry.text.size());
    ui::record_last_item(ui::WidgetRole::Selectable, entry.text, entry.selected);
    if (!entry.enabled) ImGui::EndDisabled();
    ImGui::PopID();
    // Clicking the current choice again is not reported as a change.
    if (clicked && entry.enabled && choice != entry.value) {
      choice = entry.value;
      changed = true;
    }
  }
  return changed;
}

}  // namespace quarn::app
