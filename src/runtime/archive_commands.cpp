// The archive workspace's command: load the past broadcasts of the selected space, open
// one of them (media, recordings, first page of transcripts), page through its
// transcripts and their confirmed text, and start, cancel and steer the archive save
// and the archive player. The loading actions change nothing on the server; every
// answer is checked whole before any of it is kept, and a refused answer keeps the
// previous state.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "broadcast_actions.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/app/runtime/event_selection.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/protocol/archive_checks.hpp"
#include "quarn/protocol/archive_detail.hpp"
#include "quarn/sender_client/archive_api.hpp"
#include "quarn/sender_client/endpoint_catalogue.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::ArchiveDetail;
using protocol::Event;

namespace {

// A longer answer is refused whole as a Server error, not cut short; exactly this many still pass.
constexpr std::size_t kMaxArchiveBroadcasts = 20'000;
// Limits the transcripts held for one open broadcast, added up over all loaded pages.
constexpr std::size_t kMaxTranscripts = 4096;
constexpr std::uint32_t kTranscriptPage = 128;
// load_chunks also compares the answer's size with this value to tell whether more follows, so the
// request and that comparison must use the same constant.
constexpr std::uint32_t kChunkPage = 32;
// The broadcast list is read under a ceiling before it is parsed, like every other
// list answer: 20,000 broadcasts with their configurations fit well inside it.
constexpr std::size_t kBroadcastListBodyLimit = sender_client::kListAnswerLimit;

// What the loading actions work with: the client and the signed-in account's
// organisation.
struct LoadContext {
  sender_client::ApiClient client;
  core::Uuid organization_id;
};

// Gathers what the loading actions need into one owned value, so they do not read the account from
// the state again after a suspension. Without a signed-in account it fails with Unauthorized.
std::expected<LoadContext, ErrorKind> load_context(const RuntimeState& state) {
  auto client = clone_event_context(state);
  if (!client) return std::unexpected(client.error());
  if (!state.snapshot.account) return std::unexpected(ErrorKind::Unauthorized);
  return LoadContext{std::move(*client), state.snapshot.account->organization_id};
}

// The command's session and space are the ones the runtime works on now.
StepResult check_request_scope(const RuntimeState& state, const command::Archive& command) {
  // Both mismatches report AccountChanged. This compares local state only; the loading actions and
  // the save ask the server again before they keep or start anything.
  if (!scope_matches(state, command.scope)) return std::unexpected(ErrorKind::AccountChanged);
  const auto& selected = state.snapshot.selected_event_space_id;
  if (!selected || *selected != command.event_space_id) return std::unexpected(ErrorKind::AccountChanged);
  return {};
}

// Creates the view on first use, so it is for code about to write; open_detail is the reading side
// and creates nothing. The reference points into the snapshot held by the state.
ArchiveView& archive_view(RuntimeState& state) {
  if (!state.snapshot.archive_view) state.snapshot.archive_view.emplace();
  return *state.snapshot.archive_view;
}

// Null when no view exists or no broadcast is open. The pointer does not own the detail, so it
// must not be used after store_detail or a new list has replaced it.
const ArchiveDetail* open_detail(const RuntimeState& state) {
  if (!state.snapshot.archive_view) return nullptr;
  return state.snapshot.archive_view->detail.get();
}

// Swaps in a whole new detail and keeps the open id in step with it. The stored object is const
// because snapshots share it; a change means copying it, editing the copy and storing that.
void store_detail(RuntimeState& state, ArchiveDetail detail) {
  ArchiveView& view = archive_view(state);
  // The id is read before the next line moves the detail away.
  view.open_broadcast_id = detail.broadcast.id;
  view.detail = std::make_shared<const ArchiveDetail>(std::move(detail));
}

// The space as the server has it now, of the account's organisation.
asio::awaitable<StepResult> check_space(const LoadContext& context, const core::Uuid& space_id) {
  auto space = co_await sender_client::get_event_space(context.client, space_id);
  if (!space) co_return std::unexpected(space.error());
  if (space->id != space_id || space->organization_id != context.organization_id) {
    co_return std::unexpected(ErrorKind::AccountChanged);
  }
  co_return StepResult{};
}

// Latest start first; equal starts by id, the greater id first.
bool archive_order(const Event& a, const Event& b) {
  // Both start times are dereferenced unchecked, so list_broadcasts must drop broadcasts without a
  // start before it sorts.
  if (*a.started_at != *b.started_at) return *a.started_at > *b.started_at;
  return a.id > b.id;
}

asio::awaitable<std::expected<std::vector<Event>, ErrorKind>> fetch_broadcast_list(const LoadContext& context,
                                                                                   const core::Uuid& space_id) {
  const auto request = sender_client::endpoint_request(sender_client::endpoints::kBroadcasts, {space_id});
  if (!request) co_return std::unexpected(ErrorKind::Invalid);
  auto answer = co_await context.client.send_authorized(*request);
  if (!answer) co_return std::unexpected(answer.error());
  // The status is judged before the body is read, so an error answer keeps its own error kind and
  // does not end up as a parse failure reported as Server.
  if (auto kind = sender_client::error_for_status(answer->http.status())) co_return std::unexpected(*kind);
  auto body = co_await sender_client::read_body_limited(*answer, kBroadcastListBodyLimit);
  if (!body) co_return std::unexpected(ErrorKind::Server);
  auto events = core::json::read<std::vector<Event>>(*body);
  if (!events) co_return std::unexpected(ErrorKind::Server);
  co_return std::move(*events);
}

asio::awaitable<StepResult> list_broadcasts(RuntimeState& state, const command::Archive& command,
                                            const LoadContext& context) {
  const core::Uuid space_id = command.event_space_id;
  auto space = co_await check_space(context, space_id);
  if (!space) co_return space;

  auto listed = co_await fetch_broadcast_list(context, space_id);
  if (!listed) co_return std::unexpected(listed.error());
  std::vector<Event>& events = *listed;
  if (events.size() > kMaxArchiveBroadcasts) co_return std::unexpected(ErrorKind::Server);
  std::unordered_set<core::Uuid, UuidHash> seen;
  seen.reserve(events.size());
  for (const Event& event : events) {
    // One foreign or nil entry refuses the whole list, even if it is an unstarted broadcast that
    // would be dropped below.
    if (event.id.is_nil() || event.organization_id != context.organization_id) {
      co_return std::unexpected(ErrorKind::Server);
    }
    // Insert reports false for an id already seen. Broadcasts are opened by id, so two entries
    // sharing one could not be told apart.
    if (!seen.insert(event.id).second) co_return std::unexpected(ErrorKind::Server);
  }

  // Must come before the sort, whose comparison reads started_at without checking it.
  std::erase_if(events, [](const Event& event) { return !event.started_at.has_value(); });
  std::sort(events.begin(), events.end(), archive_order);

  // Nothing below can be refused any more, so an earlier failure has left the old list and the
  // open broadcast untouched. A new list closes the open broadcast: detail and open id are cleared
  // together.
  ArchiveView& view = archive_view(state);
  view.broadcasts = std::make_shared<const std::vector<Event>>(std::move(events));
  view.detail.reset();
  view.open_broadcast_id.reset();
  view.space_id = space_id;
  co_return StepResult{};
}

// Only the space and broadcast checks fail the action. Once they pass, an error in the media,
// recordings or transcripts is stored in that part of the detail, so the broadcast still opens
// with whatever did load.
asio::awaitable<StepResult> open_broadcast(RuntimeState& state, const command::Archive& command,
                                           const archive_action::OpenBroadcast& action, const LoadContext& context) {
  const core::Uuid space_id = command.event_space_id;
  const core::Uuid broadcast_id = action.broadcast_id;
  auto space = co_await check_space(context, space_id);
  if (!space) co_return space;

  auto broadcast = co_await sender_client::get_broadcast(context.client, space_id, broadcast_id);
  if (!broadcast) co_return std::unexpected(broadcast.error());
  if (broadcast->organization_id != context.organization_id) co_return std::unexpected(ErrorKind::AccountChanged);

  ArchiveDetail detail;
  detail.broadcast = std::move(*broadcast);

  // An expired or unfinished archive opens with nothing loaded; the page says why.
  if (protocol::archive_is_available(detail.broadcast)) {
    auto media = co_await sender_client::get_archive_media(context.client, broadcast_id);
    // Stored with its error, if it has one; the transcript step below and play both look at this
    // result.
    detail.media = std::move(media);

    auto recordings = co_await sender_client::list_event_recordings(context.client, broadcast_id);
    if (recordings.input) {
      // Inputs and outputs are checked separately, so a refused input list becomes an error in its
      // own field and leaves the outputs usable.
      auto checked = protocol::validate_input_recordings(*recordings.input);
      if (checked) {
        detail.inputs = std::move(recordings.input);
      } else {
        detail.inputs = std::unexpected(checked.error());
      }
    } else {
      detail.inputs = std::unexpected(recordings.input.error());
    }
    if (recordings.output) {
      auto checked = protocol::validate_output_recordings(*recordings.output);
      if (checked) {
        detail.outputs = std::move(recordings.output);
      } else {
        detail.outputs = std::unexpected(checked.error());
      }
    } else {
      detail.outputs = std::unexpected(recordings.output.error());
    }

    // Transcripts are requested only if the media answer succeeded and reports confirmed text. The
    // optional was filled above, so has_value here asks whether it holds an answer or an error.
    if (detail.media->has_value() && (*detail.media)->confirmed_text) {
      const std::optional<core::Uuid> no_cursor;
      auto page = co_await sender_client::list_text_recordings(context.client, broadcast_id, kTranscriptPage,
                                                               no_cursor);
      if (page) {
        // Nothing precedes the first page, so its check starts with an empty cursor; next_texts
        // starts from the last loaded id instead.
        std::optional<core::Uuid> cursor;
        auto checked = protocol::validate_text_recordings(page->tracks, cursor);
        if (checked) {
          detail.texts_more = page->has_more;
          detail.texts = std::move(page->tracks);
        } else {
          detail.texts = std::unexpected(checked.error());
        }
      } else {
        detail.texts = std::unexpected(page.error());
      }
    } else {
      // An empty list means there is nothing to show, unlike the unset field of an unavailable
      // archive. next_texts refuses both.
      detail.texts = std::vector<protocol::TextRecording>{};
    }
  }

  // Set here too because opening a broadcast may be what creates the view, with no list loaded
  // before.
  archive_view(state).space_id = space_id;
  store_detail(state, std::move(detail));
  co_return StepResult{};
}

// The open page shows this broadcast; AccountChanged otherwise.
std::expected<const ArchiveDetail*, ErrorKind> detail_of(const RuntimeState& state, const core::Uuid& broadcast_id) {
  const ArchiveDetail* detail = open_detail(state);
  if (!detail || detail->broadcast.id != broadcast_id) return std::unexpected(ErrorKind::AccountChanged);
  return detail;
}

// Appends the page that follows the last loaded transcript. Cheap local checks come first, then
// the server is asked about the broadcast, then the page is fetched and checked; until
// store_detail at the end the open detail stays as it was.
asio::awaitable<StepResult> next_texts(RuntimeState& state, const command::Archive& command,
                                       const archive_action::NextTextRecordings& action, const LoadContext& context) {
  const core::Uuid broadcast_id = action.broadcast_id;
  auto found = detail_of(state, broadcast_id);
  if (!found) co_return std::unexpected(found.error());
  // Refers into the stored detail and is used again after the awaits below, so nothing may replace
  // that detail before the copy is made.
  const ArchiveDetail& detail = **found;
  // Two layers: the field is unset when the archive was unavailable, and holds an error when
  // loading the transcripts failed.
  if (!detail.texts || !detail.texts->has_value()) co_return std::unexpected(ErrorKind::Invalid);
  const std::vector<protocol::TextRecording>& loaded = **detail.texts;
  // The request must continue from the very last loaded transcript. With A, B and C loaded only C
  // is accepted; once D has been appended, a repeated request for C is Invalid, so no page is
  // added twice.
  if (!detail.texts_more || loaded.empty() || loaded.back().id != action.after_text_recording_id) {
    co_return std::unexpected(ErrorKind::Invalid);
  }

  const core::Uuid space_id = command.event_space_id;
  // The answer serves only as a go-ahead; the detail keeps the broadcast record it was opened
  // with.
  auto still = co_await load_archive_event(context.client, command.scope, space_id, broadcast_id);
  if (!still) co_return std::unexpected(still.error());

  const std::optional<core::Uuid> after = action.after_text_recording_id;
  auto page = co_await sender_client::list_text_recordings(context.client, broadcast_id, kTranscriptPage, after);
  if (!page) co_return std::unexpected(page.error());
  std::optional<core::Uuid> cursor = after;
  if (auto checked = protocol::validate_text_recordings(page->tracks, cursor); !checked) {
    co_return std::unexpected(checked.error());
  }

  // With 3,968 loaded, a page of 128 reaches 4,096 and passes; one more transcript would be
  // refused, leaving the loaded ones in place.
  if (loaded.size() + page->tracks.size() > kMaxTranscripts) co_return std::unexpected(ErrorKind::Server);

  // The handler runs alone, so the open page is still the one checked above; it is
  // replaced whole, as snapshot copies share it.
  ArchiveDetail changed = detail;
  // Unwraps the optional and then the expected; both were checked on the original before it was
  // copied.
  auto& texts = **changed.texts;
  texts.insert(texts.end(), std::make_move_iterator(page->tracks.begin()),
               std::make_move_iterator(page->tracks.end()));
  changed.texts_more = page->has_more;
  store_detail(state, std::move(changed));
  co_return StepResult{};
}

// Fetches one page of a transcript's confirmed text. Unlike next_texts it does not append: the new
// page replaces the one held before, even if that belonged to another transcript.
asio::awaitable<StepResult> load_chunks(RuntimeState& state, const command::Archive& command,
                                        const archive_action::LoadTextChunks& action, const LoadContext& context) {
  const core::Uuid broadcast_id = action.broadcast_id;
  auto found = detail_of(state, broadcast_id);
  if (!found) co_return std::unexpected(found.error());
  const ArchiveDetail& detail = **found;
  if (!detail.texts || !detail.texts->has_value()) co_return std::unexpected(ErrorKind::Invalid);
  const auto& loaded = **detail.texts;
  // Only a transcript already listed on the open page can be read, since its record is needed to
  // check the chunks that come back.
  auto transcript = std::find_if(loaded.begin(), loaded.end(), [&](const protocol::TextRecording& recording) {
    return recording.id == action.text_recording_id;
  });
  if (transcript == loaded.end()) co_return std::unexpected(ErrorKind::Invalid);
  const protocol::TextRecording recording = *transcript;

  const core::Uuid space_id = command.event_space_id;
  auto still = co_await load_archive_event(context.client, command.scope, space_id, broadcast_id);
  if (!still) co_return std::unexpected(still.error());

  const core::Uuid recording_id = action.text_recording_id;
  const std::optional<std::int64_t> after = action.after;
  auto chunks = co_await sender_client::get_text_chunks(context.client, broadcast_id, recording_id, after, kChunkPage);
  if (!chunks) co_return std::unexpected(chunks.error());
  if (auto checked = protocol::validate_text_chunks(recording, *chunks, after); !checked) {
    co_return std::unexpected(checked.error());
  }

  ArchiveDetail changed = detail;
  protocol::ArchiveChunks page;
  // Kept with the page so a reader of the detail knows which position it follows.
  page.after = after;
  // Must be read before the next line moves the chunks out. 32 chunks mean more may follow and 31
  // mean the end; a final page of exactly 32 also reports more.
  page.more = chunks->size() == kChunkPage;
  page.items = std::move(*chunks);
  page.text_recording_id = recording_id;
  changed.chunks = std::move(page);
  store_detail(state, std::move(changed));
  co_return StepResult{};
}

// Starts a background save and returns without waiting for it to finish. A failure at any step
// leaves the previous task and its progress in place.
asio::awaitable<StepResult> save(RuntimeState& state, const command::Archive& command,
                                 const archive_action::Save& action) {
  // A finished task stays in the state and does not block a new save; only a running one does.
  if (state.archive_save_task && state.archive_save_task->status().running) {
    co_return std::unexpected(ErrorKind::Conflict);
  }
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  const core::Uuid space_id = command.event_space_id;
  const core::Uuid broadcast_id = action.broadcast_id;
  auto still = co_await load_archive_event(*client, command.scope, space_id, broadcast_id);
  if (!still) co_return std::unexpected(still.error());

  // The start function can be unset, in which case saving is reported as unavailable instead of
  // calling an empty function.
  if (!state.services.start_archive_save) co_return std::unexpected(ErrorKind::RuntimeUnavailable);
  // The client is moved into the request here, so the broadcast check above has to be its last use
  // in this function.
  auto started = state.services.start_archive_save(ArchiveSaveRequest{
      std::move(*client), command.scope, space_id, broadcast_id, action, state.executor, state.blocking});
  if (!started) co_return std::unexpected(started.error());
  // Success can still carry a null task, which must be caught because its status is read right
  // after it is stored.
  if (!*started) co_return std::unexpected(ErrorKind::RuntimeUnavailable);
  // The previous save has ended; its status goes with it.
  state.archive_save_task = std::move(*started);
  // Publishes the new save's first progress at once, in place of the old figures.
  state.snapshot.archive_save = state.archive_save_task->status().progress;
  co_return StepResult{};
}

// Succeeds even when there is no save. It does not wait: the task stays stored, and save keeps
// answering Conflict until its status stops reporting it as running.
StepResult cancel_save(RuntimeState& state) {
  if (state.archive_save_task) state.archive_save_task->cancel();
  return {};
}

// Stops the old player, checks that the runtime is idle, finds the recording and an output, then
// starts the new player. Any failure after the first step leaves no player, with the old one's
// last status in the view.
asio::awaitable<StepResult> play(RuntimeState& state, const command::Archive& command,
                                 const archive_action::Play& action) {
  // The current player goes first, whatever comes of the new one, so two never run.
  std::unique_ptr<ArchivePlayer> previous = std::move(state.archive_player);
  state.archive_player.reset();
  if (previous) {
    // The status is taken after this wait, so the view shows how playback ended, and before the
    // player is destroyed.
    co_await await_player_task(*previous);
    archive_view(state).player = previous->status();
    previous.reset();
  }

  // Comes after the old player has left the state, so that player cannot be what makes the runtime
  // count as busy.
  if (auto idle = check_runtime_idle(state); !idle) co_return std::unexpected(idle.error());

  // Nothing suspends from here on, so this pointer and the media reference taken from it stay
  // valid until the player is started.
  const ArchiveDetail* detail = open_detail(state);
  if (!detail || detail->broadcast.id != action.broadcast_id) co_return std::unexpected(ErrorKind::NotFound);

  // The kind arrives as a plain byte and is checked before the cast. Output is taken as the
  // highest valid value, and the choice below treats whatever is not Input as Output, so a further
  // kind needs both places changed.
  if (action.kind > static_cast<std::uint8_t>(protocol::RecordingKind::Output)) {
    co_return std::unexpected(ErrorKind::Invalid);
  }
  const auto kind = static_cast<protocol::RecordingKind>(action.kind);
  // An unavailable archive has no media field and a failed load holds an error; neither can be
  // played.
  if (!detail->media || !detail->media->has_value()) co_return std::unexpected(ErrorKind::AudioUnavailable);
  const protocol::MediaAvailability& media = **detail->media;
  const bool offered = kind == protocol::RecordingKind::Input ? media.source_segments : media.output_segments;
  if (!offered) co_return std::unexpected(ErrorKind::AudioUnavailable);

  // The track must be found in the open detail; what is found there travels with the request.
  auto track = protocol::recording_track_info(*detail, kind, action.track_id);
  if (!track) co_return std::unexpected(ErrorKind::NotFound);

  const auto& system = state.output_router->system;
  if (!system) co_return std::unexpected(ErrorKind::AudioDevice);
  // The output is chosen anew for each playback, from the device list the snapshot holds at this
  // moment.
  auto target = audio_output::default_output_target(*system, state.snapshot.output_devices);
  if (!target) co_return std::unexpected(audio_output::to_error_kind(target.error()));

  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  if (!state.services.start_archive_playback) co_return std::unexpected(ErrorKind::RuntimeUnavailable);
  auto player = state.services.start_archive_playback(ArchivePlaybackRequest{
      std::move(*client), command.scope, command.event_space_id, action.broadcast_id, kind, action.track_id,
      std::move(*target), std::move(*track), system, state.executor});
  if (!player) co_return std::unexpected(player.error());
  // As in save, a null result counts as unavailable, because the player's status is read just
  // below.
  if (!*player) co_return std::unexpected(ErrorKind::RuntimeUnavailable);
  state.archive_player = std::move(*player);
  archive_view(state).player = state.archive_player->status();
  co_return StepResult{};
}

// Passes the command to the current player and returns its answer. The player status in the view
// is not refreshed here.
StepResult control(RuntimeState& state, const archive_action::ControlPlayback& action) {
  if (!state.archive_player) return std::unexpected(ErrorKind::NotFound);
  return state.archive_player->control(action.command);
}

// Save, cancel, play and control are handled before a load context is built, so cancelling and
// steering still work when no client can be made. The remaining actions share one context.
asio::awaitable<StepResult> run_action(RuntimeState& state, const command::Archive& command) {
  const ArchiveAction& action = command.action;
  if (std::holds_alternative<archive_action::Save>(action)) {
    auto result = co_await save(state, command, std::get<archive_action::Save>(action));
    co_return result;
  }
  if (std::holds_alternative<archive_action::CancelSave>(action)) co_return cancel_save(state);
  if (std::holds_alternative<archive_action::Play>(action)) {
    auto result = co_await play(state, command, std::get<archive_action::Play>(action));
    co_return result;
  }
  if (std::holds_alternative<archive_action::ControlPlayback>(action)) {
    co_return control(state, std::get<archive_action::ControlPlayback>(action));
  }

  auto context = load_context(state);
  if (!context) co_return std::unexpected(context.error());
  if (std::holds_alternative<archive_action::ListBroadcasts>(action)) {
    auto result = co_await list_broadcasts(state, command, *context);
    co_return result;
  }
  if (const auto* open = std::get_if<archive_action::OpenBroadcast>(&action)) {
    auto result = co_await open_broadcast(state, command, *open, *context);
    co_return result;
  }
  if (const auto* more = std::get_if<archive_action::NextTextRecordings>(&action)) {
    auto result = co_await next_texts(state, command, *more, *context);
    co_return result;
  }
  // Whatever was not matched above is taken to be LoadTextChunks; std::get throws for another
  // alternative, so a new action needs its own branch before this line.
  const auto& chunks = std::get<archive_action::LoadTextChunks>(action);
  auto result = co_await load_chunks(state, command, chunks, *context);
  co_return result;
}

}  // namespace

// Entry point for archive commands: nothing runs, not even a cancel, unless the command's session
// and space are the current ones.
asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Archive& command) {
  if (auto scoped = check_request_scope(state, command); !scoped) co_return scoped;
  auto result = co_await run_action(state, command);
  // Only success leaves a marker, tied to the request id. A failure goes back to the caller as the
  // result, and the marker of an earlier command stays.
  if (result) state.snapshot.archive_result = ResultMarker::succeeded(command.request_id);
  co_return result;
}

}  // namespace quarn::app
