/*
 * Reads JSON step by step from one text buffer, without building a tree. A caller opens a
 * container with enter, walks it with next_key and expect_colon or with next_element, and reads,
 * skips or captures each value in between. All steps share the cursor pos_ and one stored fault:
 * the first failure is kept with its byte offset, and take_error works out line and column from it
 * later. Strings without escapes are returned as views into the text, decoded ones as views into a
 * scratch buffer that a later read reuses.
 */
#include "quarn/core/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <sodium.h>

#include "quarn/core/utf8.hpp"

namespace quarn::core::json {

namespace {

// JSON allows just these four; std::isspace would also accept vertical tab and form feed and
// depends on the locale.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text of a string as refusal messages name it: in double quotes, with the escapes
// a reader of the message expects.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Writes a double without an exponent by taking the shortest round-trip digits in scientific form
// and moving the decimal point. 12.5 arrives as 1.25e+01, giving digits 125 and point 2, hence
// 12.5.
std::string float_positional(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // The shortest scientific form of a double takes at most 24 characters, so the conversion cannot
  // run out of room.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci = [-]D[.DDD]e[+-]XX
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  std::string out = negative ? "-" : "";
  int point = exponent + 1;  // digits before the decimal point
  // For 1.5e-04 the point is -3: three zeros follow "0." and the result is 0.00015.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // Whole numbers are padded up to the point and keep ".0" to show that they are floating point:
    // 1500 has digits 15 and point 4, giving 1500.0. Zero also lands here, as 0.0.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float: return fmt::format("floating point `{}`", float_positional(n.d));
  }
  return {};
}

std::string ReadError::to_string() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

void Reader::wipe_scratch() {
  for (std::string* s : {&scratch_, &key_scratch_}) {
    // Clears the whole capacity, since shorter later contents leave old bytes behind the current
    // size. sodium_memzero is not optimised away as a plain memset may be. Views handed out
    // earlier from these buffers lose their contents.
    if (s->capacity() != 0) sodium_memzero(s->data(), s->capacity());
    s->clear();
  }
}

// Skips whitespace for good, so afterwards pos_ stands on the returned character. The cast to
// unsigned char keeps byte 0xFF distinct from -1, the end mark.
int Reader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Call after the top-level value: only whitespace may remain.
bool Reader::finish() {
  if (failed()) return false;
  if (peek() != -1) return fail_syntax("trailing characters");
  return true;
}

bool Reader::fail_at(std::string message, std::size_t offset) {
  // The first fault wins, so errors raised while callers unwind cannot hide the cause. The
  // constant false lets callers fail and return in one statement.
  if (!error_) error_ = Fault{std::move(message), offset};
  return false;
}

bool Reader::fail_syntax(std::string_view message) {
  // The offset lies one past the current character, so the reported column counts that character
  // too; at the end of the text it is clamped.
  return fail_at(std::string(message), std::min(pos_ + 1, text_.size()));
}

bool Reader::fail_here(std::string message) { return fail_at(std::move(message), pos_); }

// Counts from the start of the text, a cost paid only on failure. Columns count bytes, so a
// two-byte character adds two. The stored fault stays in place, and without one the result is a
// default ReadError.
ReadError Reader::take_error() const {
  ReadError e;
  if (!error_) return e;
  e.message = error_->message;
  ReadError::Position p;
  std::size_t end = std::min(error_->offset, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  e.position = p;
  return e;
}

bool Reader::enter() {
  if (failed()) return false;
  // depth_ is the number of levels left, and the last one is never handed out: a budget of 3
  // allows two nested containers. The caller must already have seen the opening bracket at pos_,
  // as it is not checked here.
  if (depth_ <= 1) return fail_syntax("recursion limit exceeded");
  --depth_;
  ++pos_;
  return true;
}

// Set first to true before the first call, and read the colon and the value between calls. A true
// result with done set means the closing brace was consumed and key was not touched.
bool Reader::next_key(bool& first, std::string_view& key, bool& done) {
  if (failed()) return false;
  done = false;
  int c = peek();
  if (c == '}') {
    // Kept before the cursor moves on, so the offset of the closing bracket stays known.
    close_pos_ = pos_;
    ++pos_;
    done = true;
    return true;
  }
  if (c == -1) return fail_syntax("EOF while parsing an object");
  if (!first) {
    if (c != ',') return fail_syntax("expected `,` or `}`");
    ++pos_;
    c = peek();
  }
  first = false;
  if (c == '"') {
    std::size_t start = pos_ + 1;
    // Keys have their own buffer, so reading a string value does not overwrite the key it belongs
    // to. The next key does.
    if (!scan_string(&key_scratch_)) return false;
    // The cursor is now past the closing quote, so both quotes are excluded: for "ab" at offset 0,
    // start is 1, pos_ is 4 and the length is 2.
    key = last_escaped_ ? std::string_view(key_scratch_) : text_.substr(start, pos_ - start - 1);
    return true;
  }
  // A brace can be met here only after a comma, because the check at the top handles one that
  // follows the opening brace or a value.
  if (c == '}') return fail_syntax("trailing comma");
  if (c == -1) return fail_syntax("EOF while parsing a value");
  return fail_syntax("key must be a string");
}

bool Reader::expect_colon() {
  if (failed()) return false;
  int c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c == -1) return fail_syntax("EOF while parsing an object");
  return fail_syntax("expected `:`");
}

// Follows the same protocol as next_key, but stops in front of the element without checking that a
// value begins there; the read that follows does that.
bool Reader::next_element(bool& first, bool& done) {
  if (failed()) return false;
  done = false;
  int c = peek();
  if (c == ']') {
    close_pos_ = pos_;
    ++pos_;
    done = true;
    return true;
  }
  if (c == -1) return fail_syntax("EOF while parsing a list");
  if (!first) {
    if (c != ',') return fail_syntax("expected `,` or `]`");
    ++pos_;
    c = peek();
    if (c == ']') return fail_syntax("trailing comma");
    if (c == -1) return fail_syntax("EOF while parsing a value");
  }
  first = false;
  return true;
}

// Expects pos_ on the opening quote. The view may point into scratch_, so copy it before the next
// read_string.
bool Reader::read_string(std::string_view& out) {
  if (failed()) return false;
  std::size_t start = pos_ + 1;
  if (!scan_string(&scratch_)) return false;
  out = last_escaped_ ? std::string_view(scratch_) : text_.substr(start, pos_ - start - 1);
  return true;
}

// Reads a string starting at the opening quote. Without escapes the text is left in
// place and last_escaped_ stays false; with escapes the decoded text goes to *out.
bool Reader::scan_string(std::string* out) {
  // Happens even if the new string has no escapes, so any earlier view into this buffer is stale
  // after the call.
  if (out) out->clear();
  last_escaped_ = false;
  ++pos_;  // opening quote
  std::size_t run = pos_;  // start of the pending unescaped run
  while (true) {
    if (pos_ >= text_.size()) {
      pos_ = text_.size();
      return fail_at("EOF while parsing a string", text_.size());
    }
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      // Without escapes nothing is copied, since the caller takes the text in place.
      if (out && last_escaped_) out->append(text_.substr(run, pos_ - run));
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      std::size_t p = pos_;
      // Checks the whole multi-byte sequence and steps over it; its bytes remain part of the
      // pending run.
      if (!utf8::decode(text_, p)) return fail_syntax("invalid unicode code point");
      pos_ = p;
      continue;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    // An escape: from here on the decoded text is built in *out.
    if (out) out->append(text_.substr(run, pos_ - run));
    last_escaped_ = true;
    ++pos_;
    if (pos_ >= text_.size()) return fail_at("EOF while parsing a string", text_.size());
    char e = text_[pos_];
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return fail_syntax("invalid escape");
    }
    if (simple) {
      if (out) out->push_back(simple);
      ++pos_;
      run = pos_;
      continue;
    }
    // Starts with pos_ on the 'u' and ends just past the fourth digit.
    auto read_hex4 = [&](std::uint32_t& v) {
      v = 0;
      for (int k = 0; k < 4; ++k) {
        ++pos_;
        if (pos_ >= text_.size()) return fail_at("EOF while parsing a string", text_.size());
        int h = hex_value(text_[pos_]);
        if (h < 0) return fail_syntax("invalid escape");
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      ++pos_;
      return true;
    };
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) return false;
    char32_t scalar = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Decoding a lone surrogate would produce text that is not UTF-8.
      pos_ -= 1;
      return fail_syntax("lone trailing surrogate in hex escape");
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        if (pos_ >= text_.size()) return fail_at("EOF while parsing a string", text_.size());
        return fail_syntax("lone leading surrogate in hex escape");
      }
      ++pos_;  // at 'u'
      std::uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        // Steps back onto the last hex digit, so the reported column ends with the escape.
        pos_ -= 1;
        return fail_syntax("lone leading surrogate in hex escape");
      }
      scalar = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) utf8::append(*out, scalar);
    run = pos_;
  }
}

