/*
 * Reads an update feed or a single asset from JSON text, returning a ReadError on failure.
 */
#include "quarn/protocol/update_feed.hpp"

namespace quarn::protocol {

std::expected<Feed, json::ReadError> read_feed(std::string_view text) { return json::read<Feed>(text); }

std::expected<Asset, json::ReadError> read_asset(std::string_view text) { return json::read<Asset>(text); }

}  // namespace quarn::protocol
