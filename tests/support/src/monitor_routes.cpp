#include "quarn/test_support/monitor_routes.hpp"

#include <utility>

namespace quarn::test_support {

namespace {

// The test's own texts only: no escaping beyond what they need.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// An absent usage_id becomes a bare null without quotes, so a reader can tell it from an empty
// string.
std::string grant_json(const GrantFields& fields) {
  return "{\"url\":" + quoted(fields.url) + ",\"token\":" + quoted(fields.token) +
         ",\"channel_id\":" + quoted(fields.channel_id) + ",\"track_name\":" + quoted(fields.track_name) +
         ",\"publisher\":" + quoted(fields.publisher) +
         ",\"usage_id\":" + (fields.usage_id ? quoted(*fields.usage_id) : std::string("null")) + "}";
}

MonitorRoutes::MonitorRoutes(StandInServer& server, std::string event_id)
    : server_(server), prefix_("/api/v1/events/" + event_id), script_(std::make_shared<Script>()) {
  server_.route("POST", prefix_ + "/monitor/live", [script = script_](const RecordedRequest&) {
    std::lock_guard lock(script->mutex);
    return ScriptedResponse::json(script->grant_status, script->grant_body);
  });
  server_.route("POST", prefix_ + "/monitor/usage", [](const RecordedRequest&) {
    ScriptedResponse answer;
    answer.status = 204;
    return answer;
  });
  server_.route("GET", prefix_, [script = script_](const RecordedRequest&) {
    std::lock_guard lock(script->mutex);
    // No event body means 404; set_event() supplies one and turns later reads into 200.
    if (!script->event_body) return ScriptedResponse::json(404, R"({"error":"not found"})");
    return ScriptedResponse::json(200, *script->event_body);
  });
}

void MonitorRoutes::set_grant(unsigned status, std::string body) {
  std::lock_guard lock(script_->mutex);
  script_->grant_status = status;
  script_->grant_body = std::move(body);
}

void MonitorRoutes::set_event(std::string body) {
  std::lock_guard lock(script_->mutex);
  script_->event_body = std::move(body);
}

std::size_t MonitorRoutes::count(std::string_view method, std::string_view path) const {
  std::size_t n = 0;
  // The condition adds 0 or 1. path() leaves out the query, so a request that carries one is
  // counted too.
  for (const auto& request : server_.requests()) n += request.method == method && request.path() == path;
  return n;
}

std::size_t MonitorRoutes::grant_requests() const { return count("POST", prefix_ + "/monitor/live"); }
std::size_t MonitorRoutes::event_reads() const { return count("GET", prefix_); }

std::vector<std::string> MonitorRoutes::usage_reports() const {
  std::vector<std::string> bodies;
  const std::string path = prefix_ + "/monitor/usage";
  for (const auto& request : server_.requests()) {
    if (request.method == "POST" && request.path() == path) bodies.push_back(request.body);
  }
  return bodies;
}

}  // namespace quarn::test_support
