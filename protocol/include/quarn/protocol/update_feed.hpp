#pragma once

// The update description that the updater fetches from the distribution host: the
// offered release, its notes and one installer per platform key. Nothing in the
// application writes these records; the updater only reads them.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "quarn/core/json/json.hpp"

namespace quarn::protocol {

namespace json = core::json;

// One installer of a release. Neither member is checked here: the updater decides
// whether the address is acceptable and whether the signature verifies.
struct Asset {
  std::string url;
  std::string signature;
  friend bool operator==(const Asset&, const Asset&) = default;
};

constexpr auto json_schema(json::Tag<Asset>) {
  return json::record<Asset>("Asset", json::Unknown::Ignore, json::req("url", &Asset::url),
                             json::req("signature", &Asset::signature));
}

struct Feed {
  std::string version;  // any text; the updater parses it
  std::string notes;    // empty when the key is absent
  // Only looked up by platform key; a platform key given twice keeps the later asset.
  std::map<std::string, Asset> platforms;
  friend bool operator==(const Feed&, const Feed&) = default;
};

constexpr auto json_schema(json::Tag<Feed>) {
  return json::record<Feed>("Feed", json::Unknown::Ignore, json::req("version", &Feed::version),
                            json::def("notes", &Feed::notes), json::req("platforms", &Feed::platforms));
}

// One `Feed` document (object or array form, then only white space).
std::expected<Feed, json::ReadError> read_feed(std::string_view text);
// One `Asset` document.
std::expected<Asset, json::ReadError> read_asset(std::string_view text);

}  // namespace quarn::protocol
