/*
 * Turns URL text, optionally relative to a base, into a Url, and lets callers read it, write it
 * back or change its host, path and query. One pass over the text fills the parts in order, and
 * the first error ends it with a UrlError. Hosts go through their own parser, which yields an IPv4
 * number, eight IPv6 pieces or text. Parts are stored already percent-encoded, so writing the URL
 * out mostly joins them. The setters reuse the parser's host, path and query steps, so a changed
 * part follows the same encoding rules as a parsed one.
 */
#include "quarn/core/url.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

#include <fmt/format.h>
#include <unicode/uidna.h>

// The basic URL parser of the WHATWG URL Standard, written as its state machine so
// that each rule can be checked against the standard's text. Input and output are
// UTF-8; every delimiter is ASCII, so the machine runs over bytes and percent-encodes
// every non-ASCII byte (all encode sets contain everything above U+007E).

namespace quarn::core {
namespace {

// Lies outside 0 to 255, so it cannot equal a byte widened through unsigned char, not even a zero
// byte.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Needs a character that is_ascii_hex accepts. For 'B', the lower-cased 'b' gives 1 + 10 = 11.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(static_cast<char>(c)) - 'a' + 10;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Having a default port also marks a scheme as special and gives it a real origin, so a scheme
// added here changes is_special_scheme and Url::origin as well.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so it has to be named separately.
bool is_special_scheme(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The query, special-query, path and userinfo sets build on this one, so a byte added here is
// escaped in all four. The fragment set stands apart and leaves '#' as it is.
bool in_query_set(unsigned char b) { return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; }
bool in_path_set(unsigned char b) { return in_query_set(b) || b == '?' || b == '`' || b == '{' || b == '}'; }

// '%' is in none of the sets, so escapes already present in the input pass through and are not
// encoded twice: "%20" stays "%20".
bool needs_encoding(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query: return in_query_set(b);
    case EncodeSet::SpecialQuery: return in_query_set(b) || b == '\'';
    case EncodeSet::Path: return in_path_set(b);
    case EncodeSet::Userinfo:
      return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
             b == '|';
  }
  return true;
}

// Works on single bytes, so "é", which is C3 A9 in UTF-8, becomes "%C3%A9". The unsigned copy
// matters: shifting a negative char would give an index outside kHex.
void append_encoded(std::string& out, char ch, EncodeSet set) {
  const auto b = static_cast<unsigned char>(ch);
  if (!needs_encoding(b, set)) {
    out += ch;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xf];
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands: "%41" becomes "A", but "%4"
    // and "%zz" stay. The result can hold any byte, delimiters and zero included, so host checks
    // have to run after decoding.
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char b) {
  switch (b) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A '%' seen here has survived percent_decode, so a domain such as "a%zz" is refused. Opaque hosts
// are tested against the smaller set above and may keep their '%'.
bool is_forbidden_domain_code_point(unsigned char b) {
  return is_forbidden_host_code_point(b) || b < 0x20 || b == '%' || b == 0x7f;
}

// ---- IPv4 ----------------------------------------------------------------------

// A number part of an IPv4 host: decimal, "0x" hex or "0" octal. Values too large for
// any address saturate above 2^32 so that the caller refuses them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  // Only a part that is empty from the start is refused. "0x" has no digits left once its prefix
  // is gone and counts as 0.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    // A leading zero alone selects octal: "010" is 8, and "08" is refused because 8 is no octal
    // digit.
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : in) {
    const int c = static_cast<unsigned char>(ch);
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    // Capping at every step keeps value * radix inside 64 bits however many digits follow. Once
    // reached, the cap holds, and it lies above the largest limit parse_ipv4 tests, 2^32.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, so callers may use back() unchecked: "" gives one empty part, "a."
// gives "a" and "". The parts are views into the argument's text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = in.find('.');
    parts.push_back(in.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    in.remove_prefix(dot + 1);
  }
}

// The standard's "ends in a number": such a domain must parse as IPv4 or fail.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot does not count, so "1.2.3.4." is judged by "4". Only one is dropped: "1.."
  // still has an empty last part and is not a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // The digit test is needed besides the parse: "09" fails as octal but still counts as a number,
  // so "a.09" goes to parse_ipv4 and is refused instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes the others leave. In "127.1" there are two numbers, so the
  // last must be below 2^24, and 127 << 24 plus 1 is 127.0.0.1. With one to four numbers the shift
  // stays between 32 and 8.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

// ---- IPv6 ----------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  // piece is the next slot to fill; compress is the slot right after "::", or -1 while none was
  // seen. The "::" takes up one slot itself, so it stands for at least one zero piece.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" is refused, since the zeros could then be shared out in more than one way.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // A fifth hex digit is left unread and then refused below, where only ':' or the end may
    // follow.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex are really decimal, so go back and read them again.
      p -= length;
      // The IPv4 part fills two slots and so has to begin at slot 6 or earlier.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // Leading zeros are refused here: "0" is fine, "01" is not. This is stricter than
            // parse_ipv4, which reads "01" as octal.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 and then 168 give 192 * 256 + 168, which is
        // 0xc0a8. The slot moves on after the second and fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error, as in "1:". In "1::" the second colon is still to
      // come, and the next round takes it.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the back, last one first, leaving zeros in the gap. "1::2:3"
    // is read as 1, 0, 2, 3 with compress 2 and piece 4, so two swaps take slot 3 to 7 and slot 2
    // to 6.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of at least two zero pieces.
  int compress = -1;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::". Only a run at the very front has to write both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains -------------------------------------------------------------------

const UIDNA* uts46() {
  // UTS #46 as the URL Standard's "domain to ASCII" asks: CheckBidi, CheckJoiners,
  // non-transitional, no STD3 rules. ICU always checks hyphens and DNS lengths; those
  // findings are ignored below. The object is immutable and safe to share.
  static const UIDNA* const idna = [] {
    // Runs once, on first use. If opening fails, the null stays for the life of the process and
    // domain_to_ascii refuses every name that needs IDNA.
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Decides whether ICU is needed at all. Labels starting with "xn--", in either case, are pure
// ASCII but go there too, because their Punycode has to be checked.
bool needs_idna(std::string_view domain) {
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return true;
  }
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--")) return true;
  }
  return false;
}

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_idna(domain)) {
    // Plain ASCII without Punycode labels: UTS #46 only lower-cases it.
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    const UIDNA* idna = uts46();
    // The length limit keeps the first buffer size, twice the input plus 16, within the int32_t
    // that ICU takes.
    if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::unexpected(UrlError::InvalidHost);
    result.resize(domain.size() * 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                    result.data(), static_cast<int32_t>(result.size()), &info, &status);
      // On overflow ICU reports the full length it needs, so the second attempt has room. Another
      // overflow would count as a failure below.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
        return std::unexpected(UrlError::InvalidHost);
      }
      result.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  if (result.empty()) return std::unexpected(UrlError::InvalidHost);
  // This has to come after the mapping, which can turn non-ASCII characters into delimiters: the
  // full-width solidus U+FF0F becomes '/'.
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::unexpected(UrlError::InvalidHost);
  }
  return result;
}