bool Reader::read_number(Number& out) {
  if (failed()) return false;
  return scan_number(&out);
}

// Needs a minus sign or digit at pos_, as the first access has no bounds check. Integers that fit
// 64 bits stay exact, and the rest become doubles. A null out checks the grammar only.
bool Reader::scan_number(Number* out) {
  std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return fail_at("EOF while parsing a value", text_.size());
  if (!is_digit(text_[pos_])) return fail_syntax("invalid number");
  std::size_t int_begin = pos_;
  // JSON forbids leading zeros, so 0 and 0.5 pass while 01 is refused.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_syntax("invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return fail_at("EOF while parsing a value", text_.size());
    if (!is_digit(text_[pos_])) return fail_syntax("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  long long exponent = 0;
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      exp_negative = text_[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= text_.size()) return fail_at("EOF while parsing a value", text_.size());
    if (!is_digit(text_[pos_])) return fail_syntax("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      // Stops growing once it reaches 100000, so it stays below a million and cannot overflow,
      // while the loop still consumes every digit.
      if (exponent < 100000) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (!out) return true;

  if (!is_float) {
    std::uint64_t magnitude = 0;
    auto res = std::from_chars(text_.data() + int_begin, text_.data() + int_end, magnitude);
    if (res.ec == std::errc()) {
      if (!negative) {
        out->kind = Number::Kind::Unsigned;
        out->u = magnitude;
        return true;
      }
      // The limit is 2^63, one more than the largest positive value, because the smallest int64
      // has that magnitude.
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        // An integer written -0 is reported as plain unsigned zero.
        if (magnitude == 0) {
          out->kind = Number::Kind::Unsigned;
          out->u = 0;
          return true;
        }
        out->kind = Number::Kind::Signed;
        // Unsigned subtraction wraps, so 5 becomes 2^64 - 5 and converts to -5. This also works
        // for 2^63, where negating a signed value would overflow.
        out->i = static_cast<std::int64_t>(0 - magnitude);
        return true;
      }
    }
    // Beyond 64 bits: read as a double, as the refusal texts name it.
  }
  double d = 0;
  auto res = std::from_chars(text_.data() + start, text_.data() + pos_, d);
  // from_chars gives this same code for too large and too small, so the size is estimated from the
  // text: 1e400 yields 1 + 400 = 401 and is refused, 1e-400 yields -399 and reads as zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is refused (it would become infinity); underflow reads as zero.
    // Decimal magnitude: the integer digits (without leading zeros) plus the exponent.
    std::size_t first_nonzero = int_begin;
    while (first_nonzero < int_end && text_[first_nonzero] == '0') ++first_nonzero;
    long long magnitude = static_cast<long long>(int_end - first_nonzero) + exponent;
    if (magnitude > 0) return fail_at("number out of range", start + 1);
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || !std::isfinite(d)) {
    return fail_at("number out of range", start + 1);
  }
  out->kind = Number::Kind::Float;
  out->d = d;
  return true;
}

