#pragma once

// The draft of a translation channel added to a broadcast that is on air: the channel
// being drafted with its AI choices, the rules that make, check and snapshot it, the
// request built from it and the `live_translation` command that carries it. The
// server's answers come back through the snapshot's live-translation part and are
// matched by the action id, so a late answer never changes a newer draft.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/event_config/pipeline_selection.hpp"
#include "quarn/protocol/event.hpp"

namespace quarn::app {

struct RuntimeSnapshot;

// What the runtime is working on for the draft.
enum class LiveChannelPending : std::uint8_t { none, check, add };

struct LiveChannelDraft {
  SessionScope scope;
  Uuid space_id;
  Uuid event_id;
  // Always routed as a translation; its pipeline stays none while drafting (the choice
  // lives in `pipeline` and `custom_pipeline`).
  event_config::ListenerChannel channel;
  event_config::PipelineSelection pipeline;  // the three model pickers; empty text: nothing chosen
  bool custom_pipeline = false;              // false: "Serverstandard verwenden"
  bool other_language = false;               // the language is typed as a free code
  bool other_voice = false;                  // the voice is typed as a free voice id
  Uuid operation_id;                         // one per draft: a repeated add is the same operation
  Uuid action_id;                            // of the last command sent
  LiveChannelPending pending = LiveChannelPending::none;
  std::optional<std::string> message;  // the last failure shown in the dialog
  std::string saved_snapshot;
  bool discard_open = false;  // "Eingaben verwerfen?" is open
};

// ---- the language table ----------------------------------------------------------------

struct LanguageEntry {
  std::string_view code;
  std::string_view name;
};
// Proposal order of new channels and order of the target-language picker.
inline constexpr std::array<LanguageEntry, 7> kLanguageTable{{
    {"en", "Englisch"},
    {"ru", "Russisch"},
    {"uk", "Ukrainisch"},
    {"pl", "Polnisch"},
    {"es", "Spanisch"},
    {"fr", "Französisch"},
    {"de", "Deutsch"},
}};

// The German name of one of the seven codes (exact bytes, case matters); any other text
// is its own name.
std::string_view language_name(std::string_view code);

// ---- texts --------------------------------------------------------------------------------

inline constexpr std::string_view kLiveChannelNotConfirmed =
    "Die Aktion konnte nicht bestätigt werden. Bitte erneut prüfen.";
inline constexpr std::string_view kLiveChannelDuplicate =
    "Für diesen Originaleingang ist die Übersetzung bereits eingerichtet. Bitte eine andere Zielsprache "
    "wählen.";

// ---- rules --------------------------------------------------------------------------------

// Live or interrupted, no end requested and not ended.
bool live_channel_event_on_air(const protocol::Event& event);

// A draft when a session is signed in, an event space is selected, its broadcast is
// loaded and on air, it has a source, and one of the seven languages is still free for
// the proposed source; none otherwise.
std::optional<LiveChannelDraft> new_live_channel_draft(const RuntimeSnapshot& snapshot);

// [channel, custom_pipeline, pipeline] as compact JSON; compared with `saved_snapshot` only.
std::string live_channel_draft_snapshot(const LiveChannelDraft& draft);

// Something would be lost by closing: a command is pending, the draft differs from its
// saved snapshot, or the discard question is open.
bool live_channel_draft_dirty(const LiveChannelDraft& draft);

// The draft still belongs to the signed-in session, the selected space and the loaded
// broadcast, which is still on air.
bool live_channel_scope_matches(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);

// The event already has a translation channel from the draft's source into the draft's
// language (ASCII case-insensitive).
bool live_channel_translation_exists(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);

// The add request, or the kind of the first rule it breaks (Conflict, NotFound,
// Invalid, ServerUpdateRequired, then the request check's kind).
std::expected<protocol::ChannelAddRequest, core::ErrorKind> live_channel_from_draft(const LiveChannelDraft& draft,
                                                                                   const RuntimeSnapshot& snapshot);

// A fresh action id, the pending marker (add with a request, check without), the
// message cleared; the command carries copies of the draft's scope and ids.
command::LiveTranslation begin_live_channel_action(LiveChannelDraft& draft,
                                                   std::optional<protocol::ChannelAddRequest> request);

// The support check of the draft's session, space and broadcast has finished, and its answer.
struct LiveChannelSupport {
  bool check_done = false;
  bool supported = false;
};
LiveChannelSupport live_channel_support(const LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);

// Takes the snapshot's outcome of the pending command: true when a successful add
// means the dialog closes. A failure leaves the snapshot's error text (or the fallback)
// as the message; outcomes with another action id are ignored.
bool take_live_channel_outcome(LiveChannelDraft& draft, const RuntimeSnapshot& snapshot);

}  // namespace quarn::app
