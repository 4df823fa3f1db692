#include "quarn/sender_client/endpoint_catalogue.hpp"

#include <string>

namespace quarn::sender_client {

std::optional<std::string> fill_path(std::string_view pattern, std::initializer_list<std::string_view> segments) {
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

}  // namespace quarn::sender_client
