/*
 * Turns values into JSON text appended to one string. Scalars, keys and opening brackets first
 * pass through before_value, which uses after_key_ and the stack in levels_ to decide what must
 * precede them. Inside an object each value must follow a call to key, and each begin call needs
 * its matching end call. Floats share one formatter, which rearranges the scientific digits from
 * to_chars, so that the text reads back as the same number.
 */
#include "quarn/core/json/writer.hpp"

#include <charconv>
#include <cmath>

namespace quarn::core::json {

namespace {

// Python-compatible spelling of the shortest round-trip digits: positional for
// decimal exponents from -4 to 15 (whole values keep ".0"), otherwise
// "d.ddde+XX" with at least two exponent digits.
void append_shortest(std::string& out, std::string_view sci) {
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  // to_chars always writes an exponent in scientific form, so 'e' is found. For 1234.5 the input
  // "1.2345e+03" splits into digits "12345" and exponent 3.
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus but no leading plus, so "+03" would otherwise leave exponent at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (negative) out += '-';
  if (exponent >= -4 && exponent < 16) {
    // Number of digits before the decimal point. 1234.5 has point 4 and gives "1234.5"; 0.001 has
    // point -2, so two zeros go between "0." and "1"; 100 has the single digit "1" and point 3, so
    // two zeros and ".0" follow.
    int point = exponent + 1;
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
    return;
  }
  // Reached for exponents below -4 or above 15: 1e16 gives "1e+16" and 1.5e-7 gives "1.5e-07".
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

}  // namespace

// JSON has no NaN or infinity, so these become null. The formatter also relies on this check,
// since "inf" and "nan" carry no exponent.
void append_float64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  append_shortest(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// Formats at float width rather than widening: 0.1f gives "0.1", where the double of the same
// value would give 0.10000000149011612.
void append_float32(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  append_shortest(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void append_escaped_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the pending stretch of plain characters, copied in one piece when an escape
  // interrupts it. For a"b the "a" is copied, then the escaped quote, then "b" by the append after
  // the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(s, run);
  out += '"';
}

void TextWriter::before_value() {
  // The key has already written its separator and indentation, so its value adds neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (layout_ == Layout::Indented) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
}

void TextWriter::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, which must see the parent's level. The empty mark spares the first
  // key a comma.
  levels_.push_back({true});
}

void TextWriter::key(std::string_view name) {
  before_value();
  append_escaped_string(out_, name);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  after_key_ = true;
}

void TextWriter::end_object() {
  // Read before the pop, which destroys the level. An empty object stays "{}" in both layouts;
  // otherwise the closing brace goes on its own line, indented to the parent's depth.
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (layout_ == Layout::Indented && !empty) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  out_ += '}';
}

void TextWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false});
}

void TextWriter::end_array() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (layout_ == Layout::Indented && !empty) {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
  }
  out_ += ']';
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::unsigned_integer(std::uint64_t u) {
  before_value();
  // Enough for either 64-bit type: the largest unsigned value has 20 digits, and the lowest signed
  // one 20 characters with its minus. So to_chars cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, res.ptr);
}

void TextWriter::signed_integer(std::int64_t i) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, res.ptr);
}

void TextWriter::float64(double d) {
  before_value();
  append_float64(out_, d);
}

void TextWriter::float32(float f) {
  before_value();
  append_float32(out_, f);
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_escaped_string(out_, s);
}

// Appended as it stands, without escaping or re-indenting, so the caller must pass exactly one
// complete JSON value.
void TextWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

// Recurses once per nesting level, so stack use grows with the depth of the tree.
void TextWriter::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: boolean(v.as_bool()); break;
    case Value::Kind::Unsigned: unsigned_integer(v.as_unsigned()); break;
    case Value::Kind::Signed: signed_integer(v.as_signed()); break;
    case Value::Kind::Float: float64(v.as_float()); break;
    case Value::Kind::String: string(v.as_string()); break;
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

std::string to_text(const Value& value, Layout layout) {
  TextWriter w(layout);
  w.value(value);
  return w.take();
}

}  // namespace quarn::core::json
