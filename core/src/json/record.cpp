/*
 * Builds the error texts for unknown names and element counts, and converts JSON text into
 * numbers, string-based types and whole Value trees. Each read peeks first, so that input of the
 * wrong kind is refused by its first character before a token is read; the Reader then takes the
 * token and the codec converts it. A false return means the read failed, and out is meaningful
 * only after true. Codec<Value> calls itself for nested arrays and objects.
 */
#include "quarn/core/json/record.hpp"

#include <charconv>
#include <cmath>

#include <sodium.h>

#include "quarn/core/json/core_types.hpp"

namespace quarn::core::json {

namespace detail {

// Both callers below deal with a count of zero first; here it would give a bare "one of ". Two
// names are joined by "or", three or more become a comma-separated list after "one of".
std::string name_list(const std::string_view* names, std::size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_field_text(std::string_view key, const std::string_view* names, std::size_t count) {
  if (count == 0) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(names, count));
}

std::string unknown_variant_text(std::string_view name, const std::string_view* names, std::size_t count) {
  if (count == 0) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(names, count));
}

// The leading space lets the text follow directly on another phrase. Zero takes the plural: " with
// 0 elements".
std::string element_count_text(std::size_t count) {
  return count == 1 ? std::string(" with 1 element") : fmt::format(" with {} elements", count);
}

// Clears the whole capacity, not just size(), because a longer earlier text may have left bytes
// past the current end. sodium_memzero is used since a plain memset before clear() could be
// optimized away.
void wipe(std::string& s) {
  if (s.capacity() != 0) sodium_memzero(s.data(), s.capacity());
  s.clear();
}

}  // namespace detail

bool Codec<double>::read(Reader& r, double& out) {
  int c = r.peek();
  if (c != '-' && (c < '0' || c > '9')) return r.fail_invalid_type("f64");
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    // Integers above 2^53 may lose their last digits here: 9007199254740993 becomes
    // 9007199254740992.
    case Number::Kind::Unsigned: out = static_cast<double>(n.u); break;
    case Number::Kind::Signed: out = static_cast<double>(n.i); break;
    case Number::Kind::Float: out = n.d; break;
  }
  return true;
}

bool Codec<float>::read(Reader& r, float& out) {
  int c = r.peek();
  if (c != '-' && (c < '0' || c > '9')) return r.fail_invalid_type("f32");
  // Taken after peek and before read_number, so the slice below starts at the number itself;
  // from_chars skips no leading white space.
  std::size_t begin = r.pos();
  Number n;
  if (!r.read_number(n)) return false;
  // Parse the token again at float width so the value is the nearest float, not a
  // double rounded a second time.
  std::string_view token = r.text().substr(begin, r.pos() - begin);
  float f = 0;
  auto res = std::from_chars(token.data(), token.data() + token.size(), f);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same code and leaves f unchanged, so the
    // double's size tells them apart: 1e39 is above 1 and fails, 1e-60 is below 1 and becomes
    // zero.
    double d = n.kind == Number::Kind::Float ? n.d
               : n.kind == Number::Kind::Signed ? static_cast<double>(n.i)
                                                : static_cast<double>(n.u);
    if (std::fabs(d) > 1.0) return r.fail_invalid_value(n, "f32");
    // Keeps the sign of a vanished value: -1e-60 gives -0.0f.
    f = std::signbit(d) ? -0.0f : 0.0f;
  } else if (res.ec != std::errc()) {
    return r.fail_invalid_value(n, "f32");
  }
  out = f;
  return true;
}

bool Codec<Value>::read(Reader& r, Value& out) {
  int c = r.peek();
  switch (c) {
    case 'n': out = Value(); return r.read_null();
    // The switch has already matched the first letter, so only the rest of the word is passed. out
    // is set before that rest is checked.
    case 't': out = Value(true); return r.read_literal("rue");
    case 'f': out = Value(false); return r.read_literal("alse");
    case '"': {
      std::string_view s;
      if (!r.read_string(s)) return false;
      out = Value(s);
      return true;
    }
    case '[': {
      if (!r.enter()) return false;
      Array a;
      bool first = true;
      while (true) {
        bool done = false;
        if (!r.next_element(first, done)) return false;
        if (done) break;
        a.emplace_back();
        if (!read(r, a.back())) return false;
      }
      r.leave();
      out = Value(std::move(a));
      return true;
    }
    case '{': {
      if (!r.enter()) return false;
      Object o;
      bool first = true;
      while (true) {
        std::string_view key;
        bool done = false;
        if (!r.next_key(first, key, done)) return false;
        if (done) break;
        // key is only a view, so the name is copied before the nested read moves the reader on.
        std::string k(key);
        if (!r.expect_colon()) return false;
        Value v;
        if (!read(r, v)) return false;
        // With duplicate keys the last one wins: {"a":1,"a":2} yields a = 2.
        o.insert_or_assign(std::move(k), std::move(v));
      }
      r.leave();
      out = Value(std::move(o));
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!r.read_number(n)) return false;
        // The number keeps the kind the reader found, so integers do not pass through double and
        // stay exact.
        switch (n.kind) {
          case Number::Kind::Unsigned: out = Value(n.u); break;
          case Number::Kind::Signed: out = Value(n.i); break;
          case Number::Kind::Float: out = Value(n.d); break;
        }
        return true;
      }
      return r.fail_syntax(c == -1 ? "EOF while parsing a value" : "expected value");
  }
}

bool Codec<Uuid>::read(Reader& r, Uuid& out) {
  if (r.peek() != '"') return r.fail_invalid_type("a formatted UUID string");
  std::string_view s;
  if (!r.read_string(s)) return false;
  auto id = Uuid::parse(s);
  // A string with bad content fails here with the parser's own reason, unlike a non-string, which
  // fails above as a wrong type.
  if (!id) return r.fail_here(fmt::format("UUID parsing failed: {}", id.error()));
  out = *id;
  return true;
}

void Codec<Uuid>::write(TextWriter& w, const Uuid& v) {
  char text[36];
  v.write_to(text);
  // 32 hex digits and 4 hyphens make 36 characters; the explicit length means no terminator is
  // needed.
  w.string(std::string_view(text, 36));
}

bool Codec<Timestamp>::read(Reader& r, Timestamp& out) {
  if (r.peek() != '"') return r.fail_invalid_type("an RFC 3339 formatted date and time string");
  std::string_view s;
  if (!r.read_string(s)) return false;
  auto t = Timestamp::parse_rfc3339(s);
  if (!t) return r.fail_here(t.error());
  out = *t;
  return true;
}

bool Codec<Date>::read(Reader& r, Date& out) {
  if (r.peek() != '"') return r.fail_invalid_type("a formatted date string");
  std::string_view s;
  if (!r.read_string(s)) return false;
  auto d = Date::parse(s);
  if (!d) return r.fail_here(d.error());
  out = *d;
  return true;
}

bool Codec<SecretString>::read(Reader& r, SecretString& out) {
  if (r.peek() != '"') return r.fail_invalid_type("a string");
  std::string_view s;
  if (!r.read_string(s)) return false;
  out = SecretString(s);
  // Must come after out has taken its copy, as s may still view the scratch buffer. Without it the
  // secret could linger there.
  r.wipe_scratch();
  return true;
}

}  // namespace quarn::core::json
