/*
 * Turns what is known about one channel into four detail rows and draws them.
 * channel_detail_values condenses the snapshot, the listener peaks and the delay entry into plain
 * values, channel_detail_row_texts picks wording and colours from those values alone, and
 * channel_detail_rows hands the result to the UI. The first two steps draw nothing and keep no
 * state between calls. Before the broadcast is live, the listener and delay rows show
 * placeholders, whatever has been measured.
 */
#include "quarn/app/live_channels/channel_details.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/live_channels/channel_rows.hpp"
#include "quarn/app/start_broadcast/broadcast_status_strip.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/latency_chart.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;

constexpr std::string_view kEmDash = "—";

// A dash stands for "no figure": no listener data in the snapshot, or no count for this channel.
// The peak appears only while it is above the current count, so 3 now with a peak of 5 gives "3
// von 5", while 5 with a peak of 5 gives just "5".
std::string listeners_text(const RuntimeSnapshot& snapshot, const PeakListeners& peaks, const Uuid& channel_id) {
  if (!snapshot.listeners) return "–";
  const std::optional<std::uint32_t> count = channel_listener_count(*snapshot.listeners, channel_id);
  if (!count) return "–";
  const std::optional<std::uint32_t> peak = peaks.peak_for(*snapshot.listeners, channel_id);
  if (peak && *peak > *count) return fmt::format("{} von {}", *count, *peak);
  return fmt::format("{}", *count);
}

}  // namespace

ChannelDetailValues channel_detail_values(const RuntimeSnapshot& snapshot, const PeakListeners& peaks,
                                          const event_config::ListenerChannel& channel, const DelayEntry& delay,
                                          const core::Timestamp& now) {
  ChannelDetailValues values;
  values.live = broadcast_live(snapshot);
  values.listeners = listeners_text(snapshot, peaks, channel.id);
  const bool measured = delay.kind == DelayEntry::Kind::measured;
  // Stays empty unless the entry is measured; the same optional later picks the dot colour, so the
  // text and the dot cannot disagree.
  values.delay_value = measured ? delay.shown_ms() : std::nullopt;
  values.delay = values.delay_value ? ui::format_seconds(*values.delay_value) : std::string(kEmDash);
  if (measured) {
    if (delay.after_end_ms) values.delay_detail = fmt::format("Satzende {}", ui::format_seconds(*delay.after_end_ms));
    if (delay.last_ms) {
      // The separator is added only when the sentence-end part is already there, so a lone
      // "zuletzt" does not start with a dot.
      if (!values.delay_detail.empty()) values.delay_detail += " · ";
      values.delay_detail += fmt::format("zuletzt {}", ui::format_seconds(*delay.last_ms));
    }
  }
  const auto texts = snapshot.monitor_texts.find(channel.id);
  if (texts != snapshot.monitor_texts.end() && texts->second && !texts->second->items.empty()) {
    const auto& items = texts->second->items;
    values.sections = items.size();
    // Searches by confirmation time instead of relying on the order of the items. The emptiness
    // check above is what makes dereferencing the result valid.
    const auto newest = std::ranges::max_element(
        items, [](const protocol::MonitorText& a, const protocol::MonitorText& b) { return a.confirmed_at < b.confirmed_at; });
    // The difference stays signed so that a text confirmed later than `now` gives age 0 instead of
    // wrapping to a huge unsigned number. Whole seconds are cut, not rounded: 2.9 s becomes 2.
    const __int128 nanos = now.total_nanos() - newest->confirmed_at.total_nanos();
    values.last_text_age = nanos > 0 ? static_cast<std::uint64_t>(nanos / 1'000'000'000) : 0;
  }
  values.translation = std::holds_alternative<event_config::TranslationRoute>(channel.route);
  return values;
}

std::array<ChannelDetailRow, 4> channel_detail_row_texts(const ChannelDetailValues& values) {
  std::array<ChannelDetailRow, 4> rows;
  rows[0] = values.live ? ChannelDetailRow{"Zuhörer", values.listeners, "aktuell von höchstens", std::nullopt,
                                           palette::kText}
                        : ChannelDetailRow{"Zuhörer", std::string(kEmDash), "ab Sendestart", std::nullopt,
                                           palette::kFaint};
  rows[1] = values.live ? ChannelDetailRow{"Verzögerung typisch", values.delay, values.delay_detail,
                                           delay_colour(values.delay_value), palette::kText}
                        : ChannelDetailRow{"Verzögerung typisch", std::string(kEmDash), "wird live gemessen",
                                           std::nullopt, palette::kFaint};
  // Independent of `live`: once a text has arrived its age stays visible, also when the broadcast
  // is not running. An age of 0 still counts as a text, because the optional is tested and not the
  // number.
  rows[2] = values.last_text_age
                ? ChannelDetailRow{"Letzter Text", fmt::format("vor {} s", *values.last_text_age),
                                   fmt::format("{} Abschnitte empfangen", values.sections), std::nullopt, palette::kText}
                : ChannelDetailRow{"Letzter Text", std::string(kEmDash), "noch kein Text", std::nullopt, palette::kFaint};
  // The order matters: a direct channel never reaches the AI states, and a translation that is not
  // live shows "bereit" even if older texts exist. Only a live translation is told apart by
  // whether text has come in.
  if (!values.translation) {
    rows[3] = ChannelDetailRow{"Quelle", "direkt", "ohne KI-Verarbeitung", std::nullopt, palette::kText};
  } else if (!values.live) {
    rows[3] = ChannelDetailRow{"KI-Kanal", "bereit", "startet mit der Übertragung", palette::kFaint, palette::kText};
  } else if (values.last_text_age) {
    rows[3] = ChannelDetailRow{"KI-Kanal", "liefert Text", "Übersetzung kommt an", palette::kSuccess, palette::kText};
  } else {
    rows[3] = ChannelDetailRow{"KI-Kanal", "wartet", "noch keine Übersetzung", palette::kWarning, palette::kText};
  }
  return rows;
}

void channel_detail_rows(const ChannelDetailValues& values) {
  for (const ChannelDetailRow& row : channel_detail_row_texts(values)) {
    ui::channel_info_row(row.title, row.detail, row.value, row.value_colour, row.dot);
  }
}

void channel_state_pill(bool live) {
  status_pill(live ? "Live" : "Bereit", live ? palette::kSuccess : palette::kMuted,
              live ? palette::kSuccessFill : palette::kDarkFill);
}

}  // namespace quarn::app
