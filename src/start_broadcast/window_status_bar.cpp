/*
 * Builds the status bar of the window from a runtime snapshot and draws it. window_status_bar
 * first advances the send rate sampler, then status_bar_model turns snapshot and sampler into
 * plain items, pills and a note. The result of the connection test is worked out once by
 * line_figures and shared by the send rate and the server item. It counts only as long as its plan
 * equals the one the present selections give.
 */
#include "quarn/app/start_broadcast/window_status_bar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/start_broadcast/send_rate_estimator.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

namespace {

using ui::StatusItem;
using ui::StatusTone;

constexpr double kMebibyte = 1'048'576.0;

// Converts by number, so the enumerators of LineVerdict must match those of StatusTone in value;
// reordering either one changes the colours.
StatusTone tone_of(LineVerdict verdict) { return static_cast<StatusTone>(static_cast<std::uint8_t>(verdict)); }

// Warning and error verdicts colour the send rate; otherwise `otherwise`.
StatusTone rate_tone(const std::optional<LineFigures>& line, StatusTone otherwise) {
  if (line && (line->verdict == LineVerdict::Tight || line->verdict == LineVerdict::TooLow)) return tone_of(line->verdict);
  return otherwise;
}

bool sending(const RuntimeSnapshot& s) { return s.stream_status.summary && s.stream_status.summary->state == "sending"; }

// Shows the state of the sender with the amount sent: 1,572,864 bytes read "1.5 MiB". A state not
// named here is shown as stopped.
StatusItem sender_item(const RuntimeSnapshot& s) {
  const auto& entry = s.stream_status.summary;
  if (!entry) return {"Kein lokaler Sender", "", StatusTone::Neutral};
  std::string detail = fmt::format("{:.1f} MiB", static_cast<double>(entry->bytes_sent) / kMebibyte);
  const std::string& state = entry->state;
  if (state == "sending") return {"Überträgt", std::move(detail), StatusTone::Ok};
  if (state == "preview") return {"Signalprüfung", std::move(detail), StatusTone::Warning};
  if (state == "connecting") return {"Verbindet …", std::move(detail), StatusTone::Warning};
  if (state == "failed") return {"Fehler", std::move(detail), StatusTone::Error};
  return {"Gestoppt", std::move(detail), StatusTone::Neutral};
}

// The measured line stays visible as detail even when nothing is being sent. While sending without
// a rate yet, as after the first sample, the item says that it is being determined.
StatusItem rate_item(const RuntimeSnapshot& s, const SendRateSampler& rate, const std::optional<LineFigures>& line) {
  std::string detail = line ? line->text : std::string();
  if (!sending(s)) return {"Senderate –", std::move(detail), StatusTone::Neutral};
  if (!rate.rate) return {"Senderate wird ermittelt", std::move(detail), rate_tone(line, StatusTone::Warning)};
  // The largest 64-bit integer has no exact double and becomes 2^64. Converting that or more to
  // the integer type would be undefined, hence the comparison with >= before the cast.
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  const double rounded = std::round(std::max(*rate.rate, 0.0));
  const std::uint64_t bits = rounded >= kMax ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(rounded);
  return {format_bitrate(bits), std::move(detail), rate_tone(line, StatusTone::Ok)};
}

StatusItem input_item(const RuntimeSnapshot& s) {
  const auto& entry = s.stream_status.summary;
  if (!entry || !entry->capture) return {"Eingang", "keine Messwerte", StatusTone::Neutral};
  // Goes by the counter alone, so the warning stays for as long as the snapshot reports a count
  // above zero.
  if (entry->capture->dropped_frames > 0) {
    return {"Eingang", fmt::format("{} verworfen", entry->capture->dropped_frames), StatusTone::Warning};
  }
  return {"Eingang stabil", "", StatusTone::Ok};
}

// The returned view points into the snapshot's configuration and must not outlive it. A channel
// missing there, or a missing configuration, gives a question mark.
std::string_view channel_label(const RuntimeSnapshot& s, const Uuid& id) {
  if (s.config_in_use) {
    for (const auto& channel : s.config_in_use->channels) {
      if (channel.id == id) return channel.label;
    }
  }
  return "?";
}

StatusItem listeners_item(const RuntimeSnapshot& s) {
  const bool on_air = s.broadcast && (s.broadcast->status == protocol::EventStatus::Live ||
                                      s.broadcast->status == protocol::EventStatus::Interrupted);
  // Figures left in the snapshot are not shown once the broadcast is neither live nor interrupted.
  if (!on_air || !s.listeners) return {"Zuhörer –", "", StatusTone::Neutral};
  // The total is the reported figure, not the sum of the channels, and the detail leaves out
  // channels with no listeners.
  const std::uint32_t total = s.listeners->listeners;
  std::string detail;
  for (const protocol::ChannelListeners& channel : s.listeners->channels) {
    if (channel.listeners == 0) continue;
    if (!detail.empty()) detail += " · ";
    detail += fmt::format("{} {}", channel_label(s, channel.channel_id), channel.listeners);
  }
  return {total == 1 ? std::string("1 Zuhörer") : fmt::format("{} Zuhörer", total), std::move(detail),
          StatusTone::Ok};
}

// Makes a pill for each channel with a translation route. It turns to "Text" only if an entry
// exists, its pointer is set and it has items; otherwise the channel counts as waiting.
std::vector<ui::StatusPill> ai_pills(const RuntimeSnapshot& s) {
  std::vector<ui::StatusPill> pills;
  if (!s.config_in_use) return pills;
  for (const auto& channel : s.config_in_use->channels) {
    if (!std::holds_alternative<event_config::TranslationRoute>(channel.route)) continue;
    const auto texts = s.monitor_texts.find(channel.id);
    const bool has_text = texts != s.monitor_texts.end() && texts->second && !texts->second->items.empty();
    pills.push_back(has_text ? ui::StatusPill{fmt::format("{}  Text", channel.label), StatusTone::Ok}
                             : ui::StatusPill{fmt::format("{}  wartet", channel.label), StatusTone::Warning});
  }
  return pills;
}

std::string outputs_note(const RuntimeSnapshot& s, bool any_pill) {
  const auto playing = std::count_if(s.routes.begin(), s.routes.end(), [](const auto& r) { return r.second.playing; });
  if (playing == 1) return "1 Ausgang";
  if (playing > 1) return fmt::format("{} Ausgänge", playing);
  // With pills present the note stays empty, so the bar never claims that there are no AI channels
  // beside them.
  return any_pill ? std::string() : std::string("keine KI-Kanäle");
}

// The order of the checks matters: valid figures come first, then a running test, then no error,
// and only then the kind of error.
StatusItem server_item(const RuntimeSnapshot& s, const std::optional<LineFigures>& line) {
  const ConnectionTestStatus& test = s.connection_test;
  if (line) return {"Server", fmt::format("{:.0f} ms", line->rtt_ms), StatusTone::Ok};
  if (test.running) return {"Server", "wird geprüft", StatusTone::Warning};
  if (!test.error) return {"Server", "nicht geprüft", StatusTone::Neutral};
  const auto current = start_plan(s, s.selections);
  // An error is spelled out only if it came from a test of the present plan. After a change of
  // selections it says nothing about the new plan, so the text points to the next measurement.
  if (current && test.plan && *test.plan == *current) {
    if (*test.error == core::ErrorKind::ServerUpdateRequired) {
      return {"Server", "Server bietet keine Verbindungsprüfung an", StatusTone::Error};
    }
    return {"Server", std::string(core::error_kind_message(*test.error)), StatusTone::Error};
  }
  return {"Server", "Wird vor der Signalprüfung automatisch gemessen", StatusTone::Error};
}

}  // namespace

