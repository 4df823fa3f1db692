#pragma once

// Reading the update description: which version is offered for this platform, with
// which notes, installer address and signature. Pure functions; the network side is
// in update_download.hpp.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/updater/minisign.hpp"
#include "quarn/app/updater/update_failure.hpp"
#include "quarn/core/url.hpp"
#include "quarn/protocol/update_feed.hpp"

namespace quarn::app {

// Shared read-only by the window and the update threads.
struct UpdateConfig {
  core::Url description_address;
  MinisignPublicKey verification_key;
  // PEM certificates trusted in addition to the system roots. Only tests set this
  // (their loopback server's CA); the application always leaves it empty.
  std::string extra_ca_pem;
};

// Accepts the description address through `accept_update_address` (after trimming)
// and the key through its last line; none when either does not parse.
std::optional<UpdateConfig> make_update_config(std::string_view description_address, std::string_view key_text,
                                               std::string extra_ca_pem = {});

struct UpdateOffer {
  std::string version;    // the description's version, trimmed
  std::string notes;      // after clean_release_notes
  std::string url;        // the accepted installer address, serialised
  std::string signature;  // the asset's signature, trimmed
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

struct UpdateVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const UpdateVersion&, const UpdateVersion&) = default;
};

// Three unsigned decimal numbers separated by "." (each with an optional "+", leading
// zeros allowed), white space around the whole text ignored.
std::optional<UpdateVersion> parse_update_version(std::string_view text);

// Drops every control character but the line feed, keeps at most 2,000 characters,
// trims the result.
std::string clean_release_notes(std::string_view text);

// An absolute https address with a non-empty host and no user name or password.
std::optional<core::Url> accept_update_address(std::string_view text);

// The offer for `platform_key` when the description is newer than `own_version`; none
// when it is not newer or has no installer for the platform; `Feed` when the
// description's version or the installer address is not acceptable.
std::expected<std::optional<UpdateOffer>, UpdateFailure> select_update_offer(const protocol::Feed& feed,
                                                                             std::string_view own_version,
                                                                             std::string_view platform_key);

}  // namespace quarn::app
