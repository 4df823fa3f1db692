#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/json/error.hpp"

namespace quarn::core::json {

// A number token as read: an integer when written without fraction and exponent and
// within 64 bits, else a double.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

// Byte range of one value inside the text, kept aside to be read later.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

inline constexpr int kDepthLimit = 128;

// Strict pull reader over one JSON text (RFC 8259, no extensions). Every operation
// returns false once a fault was found; the first fault is kept and later calls do
// nothing. The typed readers in record.hpp drive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // A reader over part of the same text (a value kept aside), starting at `pos` with
  // `depth` levels still available.
  Reader(std::string_view text, std::size_t pos, int depth) : text_(text), pos_(pos), depth_(depth) {}

  // Skips white space; returns the next byte or -1 at the end of the text.
  int peek();
  // After the one top-level value only white space may follow.
  bool finish();

  // Consumes "{" or "[" (the caller has peeked it), counting one nesting level.
  bool enter();
  void leave() { ++depth_; }
  int depth() const { return depth_; }

  // Next member key of an object that was entered: `first` tracks the first member;
  // at "}" sets done (consuming it; the position before it stays in close_pos()).
  // The key view is valid until the next key is read.
  bool next_key(bool& first, std::string_view& key, bool& done);
  bool expect_colon();
  // Next element of an array that was entered; at "]" sets done (consuming it).
  bool next_element(bool& first, bool& done);
  // Offset of the last "}" or "]" that ended an object or array, before consuming it.
  std::size_t close_pos() const { return close_pos_; }

  // Scalars; the caller has peeked the first byte. The string view is valid until the
  // next string is read.
  bool read_string(std::string_view& out);
  bool read_number(Number& out);
  bool read_literal(std::string_view rest);  // "rue", "alse", "ull" after the first byte
  bool read_null();

  // Skips any well-formed value without counting nesting (one byte of memory per
  // open bracket, no recursion).
  bool skip_value();
  // Skips a value like skip_value but counting nesting, and returns its range: used for
  // members kept aside, which count toward the limit.
  bool capture_value(Span& out);

  std::size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }
  bool failed() const { return error_.has_value(); }
  // Overwrites the decoding buffers (after a secret was read through them).
  void wipe_scratch();

  // Faults. Each records the first fault and returns false.
  // A syntax fault at the byte about to be read (its column includes it).
  bool fail_syntax(std::string_view message);
  // A fault at the current position (bytes consumed so far).
  bool fail_here(std::string message);
  // A fault at a given offset.
  bool fail_at(std::string message, std::size_t offset);
  // "invalid type: <what is next>, expected <expected>": consumes a scalar to name it,
  // leaves an array or object unread.
  bool fail_invalid_type(std::string_view expected);
  bool fail_invalid_value(const Number& n, std::string_view expected);

  // The first fault, with line and column computed from its offset.
  ReadError take_error() const;
  // The message of the first fault alone.
  const std::string& error_message() const { return error_->message; }

 private:
  struct Fault {
    std::string message;
    std::size_t offset;
  };
  bool scan_string(std::string* out);
  bool scan_number(Number* out);
  bool skip(bool count_depth);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = kDepthLimit;
  std::size_t close_pos_ = 0;
  bool last_escaped_ = false;
  std::string scratch_;
  std::string key_scratch_;
  std::optional<Fault> error_;
};

// Names a number as the refusal texts do: "integer `5`", "floating point `5.0`".
std::string describe_number(const Number& n);
// The shortest decimal that reads back to the same double, in positional notation,
// with ".0" on whole values (as refusal texts show floats).
std::string float_positional(double d);

}  // namespace quarn::core::json
