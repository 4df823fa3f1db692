/*
 * Fills the design preview with made-up data for one channel's monitor, once with running texts
 * and once with a failed output. Both functions start from preview_sending, select the channel and
 * then change the app's snapshot in place. Where the snapshot, its configuration or the channel is
 * absent they stop early, with the selection already changed.
 */
#include "quarn/app/live_channels/monitor_previews.hpp"

#include <chrono>
#include <memory>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/preview_pages.hpp"
#include "quarn/app/app/preview_snapshot.hpp"

namespace quarn::app {

namespace {

constexpr std::size_t kShownChannel = 2;

const event_config::ListenerChannel* shown_channel(const RuntimeSnapshot& preview) {
  // Index 2 needs at least three channels; with two, the size test holds and the caller gets null.
  // The pointer refers into the configuration and must not outlive it.
  if (!preview.config_in_use || preview.config_in_use->channels.size() <= kShownChannel) return nullptr;
  return &preview.config_in_use->channels[kShownChannel];
}

}  // namespace

void preview_monitor_detail(ControlRoomApp& app) {
  preview_sending(app);
  app.selected_channel = kShownChannel;
  if (!app.preview) return;
  RuntimeSnapshot& preview = *app.preview;
  const event_config::ListenerChannel* channel = shown_channel(preview);
  if (channel == nullptr || !preview.broadcast) return;
  auto page = std::make_shared<protocol::MonitorTexts>();
  page->broadcast_id = preview.broadcast->id;
  page->channel_id = channel->id;
  page->available = true;
  page->items = demo_monitor_texts(demo_sentence_pairs(), std::chrono::system_clock::now());
  preview.monitor_texts.insert_or_assign(channel->id, std::move(page));
}

void preview_monitor_output_error(ControlRoomApp& app) {
  preview_sending(app);
  app.selected_channel = kShownChannel;
  if (!app.preview) return;
  RuntimeSnapshot& preview = *app.preview;
  const protocol::Target output{"synthetic", "TEST output", 48000, 2, "f32", 0};
  preview.output_devices = {audio_output::OutputDevice{"TEST · Mischpult", {output}}};
  const event_config::ListenerChannel* channel = shown_channel(preview);
  // The device list is already replaced here, so an absent channel leaves the output on offer but
  // adds no route.
  if (channel == nullptr) return;
  RouteState route;
  route.target = output;
  route.enabled = true;
  route.status_text = "Fehler";
  // The failure itself, so the page shows the message under the status line.
  route.error = core::ErrorKind::AudioDevice;
  preview.routes.insert_or_assign(channel->id, std::move(route));
  // The operator worked with this output, so its section is open.
  app.monitor_output.changed_channels.push_back(channel->id);
}

}  // namespace quarn::app
