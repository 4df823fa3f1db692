/*
 * Picks the audio inputs of a scope and converts saved routes between JSON and a map keyed by
 * UUID. Reading, writing and the conversion to a JSON value share one shape: an object whose keys
 * are ids as text and whose values go through the codec of a single route.
 */
#include "quarn/protocol/audio_settings.hpp"

namespace quarn::protocol {

std::vector<Selection> scope_inputs(const Scope& scope) {
  // The list wins when both fields are set; with neither, the result is empty.
  if (!scope.inputs.empty()) return scope.inputs;
  if (scope.input) return {*scope.input};
  return {};
}

}  // namespace quarn::protocol

namespace quarn::core::json {

bool Codec<protocol::SavedRoutes>::read(Reader& r, protocol::SavedRoutes& out) {
  if (r.peek() != '{') return r.fail_invalid_type("a map");
  if (!r.enter()) return false;
  out.clear();
  bool first = true;
  while (true) {
    std::string_view key;
    bool done = false;
    if (!r.next_key(first, key, done)) return false;
    if (done) break;
    auto id = Uuid::parse(key);
    if (!id) return r.fail_here(fmt::format("UUID parsing failed: {}", id.error()));
    if (!r.expect_colon()) return false;
    protocol::SavedRoute route;
    if (!Codec<protocol::SavedRoute>::read(r, route)) return false;
    // When an id is repeated, the later route replaces the earlier one.
    out.insert_or_assign(*id, std::move(route));
  }
  r.leave();
  return true;
}

void Codec<protocol::SavedRoutes>::write(TextWriter& w, const protocol::SavedRoutes& v) {
  w.begin_object();
  for (const auto& [id, route] : v) {
    w.key(id.to_string());
    Codec<protocol::SavedRoute>::write(w, route);
  }
  w.end_object();
}

Value Codec<protocol::SavedRoutes>::to_value(const protocol::SavedRoutes& v) {
  Object o;
  for (const auto& [id, route] : v) o.insert_or_assign(id.to_string(), Codec<protocol::SavedRoute>::to_value(route));
  return Value(std::move(o));
}

}  // namespace quarn::core::json
