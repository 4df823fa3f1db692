/*
 * Builds the request path for a statistics query. The query is first turned into a JSON object,
 * whose members then become form-encoded `key=value` pairs joined by `&`, so the JSON form decides
 * which parameters appear.
 */
#include "quarn/protocol/statistics_query.hpp"

#include <string_view>

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {
namespace {

// application/x-www-form-urlencoded byte rule of the URL Standard.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // A plain char may be signed; without the cast, `b >> 4` could be negative and index outside
    // kHex. `ü` is the bytes C3 BC and becomes `%C3%BC`.
    auto b = static_cast<unsigned char>(ch);
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
                b == '.' || b == '_';
    if (keep) {
      out.push_back(ch);
    } else if (b == ' ') {
      // A space becomes `+`, so a literal plus must be escaped: it is byte 2B and leaves as `%2B`.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
}

}  // namespace

json::Value statistics_query_to_value(const StatisticsQuery& query) { return json::to_value(query); }

std::string statistics_query_string(const StatisticsQuery& query) {
  const json::Value value = statistics_query_to_value(query);
  std::string out;
  // Every key of the query's value holds text; the object walks in byte order.
  for (const auto& [key, member] : value.as_object()) {
    if (!out.empty()) out.push_back('&');
    append_form_encoded(out, key);
    out.push_back('=');
    append_form_encoded(out, member.as_string());
  }
  return out;
}

// The question mark is part of the fixed prefix and stays even when the query has no members.
std::string statistics_request_path(const StatisticsQuery& query) {
  return "admin/statistics?" + statistics_query_string(query);
}

}  // namespace quarn::protocol
