#pragma once

// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 hash of a file,
// plus a global signature that binds the trusted comment). Only verification lives
// here; signing is done by whoever publishes the files, with minisign itself.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
  friend bool operator==(const MinisignPublicKey&, const MinisignPublicKey&) = default;
};

enum class MinisignAlgorithm : std::uint8_t {
  Legacy,     // "Ed": Ed25519 over the raw file
  Prehashed,  // "ED": Ed25519 over BLAKE2b-512 of the file
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 ("+" and "/", canonical padding, nothing else in the text).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The base64 line of a public key: "Ed", the key id and the Ed25519 key.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_line);
// A public key in minisign's text form (an untrusted-comment line and the base64 line,
// or the base64 line alone): only the last line is decoded.
std::optional<MinisignPublicKey> read_minisign_public_key_text(std::string_view text);

// A signature file: untrusted-comment line, signature line, trusted-comment line,
// global-signature line (line feeds, optionally with carriage returns).
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text);

// True only when the key ids match, the signature is the pre-hashed kind, it verifies
// over `message`, and the global signature verifies over signature and trusted
// comment. Legacy signatures are refused.
bool verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message);

}  // namespace quarn::app
