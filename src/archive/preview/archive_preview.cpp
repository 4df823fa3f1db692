/*
 * Answers archive actions with made-up sample data written straight into a RuntimeSnapshot,
 * without requests or sound. The entry point is archive_demo_state, which picks a helper by the
 * kind of action and ends by storing a success or failure marker for the request. The steps build
 * on each other: listing creates the broadcasts, opening one of them builds its detail, and
 * playing a track or loading text works only on the detail that is open. Lists and details are
 * published as shared constant objects, so a change is made on a copy that then replaces the old
 * one.
 */
#include "quarn/app/archive/archive_preview.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "quarn/protocol/archive_detail.hpp"

namespace quarn::app::archive {

namespace {

using protocol::Event;
using protocol::RecordingKind;

constexpr std::int64_t kDay = 86'400;
// Matches the 4,020 s length given to sample broadcasts below. Spread over the 2,010 segments of
// the sample input track it makes 96,000 samples, or 2 s, for each.
constexpr std::int64_t kSampleLength = 192'960'000;  // 67 minutes at 48 kHz

// A fixed id whose 16 bytes are the big-endian number n.
core::Uuid numbered_id(std::uint64_t n) {
  std::array<std::uint8_t, 16> bytes{};
  // The lowest byte goes to the last place and the first eight bytes stay zero: 0x0191 puts 0x01
  // in byte 14 and 0x91 in byte 15. The same number gives the same id each time, so an id from the
  // list can be found again later.
  for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>((n >> (8 * i)) & 0xFFU);
  return core::Uuid(bytes);
}

// Negative seconds move the time back; the nanoseconds are kept as they are.
core::Timestamp plus(const core::Timestamp& t, std::int64_t seconds) { return core::Timestamp{t.seconds + seconds, t.nanos}; }

std::string_view greeting(std::string_view language) {
  if (language == "ru") return "Добро пожаловать на богослужение.";
  if (language == "en") return "Welcome to the service.";
  if (language == "uk") return "Ласкаво просимо на богослужіння.";
  if (language == "pl") return "Witamy na nabożeństwie.";
  // German also serves every language not named above.
  return "Herzlich willkommen zum Gottesdienst.";
}

// Creates the view on first use, so callers need no test for it. The reference points into the
// snapshot and lasts only as long as its archive_view is neither reset nor replaced.
ArchiveView& view_of(RuntimeSnapshot& preview) {
  if (!preview.archive_view) preview.archive_view.emplace();
  return *preview.archive_view;
}

// Each sample starts as a copy of the model event and so keeps its configuration; sources and
// channels in the detail pages come from there. Only the fields set in the loop differ.
std::vector<Event> sample_broadcasts(const Event& model, const core::Timestamp& now) {
  struct Row {
    std::uint16_t id;
    std::string_view title;
    protocol::EventStatus status;
    std::int64_t started;  // seconds before now
    std::optional<std::int64_t> length;
    std::optional<std::int64_t> expires;  // seconds after now
    bool gaps;
  };
  // The rows cover four cases: a complete archive, one with gaps, one still being finalized with
  // neither end nor expiry, and one that expired a day ago, given by a negative expiry offset.
  const std::array rows = {
      Row{0x0191, "Sonntagsgottesdienst · Beispieldaten", protocol::EventStatus::Archived, kDay, 4020, 29 * kDay,
          false},
      Row{0x0192, "Bibelstunde · Beispieldaten", protocol::EventStatus::Archived, 3 * kDay, 2700, 29 * kDay, true},
      Row{0x0193, "Abschluss läuft · Beispieldaten", protocol::EventStatus::Finalizing, kDay, std::nullopt,
          std::nullopt, false},
      Row{0x0194, "Ältere Übertragung · Beispieldaten", protocol::EventStatus::Archived, kDay, 4020,
          -kDay, false},
  };
  std::vector<Event> out;
  for (const Row& row : rows) {
    Event e = model;
    e.id = numbered_id(row.id);
    e.title = std::string(row.title);
    e.status = row.status;
    e.started_at = plus(now, -row.started);
    // The copied model may carry an end request of its own, which would not fit the sample's
    // times.
    e.end_requested_at.reset();
    // The end counts from the start, not from now: the first row started 86,400 s ago, lasted
    // 4,020 s and so ended 82,380 s ago.
    e.ended_at = row.length ? std::optional(plus(*e.started_at, *row.length)) : std::nullopt;
    e.expires_at = row.expires ? std::optional(plus(now, *row.expires)) : std::nullopt;
    e.archive_with_gaps = row.gaps;
    out.push_back(std::move(e));
  }
  return out;
}

// Builds the detail from the broadcast's own sources and channels, so that the ids in its
// recordings lead back to entries in the configuration. track_language depends on these links.
protocol::ArchiveDetail sample_detail(const Event& broadcast) {
  protocol::ArchiveDetail detail;
  detail.broadcast = broadcast;
  detail.media = protocol::MediaAvailability{1, true, true, true, true, true};
  protocol::InputRecordings inputs;
  // Without a source there is nothing to link a track to; the input section is then present but
  // has no tracks.
  if (!broadcast.config.sources.empty()) {
    protocol::InputRecording track;
    track.id = numbered_id(0x01f5);
    track.source_id = broadcast.config.sources.front().id;
    track.channels = 2;
    track.segment_count = 2010;
    track.recorded_samples = kSampleLength;
    track.first_sample = 0;
    track.last_sample = kSampleLength;
    track.accepted_end_sample = kSampleLength;
    inputs.tracks.push_back(track);
  }
  inputs.health = protocol::RecordingHealth{201'000, 2010, 0, 0};
  detail.inputs = std::move(inputs);
  const core::Timestamp started = broadcast.started_at.value_or(core::Timestamp{});
  // At most the first three channels get an output track. An unset gap flag counts as no gaps.
  detail.outputs = collect_archive_entries(broadcast.config.channels, 3, 0, started, broadcast.ended_at,
                                           broadcast.archive_with_gaps == true);
  std::vector<protocol::TextRecording> texts;
  // The sample text is a translation from German to Russian, so it is added only if there is a
  // source and a Russian channel.
  const auto russian = std::find_if(broadcast.config.channels.begin(), broadcast.config.channels.end(),
                                    [](const auto& c) { return c.language == "ru"; });
  if (!broadcast.config.sources.empty() && russian != broadcast.config.channels.end()) {
    protocol::TextRecording text;
    text.id = numbered_id(0x0259);
    text.source_id = broadcast.config.sources.front().id;
    text.channel_id = russian->id;
    text.source_language = "de";
    text.target_language = "ru";
    text.stream_created_at = started;
    text.created_at = started;
    text.closed_at = broadcast.ended_at;
    text.original_chunks = 146;
    text.translation_chunks = 146;
    texts.push_back(text);
  }
  // The list is stored even when it is empty, which says that there are no texts rather than that
  // they were not loaded.
  detail.texts = std::move(texts);
  detail.texts_more = false;
  return detail;
}

// Gives the open detail only if it belongs to the requested broadcast, otherwise null. The pointer
// is borrowed from the snapshot and must not be used once the view's detail has been replaced.
const protocol::ArchiveDetail* open_page(const RuntimeSnapshot& preview, const core::Uuid& broadcast_id) {
  if (!preview.archive_view || !preview.archive_view->detail) return nullptr;
  const auto* detail = preview.archive_view->detail.get();
  return detail->broadcast.id == broadcast_id ? detail : nullptr;
}

// Finds the language in two steps: from the track id to its recording, then from the recording's
// channel or source id to the configuration. An output track takes the channel's language, an
// input track the source's. If a link is missing, or no detail is given, the answer is "de".
std::string track_language(const protocol::ArchiveDetail* detail, const ArchiveTrack& track) {
  if (!detail) return "de";
  const auto& config = detail->broadcast.config;
  // Two layers are tested: whether the section is there at all, and whether it holds a value
  // rather than an error.
  if (track.kind == RecordingKind::Output && detail->outputs && detail->outputs->has_value()) {
    for (const auto& recording : **detail->outputs) {
      if (recording.id != track.track_id) continue;
      for (const auto& channel : config.channels) {
        if (channel.id == recording.channel_id) return channel.language;
      }
    }
  }
  if (track.kind == RecordingKind::Input && detail->inputs && detail->inputs->has_value()) {
    for (const auto& recording : (*detail->inputs)->tracks) {
      if (recording.id != track.track_id) continue;
      for (const auto& source : config.sources) {
        if (source.id == recording.source_id) return source.language;
      }
    }
  }
  return "de";
}

bool play(RuntimeSnapshot& preview, const archive_action::Play& action) {
  const protocol::ArchiveDetail* detail = open_page(preview, action.broadcast_id);
  // The number is checked before it is cast, so that only 0 and 1 become a RecordingKind.
  if (!detail || action.kind > 1) return false;
  const auto kind = static_cast<RecordingKind>(action.kind);
  auto info = protocol::recording_track_info(*detail, kind, action.track_id);
  if (!info) return false;
  // The new player is filled completely before it replaces the old one, so a refused request
  // leaves the current player as it was. It starts paused at the track's first sample.
  ArchivePlayerStatus player;
  player.label = info->label;
  player.start_sample = info->first;
  player.end_sample = info->end;
  player.position = info->first;
  player.broadcast_id = action.broadcast_id;
  player.track = ArchiveTrack{kind, action.track_id};
  player.paused = true;
  player.phase = PlayerPhase::preview;
  view_of(preview).player = std::move(player);
  return true;
}

// A command without a player does nothing. Otherwise the command changes the player first, and the
// caption is then rebuilt for the resulting position, so a seek also moves the caption.
void control(RuntimeSnapshot& preview, const PlayerCommand& command) {
  auto& player = view_of(preview).player;
  if (!player) return;
  if (std::holds_alternative<player_command::Pause>(command)) player->paused = true;
  if (std::holds_alternative<player_command::Resume>(command)) player->paused = false;
  if (const auto* seek = std::get_if<player_command::Seek>(&command)) {
    // The position is unsigned and is capped before the cast, as a larger value would turn
    // negative and jump to the start.
    const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(seek->position, INT64_MAX));
    // The last valid position is end - 1, so a seek past a track of 192,960,000 samples lands on
    // 192,959,999. The inner max keeps the upper bound from falling below the lower one on an
    // empty track, which clamp does not allow.
    player->position = std::clamp(wanted, player->start_sample, std::max(player->start_sample, player->end_sample - 1));
  }
  if (std::holds_alternative<player_command::Stop>(command)) {
    // The player is gone after this, so the function must return before the caption code uses it.
    player.reset();
    return;
  }
  if (const auto* caption = std::get_if<player_command::Caption>(&command)) {
    player->captions.enabled = caption->choice != 0;
    // Dropping the frame here makes switching captions off take effect, since the return below
    // skips the rebuild.
    player->captions.frame.reset();
  }
  if (!player->captions.enabled) return;
  // If another broadcast was opened since playback began, open_page gives null and the caption
  // falls back to German.
  const std::string language = track_language(open_page(preview, player->broadcast_id), player->track);
  protocol::CaptionCue cue;
  cue.start_sample = player->position;
  // The cue lasts one second, 48,000 samples, but never runs past the end of the track.
  cue.end_sample = std::min(player->end_sample, player->position + 48'000);
  cue.text = fmt::format("{} · Beispieltext ohne Audioausgabe", greeting(language));
  cue.language = language;
  cue.kind = player->track.kind == RecordingKind::Input ? "original" : "translation";
  cue.complete = true;
  player->captions.frame =
      std::make_shared<const protocol::CaptionFrame>(protocol::CaptionFrame{cue.start_sample, cue.end_sample, {cue}});
}

bool text_chunks(RuntimeSnapshot& preview, const archive_action::LoadTextChunks& action) {
  const protocol::ArchiveDetail* detail = open_page(preview, action.broadcast_id);
  if (!detail || !detail->texts || !detail->texts->has_value()) return false;
  const auto& texts = **detail->texts;
  const auto text = std::find_if(texts.begin(), texts.end(),
                                 [&](const protocol::TextRecording& t) { return t.id == action.text_recording_id; });
  if (text == texts.end()) return false;
  // The published detail is constant and others may share it, so the page is added to a copy.
  // detail and text point into the old object, so they may be used only until the view's detail is
  // replaced at the end.
  protocol::ArchiveDetail changed = *detail;
  protocol::ArchiveChunks page;
  page.after = action.after;
  page.text_recording_id = action.text_recording_id;
  // The page continues after the last ordinal the caller has: without one it holds 0 and 1, after
  // 1 it holds 2 and 3.
  const std::int64_t first = action.after ? *action.after + 1 : 0;
  protocol::ConfirmedText original;
  original.ordinal = first;
  original.kind = "original";
  original.language = "de";
  original.text = "Willkommen zu unserer Gestaltungsvorschau. Dieser Text ist ein Beispiel.";
  original.source_id = text->source_id;
  original.channel_id = text->channel_id;
  // Copying the original carries over the source and channel ids, so that both items belong to the
  // same text recording.
  protocol::ConfirmedText translation = original;
  translation.ordinal = first + 1;
  translation.kind = "translation";
  translation.language = "ru";
  translation.text = "Добро пожаловать. Этот текст приведён только для демонстрации.";
  page.items = {original, translation};
  changed.chunks = std::move(page);
  view_of(preview).detail = std::make_shared<const protocol::ArchiveDetail>(std::move(changed));
  return true;
}

}  // namespace

std::vector<protocol::OutputRecording> collect_archive_entries(std::span<const event_config::ListenerChannel> channels,
                                                              std::size_t count, std::size_t first,
                                                              const core::Timestamp& started_at,
                                                              std::optional<core::Timestamp> ended_at, bool gaps) {
  std::vector<protocol::OutputRecording> out;
  // Takes up to count channels starting at first and stops early when the channels run out; a
  // start past the end gives an empty list.
  for (std::size_t i = 0; i < count && first + i < channels.size(); ++i) {
    protocol::OutputRecording recording;
    // Ids count from 510 by place in the result, not by channel index, so calls with a different
    // first repeat the same ids. For the three tracks of sample_detail they are 510 to 512, clear
    // of the input track's 501.
    recording.id = numbered_id(510 + i);
    recording.channel_id = channels[first + i].id;
    recording.event_started_at = started_at;
    recording.channels = 1;
    recording.accepted_frames = 201'000;
    recording.stored_segments = 2008;
    recording.dropped_frames = gaps ? 12 : 0;
    recording.failed_segments = 0;
    recording.closed_at = ended_at;
    recording.recorded_samples = kSampleLength;
    recording.first_sample = 0;
    recording.last_sample = kSampleLength;
    out.push_back(recording);
  }
  return out;
}

void archive_demo_state(RuntimeSnapshot& preview, const command::Archive& request, const core::Timestamp& now) {
  bool ok = true;
  const ArchiveAction& action = request.action;
  if (std::holds_alternative<archive_action::ListBroadcasts>(action)) {
    ArchiveView& view = view_of(preview);
    const Event model = preview.broadcast.value_or(Event{});
    view.broadcasts = std::make_shared<const std::vector<Event>>(sample_broadcasts(model, now));
    view.space_id = request.event_space_id;
    // A new list closes whatever was open, so no detail, player or save state from an earlier list
    // remains beside it.
    view.detail.reset();
    view.open_broadcast_id.reset();
    view.player.reset();
    preview.archive_save.reset();
  } else if (const auto* open = std::get_if<archive_action::OpenBroadcast>(&action)) {
    ArchiveView& view = view_of(preview);
    // Counts as failed until the id is found. Without an earlier listing there is nothing to
    // search, and an unknown id leaves the page that is open in place.
    ok = false;
    if (view.broadcasts) {
      for (const Event& broadcast : *view.broadcasts) {
        if (broadcast.id != open->broadcast_id) continue;
        view.detail = std::make_shared<const protocol::ArchiveDetail>(sample_detail(broadcast));
        view.open_broadcast_id = broadcast.id;
        ok = true;
      }
    }
  } else if (std::holds_alternative<archive_action::NextTextRecordings>(action)) {
    // sample_detail marks the text list as complete, so there is no further page to give.
    ok = false;
  } else if (const auto* chunks = std::get_if<archive_action::LoadTextChunks>(&action)) {
    ok = text_chunks(preview, *chunks);
  } else if (std::holds_alternative<archive_action::Save>(action)) {
    ArchiveSaveView save;
    save.phase = ArchiveSavePhase::design_preview;
    preview.archive_save = save;
    // Nothing is saved: the view shows the design_preview phase and the request is still answered
    // as failed.
    ok = false;
  } else if (const auto* play_action = std::get_if<archive_action::Play>(&action)) {
    ok = play(preview, *play_action);
  } else if (const auto* steer = std::get_if<archive_action::ControlPlayback>(&action)) {
    // control returns no result, so this action counts as succeeded even when there is no player.
    control(preview, steer->command);
  }
  preview.archive_result = ok ? ResultMarker::succeeded(request.request_id) : ResultMarker::failed(request.request_id);
}

}  // namespace quarn::app::archive