// Only the field that belongs to kind carries a value: ipv4, ipv6, or text for domains and opaque
// hosts. The others keep their defaults.
struct ParsedHost {
  HostKind kind = HostKind::None;
  std::string text;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

std::expected<ParsedHost, UrlError> parse_host(std::string_view in, bool is_opaque) {
  ParsedHost host;
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::unexpected(UrlError::InvalidHost);
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::unexpected(UrlError::InvalidHost);
    host.kind = HostKind::Ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (is_opaque) {
    for (char c : in) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::unexpected(UrlError::InvalidHost);
    }
    host.kind = in.empty() ? HostKind::Empty : HostKind::Opaque;
    for (char c : in) append_encoded(host.text, c, EncodeSet::C0Control);
    return host;
  }
  // Decoding and mapping come before the number test so that escaped digits count as well: "%31.1"
  // becomes "1.1" and then the address 1.0.0.1.
  auto ascii = domain_to_ascii(percent_decode(in));
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(UrlError::InvalidHost);
    host.kind = HostKind::Ipv4;
    host.ipv4 = *address;
    return host;
  }
  host.kind = HostKind::Domain;
  host.text = std::move(*ascii);
  return host;
}

// Path text keeps its escapes, so the escaped dot has to be recognised here, in either case.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

std::string without_tabs_and_newlines(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

// Holds no state: its functions are static and write straight into a Url, which lets the Url
// setters run single steps of the parser on an existing object.
class UrlParser {
 public:
  static std::expected<Url, UrlError> parse(std::string_view raw, const Url* base);
  static void set_host(Url& u, const ParsedHost& host) {
    u.host_kind_ = host.kind;
    u.host_text_ = host.text;
    u.ipv4_ = host.ipv4;
    u.ipv6_ = host.ipv6;
  }
  // The path state from s[p] on: returns the index of the "?" or "#" that ends the
  // path, or s.size(). With `in_setter`, "?" and "#" belong to the path.
  static std::size_t path_state(Url& u, std::string_view s, std::size_t p, bool in_setter);
  // Replaces the query with the text from s[p] on. Unless in_setter is true, a "#" ends the query
  // and the rest becomes the fragment, so nothing is left to parse afterwards.
  static void query_state(Url& u, std::string_view s, std::size_t p, bool in_setter);
};

std::size_t UrlParser::path_state(Url& u, std::string_view s, std::size_t p, bool in_setter) {
  std::string buffer;
  for (;; ++p) {
    const int c = p < s.size() ? static_cast<unsigned char>(s[p]) : kEof;
    const bool slash = c == '/' || (u.special_ && c == '\\');
    if (c == kEof || slash || (!in_setter && (c == '?' || c == '#'))) {
      if (is_double_dot(buffer)) {
        // A ".." above the root is dropped without an error, so "/../a" gives "/a".
        if (!u.segments_.empty()) u.segments_.pop_back();
        // A dot segment that ends the path leaves an empty segment, which keeps the trailing
        // slash: "/a/b/.." becomes "/a/", while "/a/../b" becomes "/b".
        if (!slash) u.segments_.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) u.segments_.emplace_back();
      } else {
        u.segments_.push_back(std::move(buffer));
      }
      // The move above leaves the buffer with unspecified content, so it must be cleared before
      // the next segment.
      buffer.clear();
      if (!slash) return p;
    } else {
      append_encoded(buffer, s[p], EncodeSet::Path);
    }
  }
}

