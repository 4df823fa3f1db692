#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/json/value.hpp"

namespace quarn::core::json {

enum class Layout : std::uint8_t {
  Compact,   // no white space at all
  Indented,  // two spaces per level, ": " after keys, line feeds only
};

// Appends JSON text. The caller drives structure; the writer places separators,
// line breaks and indentation.
class TextWriter {
 public:
  explicit TextWriter(Layout layout = Layout::Compact) : layout_(layout) {}

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void unsigned_integer(std::uint64_t u);
  void signed_integer(std::int64_t i);
  // Shortest decimal that reads back the same double; ".0" on whole values; null when
  // not finite.
  void float64(double d);
  // The same at float width.
  void float32(float f);
  void string(std::string_view s);
  // Text that already is one complete JSON value.
  void raw(std::string_view json);
  void value(const Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  struct Level {
    bool object;
    bool empty = true;
  };
  Layout layout_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

std::string to_text(const Value& value, Layout layout = Layout::Compact);

// Number spellings shared by the writer.
void append_float64(std::string& out, double d);
void append_float32(std::string& out, float f);
void append_escaped_string(std::string& out, std::string_view s);

}  // namespace quarn::core::json
