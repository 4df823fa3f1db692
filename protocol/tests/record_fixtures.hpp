#pragma once

// Builders for record fixtures: a record as named members, written in object form or
// as the first values of its array form, with members left out or replaced.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::protocol::fixtures {

using Members = std::vector<std::pair<std::string, std::string>>;

inline std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + v;
  }
  return out + "}";
}

// The values of the first `count` members, as the array form holds them.
inline std::string array_of(const Members& members, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += members[i].second;
  }
  return out + "]";
}

inline Members without(Members members, const std::vector<std::string>& keys) {
  std::erase_if(members, [&](const auto& m) { return std::find(keys.begin(), keys.end(), m.first) != keys.end(); });
  return members;
}

inline Members replaced(Members members, const std::string& key, const std::string& value) {
  for (auto& m : members) {
    if (m.first == key) m.second = value;
  }
  return members;
}

// The array form of an object text: its member values in the order they stand.
inline std::string as_array(std::string_view object_text) {
  core::json::Reader r(object_text);
  r.peek();
  r.enter();
  bool first = true;
  std::string out = "[";
  while (true) {
    std::string_view key;
    bool done = false;
    if (!r.next_key(first, key, done) || done) break;
    r.expect_colon();
    core::json::Span span;
    r.capture_value(span);
    if (out.size() > 1) out += ",";
    out += object_text.substr(span.begin, span.end - span.begin);
  }
  return out + "]";
}

inline std::string without_last(const std::string& array_text) {
  core::json::Value v = *core::json::parse(array_text);
  v.as_array().pop_back();
  return core::json::to_text(v);
}

inline core::Uuid id(const char* text) { return *core::Uuid::parse(text); }
inline core::Timestamp at(const char* text) { return *core::Timestamp::parse_rfc3339(text); }

}  // namespace quarn::protocol::fixtures
