/*
 * Turns the texts around an update into checked values: the configured address and key, version
 * numbers, release notes and the offer picked from a feed. select_update_offer combines the other
 * helpers and separates two outcomes: no offer is a normal answer, while UpdateFailure::Feed means
 * that the feed itself is unusable. The same address rule applies to the description and to the
 * package.
 */
#include "quarn/app/updater/update_description.hpp"

#include <charconv>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::app {

namespace {

constexpr std::size_t kMaxNotesCharacters = 2000;

// Accepts digits with at most one plus sign, which std::from_chars would not take itself: "+7" is
// 7, while "-1", "++7" and an empty part give nothing. A value beyond 64 bits is refused, not
// wrapped.
std::optional<std::uint64_t> parse_u64(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Tabs and carriage returns are dropped too, so "\r\n" becomes a plain "\n".
bool is_dropped_control(char32_t c) { return (c <= 0x1F && c != U'\n') || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<UpdateConfig> make_update_config(std::string_view description_address, std::string_view key_text,
                                               std::string extra_ca_pem) {
  auto address = accept_update_address(core::unicode::trim_white_space(description_address));
  if (!address) return std::nullopt;
  auto key = read_minisign_public_key_text(key_text);
  if (!key) return std::nullopt;
  return UpdateConfig{std::move(*address), *key, std::move(extra_ca_pem)};
}

std::optional<UpdateVersion> parse_update_version(std::string_view text) {
  text = core::unicode::trim_white_space(text);
  std::uint64_t numbers[3] = {};
  std::size_t count = 0;
  while (true) {
    const auto dot = text.find('.');
    // Checked before the write below, so the index never goes past the third number.
    if (count == 3) return std::nullopt;  // a fourth part
    auto number = parse_u64(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count != 3) return std::nullopt;
  return UpdateVersion{numbers[0], numbers[1], numbers[2]};
}

std::string clean_release_notes(std::string_view text) {
  std::string kept;
  std::size_t characters = 0;
  std::size_t pos = 0;
  // The limit counts kept characters, not bytes, and a cut never splits a UTF-8 sequence. The
  // final trim can make the result shorter than the limit.
  while (pos < text.size() && characters < kMaxNotesCharacters) {
    const std::size_t start = pos;
    auto scalar = core::utf8::decode(text, pos);
    if (!scalar) {
      // Not reachable for text from a JSON document; skip the broken byte.
      pos = start + 1;
      continue;
    }
    if (is_dropped_control(*scalar)) continue;
    kept.append(text.substr(start, pos - start));
    ++characters;
  }
  return std::string(core::unicode::trim_white_space(kept));
}

std::optional<core::Url> accept_update_address(std::string_view text) {
  auto url = core::Url::parse(text);
  if (!url) return std::nullopt;
  if (url->scheme() != "https") return std::nullopt;
  auto host = url->host();
  if (!host || host->empty()) return std::nullopt;
  // Addresses with a user name or password are refused, as are those without https or a host.
  if (!url->username().empty() || url->has_password()) return std::nullopt;
  return std::move(*url);
}

std::expected<std::optional<UpdateOffer>, UpdateFailure> select_update_offer(const protocol::Feed& feed,
                                                                             std::string_view own_version,
                                                                             std::string_view platform_key) {
  const auto offered = parse_update_version(feed.version);
  if (!offered) return std::unexpected(UpdateFailure::Feed);
  const auto own = parse_update_version(own_version);
  // An own version that cannot be read means no offer, whereas an unreadable feed version above is
  // a failure.
  if (!own) return std::nullopt;
  if (!(*offered > *own)) return std::nullopt;
  const auto asset = feed.platforms.find(std::string(platform_key));
  if (asset == feed.platforms.end()) return std::nullopt;
  // Reached only for a newer version with a package for this platform; a bad address there is an
  // error of the feed.
  auto url = accept_update_address(core::unicode::trim_white_space(asset->second.url));
  if (!url) return std::unexpected(UpdateFailure::Feed);
  return UpdateOffer{
      .version = std::string(core::unicode::trim_white_space(feed.version)),
      .notes = clean_release_notes(feed.notes),
      .url = url->href(),
      .signature = std::string(core::unicode::trim_white_space(asset->second.signature)),
  };
}

}  // namespace quarn::app
