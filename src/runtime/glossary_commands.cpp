// The glossary desk's server actions: load the organisation's glossaries and context
// limit, open a glossary, show one of its stored versions, save or create one, bring
// back an older version, and change the context limit. Changes carry the version or
// limit the operator saw and are refused (Conflict) when the server has moved on.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "broadcast_actions.hpp"
#include "quarn/app/runtime/command_arms.hpp"
#include "quarn/event_config/text_rules.hpp"
#include "quarn/protocol/glossary_rules.hpp"
#include "quarn/sender_client/glossary_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using protocol::Glossary;
using protocol::GlossarySummary;

namespace {

using SummaryList = std::vector<GlossarySummary>;

// Both ends of the range are allowed.
bool limit_in_range(std::uint64_t limit) {
  return limit >= protocol::kMinContextLimit && limit <= protocol::kMaxContextLimit;
}

// Puts a whole new list in place and never edits the old one, so a reader holding the earlier
// pointer sees no change.
void set_list(GlossaryState& desk, SummaryList list) {
  desk.glossaries = std::make_shared<const SummaryList>(std::move(list));
}

// Sets only the desk's own policy. The copies of the limit inside the summaries are separate and
// are rewritten by apply_limit.
void set_limit(GlossaryState& desk, std::uint64_t limit) { desk.policy = protocol::GlossaryPolicy{limit}; }

// The limit is stored once in the summary and again in each usage entry, so all of them have to
// change together. The character counts stay as they are.
void apply_limit(GlossarySummary& summary, std::uint64_t limit) {
  summary.context_limit = limit;
  for (auto& usage : summary.usage) usage.limit = limit;
}

// The shown glossary, with the limit written into its summary.
std::shared_ptr<const Glossary> with_limit(const std::shared_ptr<const Glossary>& shown, std::uint64_t limit) {
  if (!shown) return nullptr;
  // The shown glossary is shared and const, so the limit is written into a copy that then takes
  // its place.
  auto copy = std::make_shared<Glossary>(*shown);
  apply_limit(copy->summary, limit);
  return copy;
}

// After a save or restore the desk shows the new state and no stored version; the
// list is refreshed, but the change has been made whether or not that works.
asio::awaitable<void> show_saved(RuntimeState& state, const sender_client::ApiClient& client, Glossary& saved) {
  auto& desk = state.snapshot.glossary_desk;
  // Shown before the list is requested, so the saved state is visible even while that request is
  // pending. This empties the caller's object, which must not be read afterwards.
  desk.open = std::make_shared<const Glossary>(std::move(saved));
  desk.version_view.reset();
  auto list = co_await sender_client::list_glossaries(client);
  // On failure the earlier list stays and the error is dropped, so the command still counts as
  // done.
  if (list) set_list(state.snapshot.glossary_desk, std::move(*list));
}

// Policy and list are both fetched before the desk is touched, so a failure of either leaves it as
// it was. If only the re-read of the open glossary fails, the new limit and list stay and the old
// glossary remains open.
asio::awaitable<StepResult> load(RuntimeState& state, const sender_client::ApiClient& client) {
  auto policy = co_await sender_client::get_glossary_policy(client);
  if (!policy) co_return std::unexpected(policy.error());
  if (!limit_in_range(policy->context_characters)) co_return std::unexpected(ErrorKind::Invalid);
  auto list = co_await sender_client::list_glossaries(client);
  if (!list) co_return std::unexpected(list.error());

  auto& desk = state.snapshot.glossary_desk;
  set_limit(desk, policy->context_characters);
  set_list(desk, std::move(*list));
  if (!desk.open) co_return StepResult{};
  // The id is copied because desk.open may be replaced while the request is pending; the answer is
  // checked against this copy.
  const core::Uuid open_id = desk.open->summary.id;
  auto fresh = co_await sender_client::get_glossary(client, open_id);
  if (!fresh) co_return std::unexpected(fresh.error());
  if (fresh->summary.id != open_id) co_return std::unexpected(ErrorKind::Invalid);
  state.snapshot.glossary_desk.open = std::make_shared<const Glossary>(std::move(*fresh));
  co_return StepResult{};
}

asio::awaitable<StepResult> set_context_limit(RuntimeState& state, const sender_client::ApiClient& client,
                                              const glossary_action::SetContextLimit& change) {
  // Both limits are checked locally before the first request, so values out of range cost no
  // traffic.
  const std::uint64_t limit = change.new_limit;
  if (!limit_in_range(change.expected_limit) || !limit_in_range(limit)) co_return std::unexpected(ErrorKind::Invalid);
  auto policy = co_await sender_client::get_glossary_policy(client);
  if (!policy) co_return std::unexpected(policy.error());
  // The limit must still be the one the operator saw; otherwise nothing is sent and the desk keeps
  // its old value.
  if (policy->context_characters != change.expected_limit) co_return std::unexpected(ErrorKind::Conflict);
  auto list = co_await sender_client::list_glossaries(client);
  if (!list) co_return std::unexpected(list.error());
  // No glossary may already use more than the new limit. A usage of 1200 characters blocks a limit
  // of 1000, while a limit of exactly 1200 passes.
  const bool too_small = std::any_of(list->begin(), list->end(), [&](const GlossarySummary& glossary) {
    return std::any_of(glossary.usage.begin(), glossary.usage.end(),
                       [&](const protocol::ContextUsage& usage) { return usage.characters > limit; });
  });
  if (too_small) co_return std::unexpected(ErrorKind::Invalid);

  // The capability is checked inside, right before the change is sent.
  const protocol::GlossaryPolicy wanted{limit};
  auto saved = co_await sender_client::put_glossary_policy(client, wanted);
  if (!saved) co_return std::unexpected(saved.error());
  // The answer has to repeat the limit that was sent. If it differs, the command fails and the
  // desk is not updated.
  if (saved->context_characters != limit) co_return std::unexpected(ErrorKind::Server);

  // Nothing is awaited from here to the end, so policy, list and shown glossaries change in one
  // go.
  auto& desk = state.snapshot.glossary_desk;
  set_limit(desk, limit);
  // The list was fetched before the change and still carries the old limit, so the new one is
  // written in without a second request.
  for (auto& summary : *list) apply_limit(summary, limit);
  set_list(desk, std::move(*list));
  // Either pointer may be null, in which case with_limit leaves it null.
  desk.open = with_limit(desk.open, limit);
  desk.version_view = with_limit(desk.version_view, limit);
  co_return StepResult{};
}

asio::awaitable<StepResult> open_glossary(RuntimeState& state, const sender_client::ApiClient& client,
                                          const glossary_action::Open& open) {
  auto glossary = co_await sender_client::get_glossary(client, open.glossary_id);
  if (!glossary) co_return std::unexpected(glossary.error());
  if (glossary->summary.id != open.glossary_id) co_return std::unexpected(ErrorKind::Invalid);
  auto& desk = state.snapshot.glossary_desk;
  // The desk changes only after the answer has passed the id check, so a failed open keeps the
  // previous glossary on show.
  desk.open = std::make_shared<const Glossary>(std::move(*glossary));
  // A stored version on show may belong to the glossary that was open before.
  desk.version_view.reset();
  co_return StepResult{};
}

asio::awaitable<StepResult> show_version(RuntimeState& state, const sender_client::ApiClient& client,
                                         const glossary_action::OpenVersion& show) {
  auto stored = co_await sender_client::get_glossary_version(client, show.glossary_id, show.version);
  if (!stored) co_return std::unexpected(stored.error());
  if (stored->summary.id != show.glossary_id) co_return std::unexpected(ErrorKind::Invalid);
  // desk.open is left alone, so the stored version stands beside the current one and does not
  // replace it.
  state.snapshot.glossary_desk.version_view = std::make_shared<const Glossary>(std::move(*stored));
  co_return StepResult{};
}

// The fetched glossary is the one asked for and at the version the desk showed; a
// newer one is shown instead (Conflict).
StepResult check_current(RuntimeState& state, const Glossary& fetched, const core::Uuid& id,
                         std::int64_t expected_version) {
  // An answer with the wrong id is never put on the desk.
  if (fetched.summary.id != id) return std::unexpected(ErrorKind::Invalid);
  if (fetched.summary.version != expected_version) {
    // With version 4 on the desk and version 6 fetched, version 6 is opened and this attempt
    // fails; a retry that expects 6 passes. The glossary is copied because the caller keeps its
    // own.
    state.snapshot.glossary_desk.open = std::make_shared<const Glossary>(fetched);
    return std::unexpected(ErrorKind::Conflict);
  }
  return {};
}

asio::awaitable<StepResult> save(RuntimeState& state, const sender_client::ApiClient& client,
                                 const glossary_action::Save& save) {
  // check_label returns something only when the name is unacceptable, so a true result here means
  // refusal. Name and language are checked before any request is made.
  if (event_config::check_label(save.name)) co_return std::unexpected(ErrorKind::Invalid);
  if (!event_config::is_language_tag(save.source_language)) co_return std::unexpected(ErrorKind::Invalid);
  auto policy = co_await sender_client::get_glossary_policy(client);
  if (!policy) co_return std::unexpected(policy.error());
  const std::uint64_t limit = policy->context_characters;
  // The entries are checked against the server's current limit, not the one on the desk. What is
  // sent later is the validated result, not save.entries.
  auto entries = protocol::validate_glossary(save.entries, limit);
  if (!entries) co_return std::unexpected(ErrorKind::Invalid);

  // No id means a new glossary. expected_version plays no part here, as there is no earlier state
  // to compare with.
  if (!save.glossary_id) {
    const protocol::NewGlossaryRequest create{save.name, save.source_language, std::move(*entries)};
    auto created = co_await sender_client::create_glossary(client, create);
    if (!created) co_return std::unexpected(created.error());
    // The limit fetched above reaches the desk only once the server has accepted the glossary; a
    // refused save leaves the policy on the desk unchanged.
    set_limit(state.snapshot.glossary_desk, limit);
    co_await show_saved(state, client, *created);
    co_return StepResult{};
  }

  const core::Uuid id = *save.glossary_id;
  auto fetched = co_await sender_client::get_glossary(client, id);
  if (!fetched) co_return std::unexpected(fetched.error());
  if (auto current = check_current(state, *fetched, id, save.expected_version); !current) co_return current;
  // The source language is fixed when a glossary is created.
  if (fetched->summary.source_language != save.source_language) co_return std::unexpected(ErrorKind::Invalid);
  // After check_current the fetched version equals the expected one, so the request names the
  // version the operator was editing.
  const protocol::SaveGlossaryRequest change{fetched->summary.version, save.name,
                                             protocol::GlossaryChange::Entries{std::move(*entries)}};
  auto saved = co_await sender_client::put_glossary(client, id, change);
  if (!saved) co_return std::unexpected(saved.error());
  set_limit(state.snapshot.glossary_desk, limit);
  co_await show_saved(state, client, *saved);
  co_return StepResult{};
}

// Two versions are involved: expected_version is the current one the desk showed, version is the
// older one to bring back. With 7 on the desk and 3 chosen, the request carries 7 as its base and
// Restore{3} as the change.
asio::awaitable<StepResult> restore(RuntimeState& state, const sender_client::ApiClient& client,
                                    const glossary_action::RestoreVersion& restore) {
  auto fetched = co_await sender_client::get_glossary(client, restore.glossary_id);
  if (!fetched) co_return std::unexpected(fetched.error());
  if (auto current = check_current(state, *fetched, restore.glossary_id, restore.expected_version); !current) {
    co_return current;
  }
  // The current name is sent along, so the request does not ask for a rename. No entries are sent,
  // and so none are validated here.
  const protocol::SaveGlossaryRequest change{fetched->summary.version, fetched->summary.name,
                                             protocol::GlossaryChange::Restore{restore.version}};
  auto saved = co_await sender_client::put_glossary(client, restore.glossary_id, change);
  if (!saved) co_return std::unexpected(saved.error());
  co_await show_saved(state, client, *saved);
  co_return StepResult{};
}

asio::awaitable<StepResult> run_glossary(RuntimeState& state, command::Glossary& command) {
  // A command made for another scope is refused before a client is even obtained.
  if (!scope_matches(state, command.scope)) co_return std::unexpected(ErrorKind::AccountChanged);
  auto client = clone_event_context(state);
  if (!client) co_return std::unexpected(client.error());

  // The actions are read through references into the command, so the command has to outlive this
  // coroutine.
  const auto& action = command.action;
  if (std::holds_alternative<glossary_action::Load>(action)) {
    auto loaded = co_await load(state, *client);
    co_return loaded;
  }
  if (const auto* change = std::get_if<glossary_action::SetContextLimit>(&action)) {
    auto changed = co_await set_context_limit(state, *client, *change);
    co_return changed;
  }
  if (const auto* opening = std::get_if<glossary_action::Open>(&action)) {
    auto opened = co_await open_glossary(state, *client, *opening);
    co_return opened;
  }
  if (const auto* show = std::get_if<glossary_action::OpenVersion>(&action)) {
    auto shown = co_await show_version(state, *client, *show);
    co_return shown;
  }
  if (const auto* saving = std::get_if<glossary_action::Save>(&action)) {
    auto saved = co_await save(state, *client, *saving);
    co_return saved;
  }
  // The last alternative is taken without a test. A new action type needs its own branch above, or
  // std::get throws std::bad_variant_access here.
  const auto& restoring = std::get<glossary_action::RestoreVersion>(action);
  auto restored = co_await restore(state, *client, restoring);
  co_return restored;
}

}  // namespace

asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Glossary& command) {
  auto result = co_await run_glossary(state, command);
  // The marker is written on success and failure alike and carries the request id, so a result can
  // be matched to its command. The kind of error travels only in the returned result.
  state.snapshot.glossary_result =
      result ? ResultMarker::succeeded(command.request_id) : ResultMarker::failed(command.request_id);
  co_return result;
}

}  // namespace quarn::app
