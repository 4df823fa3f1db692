/*
 * Replaces credentials in free text with a fixed marker, in five passes that each take the
 * previous pass's output. The passes look for bearer tokens, basic credentials, signed tokens,
 * user information in addresses and the values of named keys. Each one searches forward, copies
 * the text between hits unchanged and puts the marker in place of the secret. The white space
 * helpers at the end serve these passes and also the trimming of text elsewhere.
 */
#include "quarn/protocol/diagnostics/redact_secrets.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "quarn/core/secret_string.hpp"

namespace quarn::protocol {

namespace {

using core::kRedacted;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The underscore counts as part of a word, so the "token" inside "refresh_token" is not a word
// start.
bool is_word(char c) { return is_ascii_alnum(c) || c == '_'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Changes ASCII letters only and keeps the byte count, so an offset found in the copy is valid in
// the original text. The passes that ignore case rely on this.
std::string ascii_lower_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_bearer_token_char(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool is_signed_token_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.'; }

// Pass 1: the token after "bearer " in any letter case; the word itself stays.
std::string redact_bearer(std::string_view text) {
  static constexpr std::string_view kBearer = "bearer ";
  const std::string lower = ascii_lower_copy(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = lower.find(kBearer, pos);
    if (hit == std::string::npos) break;
    std::size_t start = hit + kBearer.size();
    std::size_t end = start;
    while (end < text.size() && is_bearer_token_char(text[end])) ++end;
    // Copies up to and including "bearer " in its original case. For "Bearer abc, x" the token is
    // "abc" and the output is "Bearer ", the marker, then ", x".
    out.append(text.substr(pos, start - pos));
    if (end > start) out.append(kRedacted);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// After pass 1: the credentials of an "Authorization: Basic ..." header (also
// "Proxy-Authorization", a quoted JSON key or "authorization=basic ..."). Pass 4 alone
// would take only the word "Basic" as the header's value, since that ends at the space,
// and leave the base64 user and password behind. The word "Basic " stays; pass 4 then
// replaces it as it does "Bearer".
std::string redact_basic_credentials(std::string_view text) {
  static constexpr std::string_view kKey = "authorization";
  static constexpr std::string_view kBasic = "basic ";
  const std::string lower = ascii_lower_copy(text);
  std::string out;
  out.reserve(text.size());
  // Bytes before copied are already in out, while pos is where the search goes on. They differ
  // because a rejected hit moves pos but copies nothing.
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = lower.find(kKey, pos);
    if (hit == std::string::npos) break;
    pos = hit + kKey.size();
    // A hyphen is no word character, so "Proxy-Authorization" passes, while "xauthorization" is
    // skipped.
    if (hit > 0 && is_word(text[hit - 1])) continue;
    std::size_t i = pos;
    if (i < text.size() && is_word(text[i])) continue;
    // Steps over the closing quote of a JSON key, either plain or escaped with a backslash, as in
    // JSON nested inside a string.
    if (i < text.size() && text[i] == '"') {
      i += 1;
    } else if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == '"') {
      i += 2;
    }
    if (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == '"') {
      i += 1;
    } else if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == '"') {
      i += 2;
    }
    // Each step above is guarded by the text size, so i is at most the length here; compare would
    // throw for a larger position.
    if (lower.compare(i, kBasic.size(), kBasic) != 0) continue;
    const std::size_t start = i + kBasic.size();
    std::size_t end = start;
    while (end < text.size() && is_bearer_token_char(text[end])) ++end;
    if (end > start) {
      out.append(text.substr(copied, start - copied));
      out.append(kRedacted);
      copied = end;
    }
    pos = std::max(pos, end);
  }
  out.append(text.substr(copied));
  return out;
}

// Pass 2: "eyJ" runs of at least 20 bytes with a dot (the shape of a signed token).
std::string redact_signed_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find("eyJ", pos);
    if (hit == std::string_view::npos) break;
    std::size_t end = hit;
    bool dot = false;
    // The three letters of the hit are token characters themselves, so end moves at least 3 bytes
    // and the outer loop always advances.
    while (end < text.size() && is_signed_token_char(text[end])) {
      dot = dot || text[end] == '.';
      ++end;
    }
    out.append(text.substr(pos, hit - pos));
    // Both conditions must hold: "eyJhbGciOi.abc" has a dot but only 14 bytes, so it is copied
    // unchanged.
    if (end - hit >= 20 && dot) {
      out.append(kRedacted);
    } else {
      out.append(text.substr(hit, end - hit));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

bool ends_authority(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || white_space_length_at(text, pos) > 0;
}

// Pass 3: user information before the last "@" of an address's authority.
std::string redact_address_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find("://", pos);
    if (hit == std::string_view::npos) break;
    const std::size_t start = hit + 3;
    std::size_t end = start;
    std::size_t last_at = std::string_view::npos;
    while (end < text.size() && !ends_authority(text, end)) {
      if (text[end] == '@') last_at = end;
      ++end;
    }
    out.append(text.substr(pos, start - pos));
    if (last_at != std::string_view::npos) {
      out.append(kRedacted);
      // Resumes on the "@" itself, so it is copied with the next stretch and the host stays
      // readable.
      pos = last_at;
    } else {
      // Without an "@" the search resumes right behind "://", so the scanned stretch is still
      // copied and searched.
      pos = start;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// Lower case, because they are compared with the lowered text. Their order does not matter: a
// match must end at a word boundary, so at most one key fits at a given position.
constexpr std::array<std::string_view, 12> kKeys = {
    "access_token", "refresh_token", "token", "password", "passwort", "secret",
    "api_key", "apikey", "stream_key", "ingest_key", "authorization", "key",
};

// Ends an unquoted value, so in "token=abc&x=1" it is "abc" and the next parameter survives.
bool ends_plain_value(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  return c == '&' || c == ',' || c == ';' || c == '"' || c == '\'' || c == '}' || white_space_length_at(text, pos) > 0;
}

struct ValueSpan {
  std::size_t start;
  std::size_t end;
};

// The value of a named key at `pos` (a word start), or none.
std::optional<ValueSpan> named_value_at(std::string_view text, std::string_view lower, std::size_t pos) {
  for (std::string_view key : kKeys) {
    if (lower.compare(pos, key.size(), key) != 0) continue;
    std::size_t i = pos + key.size();
    // The key must be the whole word: "tokens=5" does not count as "token".
    if (i < text.size() && is_word(text[i])) continue;
    if (i < text.size() && text[i] == '"') {
      i += 1;
    } else if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == '"') {
      i += 2;
    }
    if (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    bool quoted = false;
    if (i < text.size() && text[i] == '"') {
      quoted = true;
      i += 1;
    } else if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == '"') {
      quoted = true;
      i += 2;
    }
    std::size_t end = i;
    // A quoted value may hold spaces and commas. It also ends at a backslash, because an escaped
    // closing quote begins with one.
    if (quoted) {
      while (end < text.size() && text[end] != '"' && text[end] != '\\') ++end;
    } else {
      while (end < text.size() && !ends_plain_value(text, end)) ++end;
    }
    return ValueSpan{i, end};
  }
  return std::nullopt;
}

// Pass 4: values of named keys ("token=...", "\"password\": \"...\"").
std::string redact_named_values(std::string_view text) {
  const std::string lower = ascii_lower_copy(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text[0, copied) is in `out`
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Tries keys at word starts only, which named_value_at expects of its position.
    if (pos > 0 && is_word(text[pos - 1])) {
      ++pos;
      continue;
    }
    const auto value = named_value_at(text, lower, pos);
    if (!value) {
      ++pos;
      continue;
    }
    const std::string_view current = text.substr(value->start, value->end - value->start);
    if (!current.empty() && current != kRedacted) {
      out.append(text.substr(copied, value->start - copied));
      out.append(kRedacted);
      copied = value->end;
    }
    // Goes on behind the value, so a key name inside it is not taken for another key.
    pos = std::max(value->end, pos + 1);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

// Gives the byte length of the white space character at pos, or 0 if there is none. Bytes past the
// end read as 0, so a sequence cut off by the end of the text does not match.
std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) -> unsigned char {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const unsigned char b0 = byte(pos);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  const unsigned char b1 = byte(pos + 1);
  const unsigned char b2 = byte(pos + 2);
  if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;                      // U+0085, U+00A0
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                        // U+1680
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;                                                                  // U+2000..200A, 2028, 2029, 202F
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                        // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                        // U+3000
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = white_space_length_at(text, start);
    if (n == 0) break;
    start += n;
  }
  // From the end: step back over whole characters (the longest form is 3 bytes).
  std::size_t end = text.size();
  while (end > start) {
    bool trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= end - start; ++n) {
      // The length must equal n, so that the character ends exactly at end. For a trailing C2 A0,
      // n = 1 sees A0 alone and finds nothing, while n = 2 matches and removes both bytes.
      if (white_space_length_at(text, end - n) == n) {
        end -= n;
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return text.substr(start, end - start);
}

std::string redact_secrets(std::string_view text) {
  // Bearer tokens must go before the named values: an unquoted value ends at white space, so the
  // last pass alone would replace the word "Bearer" and leave the token after it.
  std::string out = redact_bearer(text);
  out = redact_basic_credentials(out);
  out = redact_signed_tokens(out);
  out = redact_address_credentials(out);
  return redact_named_values(out);
}

}  // namespace quarn::protocol
