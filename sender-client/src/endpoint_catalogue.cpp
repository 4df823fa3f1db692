/*
 * Builds requests by filling the "{}" holes of a path pattern from left to right. Ids become text
 * first, then go through the same filler as plain segments; a count of holes that differs from the
 * count of segments gives nullopt.
 */
#include "quarn/sender_client/endpoint_catalogue.hpp"

#include <span>
#include <string>
#include <vector>

namespace quarn::sender_client {

namespace {

// For "/a/{}/b" and "x", the hole at 3 appends "/a/" and "x", then pos 5 leaves "/b" for the final
// append. Segments go in unescaped.
std::optional<std::string> fill_segments(std::string_view pattern, std::span<const std::string_view> segments) {
  std::string out;
  auto next = segments.begin();
  std::size_t pos = 0;
  while (true) {
    std::size_t hole = pattern.find("{}", pos);
    if (hole == std::string_view::npos) break;
    if (next == segments.end()) return std::nullopt;
    out.append(pattern, pos, hole - pos);
    out += *next++;
    pos = hole + 2;
  }
  if (next != segments.end()) return std::nullopt;
  out.append(pattern, pos);
  return out;
}

}  // namespace

std::optional<std::string> fill_path(std::string_view pattern, std::initializer_list<std::string_view> segments) {
  return fill_segments(pattern, std::span<const std::string_view>(segments.begin(), segments.size()));
}

std::optional<ApiRequest> endpoint_request(const Endpoint& endpoint, std::initializer_list<core::Uuid> ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (const core::Uuid& id : ids) texts.push_back(id.to_string());
  // These views point into texts, which must stay unchanged until the path is filled.
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  auto path = fill_segments(endpoint.path, views);
  if (!path) return std::nullopt;
  ApiRequest request{endpoint.method, std::move(*path)};
  if (endpoint.timeout) request.timeout = *endpoint.timeout;
  return request;
}

}  // namespace quarn::sender_client