// The caller has already matched the first letter, so only the rest is compared. What follows the
// word is left to the next step.
bool Reader::read_literal(std::string_view rest) {
  if (failed()) return false;
  ++pos_;
  for (char c : rest) {
    if (pos_ >= text_.size()) return fail_at("EOF while parsing a value", text_.size());
    if (text_[pos_] != c) return fail_syntax("expected ident");
    ++pos_;
  }
  return true;
}

bool Reader::read_null() { return read_literal("ull"); }

// Leaves the depth budget alone, whereas capture_value charges it for each open bracket.
bool Reader::skip_value() { return skip(false); }

bool Reader::capture_value(Span& out) {
  // Moves past leading whitespace first, so the span runs from the first character of the value to
  // just past its last.
  peek();
  out.begin = pos_;
  if (!skip(true)) return false;
  out.end = pos_;
  return true;
}

// Works without recursion: the outer loop reads the start of a value, the inner loop handles what
// follows it. For [1,{"a":2}] it pushes '[', reads 1, takes the comma, pushes '{', reads the key
// and 2, then the inner loop closes both brackets and finds the stack empty.
bool Reader::skip(bool count_depth) {
  if (failed()) return false;
  std::string stack;  // one byte per open bracket
  int entered = 0;
  auto open = [&](char c) {
    if (count_depth) {
      if (depth_ <= 1) return fail_syntax("recursion limit exceeded");
      --depth_;
      ++entered;
    }
    stack.push_back(c);
    ++pos_;
    return true;
  };
  auto close = [&]() {
    stack.pop_back();
    ++pos_;
    if (count_depth) {
      ++depth_;
      --entered;
    }
  };
  auto fail_restoring = [&]() {
    // Gives back the levels still open, so depth_ is the same after a failure as before the call.
    depth_ += entered;
    return false;
  };
  while (true) {
    // A value is expected here.
    int c = peek();
    switch (c) {
      case -1:
        fail_syntax("EOF while parsing a value");
        return fail_restoring();
      case '{':
        if (!open('{')) return fail_restoring();
        c = peek();
        if (c == '}') {
          // An empty container is a finished value, so the break goes on to the inner loop; the
          // continue further down expects a member value instead.
          close();
          break;
        }
        if (c == -1) {
          fail_syntax("EOF while parsing an object");
          return fail_restoring();
        }
        if (c != '"') {
          fail_syntax("key must be a string");
          return fail_restoring();
        }
        // With no output buffer the key is checked but not decoded, and views into the scratch
        // buffers survive.
        if (!scan_string(nullptr) || !expect_colon()) return fail_restoring();
        continue;
      case '[':
        if (!open('[')) return fail_restoring();
        c = peek();
        if (c == ']') {
          close();
          break;
        }
        continue;
      case '"':
        if (!scan_string(nullptr)) return fail_restoring();
        break;
      case 't':
        if (!read_literal("rue")) return fail_restoring();
        break;
      case 'f':
        if (!read_literal("alse")) return fail_restoring();
        break;
      case 'n':
        if (!read_literal("ull")) return fail_restoring();
        break;
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          Number n;
          // The number is converted although the result is dropped, so one that is out of range is
          // refused in skipped values as well.
          if (!scan_number(&n)) return fail_restoring();
          break;
        }
        fail_syntax("expected value");
        return fail_restoring();
    }
    // After a value: close brackets or move on to the next element or member.
    while (true) {
      if (stack.empty()) return true;
      c = peek();
      if (stack.back() == '[') {
        if (c == ']') {
          close();
          continue;
        }
        if (c == ',') {
          ++pos_;
          c = peek();
          if (c == ']') {
            fail_syntax("trailing comma");
            return fail_restoring();
          }
          // Leaves only the inner loop, with the cursor on the next element.
          break;
        }
        fail_syntax(c == -1 ? "EOF while parsing a list" : "expected `,` or `]`");
        return fail_restoring();
      }
      if (c == '}') {
        close();
        continue;
      }
      if (c == ',') {
        ++pos_;
        c = peek();
        if (c == '}') {
          fail_syntax("trailing comma");
          return fail_restoring();
        }
        if (c != '"') {
          fail_syntax(c == -1 ? "EOF while parsing a value" : "key must be a string");
          return fail_restoring();
        }
        if (!scan_string(nullptr) || !expect_colon()) return fail_restoring();
        break;
      }
      fail_syntax(c == -1 ? "EOF while parsing an object" : "expected `,` or `}`");
      return fail_restoring();
    }
  }
}

// Reads a scalar completely before naming it, so a malformed one reports its own syntax error
// instead. A 5 where a string is wanted gives: invalid type: integer `5`, expected a string.
bool Reader::fail_invalid_type(std::string_view expected) {
  if (failed()) return false;
  int c = peek();
  std::string what;
  switch (c) {
    case 'n':
      if (!read_null()) return false;
      what = "null";
      break;
    case 't':
      if (!read_literal("rue")) return false;
      what = "boolean `true`";
      break;
    case 'f':
      if (!read_literal("alse")) return false;
      what = "boolean `false`";
      break;
    case '"': {
      std::string_view s;
      if (!read_string(s)) return false;
      what = describe_string(s);
      break;
    }
    // Containers are named but not consumed, so the cursor stays on the opening bracket.
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!read_number(n)) return false;
        what = describe_number(n);
        break;
      }
      return fail_syntax(c == -1 ? "EOF while parsing a value" : "expected value");
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", what, expected));
}

// For a number already read whose type fits but whose value does not; the position is wherever
// that read left the cursor.
bool Reader::fail_invalid_value(const Number& n, std::string_view expected) {
  return fail_here(fmt::format("invalid value: {}, expected {}", describe_number(n), expected));
}

}  // namespace quarn::core::json