// Gives the figures of a finished test, or none if it is running, was cancelled, failed or has no
// result.
std::optional<LineFigures> line_figures(const RuntimeSnapshot& s) {
  const ConnectionTestStatus& test = s.connection_test;
  if (!test.plan || test.running || test.cancelled || test.error || !test.result) return std::nullopt;
  const auto current = start_plan(s, s.selections);
  // Another choice of inputs can need another rate, so a result for a different plan is not
  // reused.
  if (!current || *current != *test.plan) return std::nullopt;
  LineFigures figures;
  figures.required = required_send_rate(*test.plan);
  figures.verdict = line_verdict(test.result->upload.bits_per_second, figures.required);
  const std::string rate = format_bitrate(test.result->upload.bits_per_second, test.result->upload.complete);
  switch (figures.verdict) {
    case LineVerdict::Tight: figures.text = fmt::format("Leitung {} · knapp", rate); break;
    case LineVerdict::TooLow: figures.text = fmt::format("Leitung {} · zu niedrig", rate); break;
    default: figures.text = fmt::format("Leitung {}", rate); break;
  }
  figures.rtt_ms = test.result->rtt_mean_ms;
  return figures;
}

ui::StatusBar status_bar_model(const RuntimeSnapshot& s, const SendRateSampler& send_rate) {
  const std::optional<LineFigures> line = line_figures(s);
  ui::StatusBar bar;
  bar.items = {sender_item(s), rate_item(s, send_rate, line), input_item(s), listeners_item(s)};
  bar.pill_label = "KI";
  bar.pills = ai_pills(s);
  bar.note = outputs_note(s, !bar.pills.empty());
  bar.trailing = server_item(s, line);
  return bar;
}

void window_status_bar(ControlRoomApp& app, const ui::Rect& rect, const RuntimeSnapshot& snapshot) {
  // Runs before the model is built so that a sample taken now shows in the same frame. In preview
  // the sampler keeps the values it was given.
  if (!app.preview) advance_send_rate(app.send_rate, snapshot, app.now());
  ui::status_bar(status_bar_model(snapshot, app.send_rate), rect);
}

}  // namespace quarn::app
