/*
 * Finds the network inputs that differ between the configuration in use and the broadcast's own,
 * and starts a connection test for just those. The comparison yields source ids, which then narrow
 * the start plan to the matching selections. Nothing is started when there is no difference or no
 * plan.
 */
#include "quarn/app/runtime/network_input_sync.hpp"

#include <algorithm>
#include <optional>

#include "quarn/app/runtime/connection_test_task.hpp"

namespace quarn::app {

namespace {

using event_config::EventConfig;
using event_config::IngestTemplate;
using event_config::InputSource;

const InputSource* network_source(const EventConfig& config, const core::Uuid& id) {
  const auto found = std::find_if(config.sources.begin(), config.sources.end(), [&](const InputSource& s) {
    return s.id == id && s.input_kind == event_config::InputKind::Network;
  });
  return found == config.sources.end() ? nullptr : &*found;
}

const IngestTemplate* ingest_of(const EventConfig& config, const core::Uuid& id) {
  const auto found = std::find_if(config.ingest_templates.begin(), config.ingest_templates.end(),
                                  [&](const IngestTemplate& t) { return t.source_id == id; });
  return found == config.ingest_templates.end() ? nullptr : &*found;
}

bool same_input(const EventConfig& a, const EventConfig& b, const core::Uuid& id) {
  const InputSource* sa = network_source(a, id);
  const InputSource* sb = network_source(b, id);
  // An input that is missing on one side, or is not a network input there, counts as changed.
  if (!sa || !sb || !(*sa == *sb)) return false;
  const IngestTemplate* ta = ingest_of(a, id);
  const IngestTemplate* tb = ingest_of(b, id);
  // With a template missing, the pointers are equal only if both are null, so gaining or losing
  // one is a change.
  if (!ta || !tb) return ta == tb;
  return *ta == *tb;
}

void add_changed(const EventConfig& from, const EventConfig& other, std::vector<core::Uuid>& changed) {
  for (const InputSource& s : from.sources) {
    if (s.input_kind != event_config::InputKind::Network) continue;
    if (std::find(changed.begin(), changed.end(), s.id) != changed.end()) continue;
    if (!same_input(from, other, s.id)) changed.push_back(s.id);
  }
}

}  // namespace

// Both directions are needed: with A and B configured and an identical B plus C running, the first
// pass adds A and the second adds C.
std::vector<core::Uuid> changed_network_inputs(const EventConfig& configured, const EventConfig& running) {
  std::vector<core::Uuid> changed;
  add_changed(configured, running, changed);
  add_changed(running, configured, changed);
  return changed;
}

boost::asio::awaitable<void> sync_network_inputs(RuntimeState& state) {
  const RuntimeSnapshot& s = state.snapshot;
  if (!s.config_in_use || !s.broadcast) co_return;
  const std::vector<core::Uuid> changed = changed_network_inputs(*s.config_in_use, s.broadcast->config);
  if (changed.empty()) co_return;
  // The narrowed plan is both compared with the last test's and sent, so narrowing has to come
  // first.
  std::optional<StartPlan> plan = start_plan(s);
  if (!plan) co_return;
  // Only the selections of the changed inputs belong to the plan.
  std::erase_if(plan->selections, [&](const protocol::Selection& selection) {
    return std::find(changed.begin(), changed.end(), selection.source_id) == changed.end();
  });
  // A test for exactly this plan has already run: its outcome stands, and starting it
  // again would only repeat it after every test.
  if (s.connection_test.plan == plan && !s.connection_test.running) co_return;
  if (!can_run_connection_test(state)) co_return;
  const command::Connection payload{*plan, core::Uuid::new_v4(), false};
  auto started = co_await start_connection_test(state, payload);
  // Set only after a successful start; a failed one is dropped without an error.
  if (started) state.input_sync_after_test = true;
}

}  // namespace quarn::app