void UrlParser::query_state(Url& u, std::string_view s, std::size_t p, bool in_setter) {
  const EncodeSet set = u.special_ ? EncodeSet::SpecialQuery : EncodeSet::Query;
  // Creating the string first makes the query present even when no text follows, so "?" at the end
  // is not lost.
  std::string& query = u.query_.emplace();
  for (; p < s.size(); ++p) {
    if (!in_setter && s[p] == '#') {
      u.fragment_.emplace();
      for (++p; p < s.size(); ++p) append_encoded(*u.fragment_, s[p], EncodeSet::Fragment);
      return;
    }
    append_encoded(query, s[p], set);
  }
}

std::expected<Url, UrlError> UrlParser::parse(std::string_view raw, const Url* base) {
  // Strip leading and trailing C0 controls and spaces; drop tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  const std::string input = without_tabs_and_newlines(raw);
  const std::string_view s = input;
  const auto n = static_cast<std::ptrdiff_t>(s.size());

  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, PathStart, Path,
    OpaquePath, Query, Fragment
  };

  Url u;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  // Keeps the colons of "[::1]" from being taken for the start of the port.
  bool inside_brackets = false;
  bool password_token_seen = false;
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? static_cast<unsigned char>(s[i]) : kEof; };
  auto remaining_starts_with = [&](std::ptrdiff_t p, char c) { return at(p + 1) == c; };
  auto copy_authority = [&](const Url& from) {
    u.username_ = from.username_;
    u.password_ = from.password_;
    u.host_kind_ = from.host_kind_;
    u.host_text_ = from.host_text_;
    u.ipv4_ = from.ipv4_;
    u.ipv6_ = from.ipv6_;
    u.port_ = from.port_;
  };

  // Each round handles one byte. A state that does --p hands the same byte to the next state,
  // since the loop's ++p undoes the step. p is signed because it can be -1 for a moment.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          u.scheme_ = std::move(buffer);
          buffer.clear();
          u.special_ = is_special_scheme(u.scheme_);
          // Refused before the base is looked at, so no later state has to handle this scheme.
          if (u.scheme_ == "file") return std::unexpected(UrlError::UnsupportedScheme);
          // With a base of the same special scheme, "http:foo" is a relative path. Without one,
          // the missing slashes are forgiven and "foo" is the host.
          if (u.special_ && base != nullptr && base->scheme_ == u.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (u.special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            u.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // The text only looked like a scheme, as "dir/page" does up to its slash, so it is read
          // again from the start as a relative reference.
          buffer.clear();
          state = State::NoScheme;
          p = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // applied to it: "#x" on "mailto:a" gives "mailto:a#x".
        if (base == nullptr || (base->opaque_path_ && c != '#')) return std::unexpected(UrlError::MissingScheme);
        if (base->opaque_path_) {
          u.scheme_ = base->scheme_;
          u.special_ = base->special_;
          u.opaque_path_ = true;
          u.opaque_path_text_ = base->opaque_path_text_;
          u.query_ = base->query_;
          u.fragment_.emplace();
          state = State::Fragment;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        u.scheme_ = base->scheme_;
        u.special_ = base->special_;
        if (c == '/' || (u.special_ && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(*base);
          u.segments_ = base->segments_;
          u.query_ = base->query_;
          if (c == '?') {
            u.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            u.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            u.query_.reset();
            if (!u.segments_.empty()) u.segments_.pop_back();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (u.special_ && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // One slash keeps the base's credentials, host and port but not its segments, so the
          // path starts from the root.
          copy_authority(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials, so it is put back in escaped
          // form: in "a@b@h" the user name is "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates name and password; later ones are escaped into the
            // password. The flag outlives this loop, so text before a further "@" goes on filling
            // the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? u.password_ : u.username_, ch, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.special_ && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError::MissingHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(UrlError::MissingHost);
          auto host = parse_host(buffer, !u.special_);
          if (!host) return std::unexpected(host.error());
          set_host(u, *host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.special_ && c == '\\')) {
          --p;
          if (u.special_ && buffer.empty()) return std::unexpected(UrlError::MissingHost);
          auto host = parse_host(buffer, !u.special_);
          if (!host) return std::unexpected(host.error());
          set_host(u, *host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.special_ && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit stops the number long before it could overflow, while
              // leading zeros of any length are still accepted.
              if (port > 65535) return std::unexpected(UrlError::InvalidPort);
            }
            if (default_port(u.scheme_) == port) {
              u.port_.reset();
            } else {
              u.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::unexpected(UrlError::InvalidPort);
        }
        break;

      case State::PathStart:
        if (u.special_) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          u.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          u.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        // The path runs to its end in one go; the query and fragment follow.
        const auto end = path_state(u, s, static_cast<std::size_t>(p), false);
        if (at(static_cast<std::ptrdiff_t>(end)) == '?') {
          query_state(u, s, end + 1, false);
        } else if (at(static_cast<std::ptrdiff_t>(end)) == '#') {
          u.fragment_.emplace();
          for (std::size_t i = end + 1; i < s.size(); ++i) append_encoded(*u.fragment_, s[i], EncodeSet::Fragment);
        }
        return u;
      }

      case State::OpaquePath:
        if (c == '?') {
          query_state(u, s, static_cast<std::size_t>(p) + 1, false);
          return u;
        }
        if (c == '#') {
          u.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          // Dots and slashes have no meaning in an opaque path, and spaces stay as they are; only
          // controls and non-ASCII bytes are escaped.
          append_encoded(u.opaque_path_text_, static_cast<char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        query_state(u, s, static_cast<std::size_t>(p), false);
        return u;

      case State::Fragment:
        if (c != kEof) append_encoded(*u.fragment_, static_cast<char>(c), EncodeSet::Fragment);
        break;
    }
    // A state that stepped back at the end leaves p below n, so the next state still gets its turn
    // at kEof before the loop stops.
    if (p >= n) break;
  }
  return u;
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) { return UrlParser::parse(input, base); }

std::optional<std::string_view> Url::password() const {
  if (password_.empty()) return std::nullopt;
  return password_;
}

std::optional<std::string> Url::host() const {
  switch (host_kind_) {
    case HostKind::None: return std::nullopt;
    case HostKind::Ipv4: return serialize_ipv4(ipv4_);
    case HostKind::Ipv6: return serialize_ipv6(ipv6_);
    case HostKind::Domain:
    case HostKind::Opaque:
    case HostKind::Empty: return host_text_;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Url::ipv4_address() const {
  if (host_kind_ != HostKind::Ipv4) return std::nullopt;
  return ipv4_;
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6_address() const {
  if (host_kind_ != HostKind::Ipv6) return std::nullopt;
  return ipv6_;
}

// port_ is empty when the URL names its scheme's default, so the lookup supplies it. 0 means that
// neither is known.
std::uint16_t Url::port_or_default() const {
  if (port_) return *port_;
  return default_port(scheme_).value_or(0);
}

// Each segment brings its own leading slash: no segments give "", one empty segment gives "/", and
// a last empty segment gives the trailing slash.
std::string Url::path() const {
  if (opaque_path_) return opaque_path_text_;
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

// An empty query after a bare "?" is not the same as no query, and href() keeps that difference.
// The view points into this Url and lasts only until its query changes.
std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::None) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host();
    if (port_) out += fmt::format(":{}", *port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_.front().empty()) {
    // Without "/." the path "//x" would read back as a host.
    out += "/.";
  }
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

// Schemes without a default port get the text "null", which thus must not be taken for a match
// between two such URLs. The port appears only when it is not the default.
std::string Url::origin() const {
  if (!default_port(scheme_)) return "null";
  std::string out = scheme_ + "://" + host().value_or("");
  if (port_) out += fmt::format(":{}", *port_);
  return out;
}

// The Url is written to only after the new host has parsed, so a false result leaves it unchanged.
// Text from the first "/", "?" or "#" on is ignored, so "h/x" sets "h". The current port stays.
bool Url::set_host(std::string_view value) {
  if (opaque_path_) return false;
  const std::string in = without_tabs_and_newlines(value);
  std::string buffer;
  bool inside_brackets = false;
  for (char c : in) {
    // A port cannot be given along with the host; "h:81" is refused as a whole.
    if (c == ':' && !inside_brackets) return false;
    if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer += c;
  }
  // Credentials and a port mean nothing without a host, and special schemes need one in any case,
  // so clearing it is refused then.
  if (buffer.empty() && (special_ || !username_.empty() || !password_.empty() || port_)) return false;
  auto host = parse_host(buffer, !special_);
  if (!host) return false;
  UrlParser::set_host(*this, *host);
  return true;
}

// "?" and "#" do not end the path here but are escaped into it: "a?b" gives "/a%3Fb". A leading
// slash is optional, since path() writes one before each segment.
void Url::set_path(std::string_view value) {
  if (opaque_path_) return;
  segments_.clear();
  const std::string in = without_tabs_and_newlines(value);
  std::size_t start = 0;
  if (special_) {
    if (!in.empty() && (in[0] == '/' || in[0] == '\\')) start = 1;
  } else if (!in.empty()) {
    if (in[0] == '/') start = 1;
  } else {
    // With a host the path may be empty. Without one, an empty segment is stored so that the path
    // becomes "/".
    if (host_kind_ == HostKind::None) segments_.emplace_back();
    return;
  }
  UrlParser::path_state(*this, in, start, true);
}

// Both nullopt and "" remove the query, while "?" alone leaves an empty one in place. Only one
// leading "?" is dropped, and a "#" in the value is escaped as "%23" and starts no fragment.
void Url::set_query(std::optional<std::string_view> value) {
  if (!value || value->empty()) {
    query_.reset();
    // An opaque path's trailing spaces were kept only because a query or fragment
    // followed; without either they would be stripped on the next parse.
    if (opaque_path_ && !fragment_) {
      while (!opaque_path_text_.empty() && opaque_path_text_.back() == ' ') opaque_path_text_.pop_back();
    }
    return;
  }
  std::string_view text = *value;
  if (text.front() == '?') text.remove_prefix(1);
  const std::string in = without_tabs_and_newlines(text);
  UrlParser::query_state(*this, in, 0, true);
}

}  // namespace quarn::core
