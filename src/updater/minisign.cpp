/*
 * Reads minisign public keys and signature files and checks a signature over a message held in
 * memory, using libsodium. Both parsers go through decode_base64, check the exact length and the
 * algorithm letters, and return nothing on a mismatch. verify_minisign then takes the parsed key
 * and signature and makes two checks, one over the message and one over the trusted comment.
 * Legacy signatures can be parsed but do not verify.
 */
#include "quarn/app/updater/minisign.hpp"

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace quarn::app {

namespace {

// The space at the end is part of each prefix, so a line "trusted comment:x" without it is
// refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool sodium_ready() {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure. The static runs it once, even with several threads, and keeps the outcome.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Large enough for any input length: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, of which 42
  // are used for a key. The extra 3 cover a rest of fewer than four characters.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Because an end pointer is passed, libsodium reports success even when it stops at a foreign
  // character; only this comparison refuses text with something behind the valid part.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_line) {
  auto bytes = decode_base64(trim(base64_line));
  // Two algorithm letters, eight bytes of key id and 32 bytes of Ed25519 key: 42 bytes.
  if (!bytes || bytes->size() != 2 + 8 + 32) return std::nullopt;
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<MinisignPublicKey> read_minisign_public_key_text(std::string_view text) {
  // Just one line break is taken off the end. "comment\nKEY\n" and a bare "KEY" both work, but
  // after a second break at the end the last line is empty and no key is found.
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  const auto last_break = text.rfind('\n');
  const std::string_view last = last_break == std::string_view::npos ? text : text.substr(last_break + 1);
  return parse_minisign_public_key(trim(last));
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    lines.push_back(without_cr(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  // Nothing but empty lines may follow the four lines of the file.
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return std::nullopt;
  if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;

  MinisignSignature signature;
  auto sig = decode_base64(trim(lines[1]));
  if (!sig || sig->size() != 2 + 8 + 64) return std::nullopt;
  // The case of the second letter decides: "ED" signs a hash of the file, "Ed" the file itself.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    signature.algorithm = MinisignAlgorithm::Prehashed;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    signature.algorithm = MinisignAlgorithm::Legacy;
  } else {
    return std::nullopt;
  }
  std::copy_n(sig->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, signature.signature.begin());

  // Kept without trimming, since the global signature covers exactly these bytes; a removed space
  // would make it fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(trim(lines[3]));
  if (!global || global->size() != 64) return std::nullopt;
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

bool verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message) {
  if (!sodium_ready()) return false;
  if (signature.key_id != key.key_id) return false;
  // A legacy signature covers the raw file and would need the whole file in the
  // signer's memory; the published installers are always signed pre-hashed, so a
  // legacy signature can only be a downgrade.
  if (signature.algorithm != MinisignAlgorithm::Prehashed) return false;

  // A pre-hashed signature covers the 64-byte BLAKE2b digest, not the message. The assertion keeps
  // the buffer at that length, as another digest size would give a different hash.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  static_assert(crypto_generichash_BYTES_MAX == 64);
  if (crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0) != 0) {
    return false;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return false;
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this one signature. Callers may rely on the comment only after this check.
  std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                     key.key.data()) == 0;
}

}  // namespace quarn::app
