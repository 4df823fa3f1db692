#pragma once

// The JSON core: read a declared type from text or from a value tree, write it as
// text (compact or indented, keys in declared order) or as a value tree (keys in
// byte order).

#include <expected>
#include <string>
#include <string_view>

#include "quarn/core/json/core_types.hpp"
#include "quarn/core/json/error.hpp"
#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/record.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/json/writer.hpp"

namespace quarn::core::json {

// Reads one document: exactly one value, then only white space.
template <class T>
std::expected<T, ReadError> read(std::string_view text) {
  Reader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

// Reads from a value tree by the same rules as from text; a refusal has no position.
template <class T>
std::expected<T, ReadError> read_value(const Value& value) {
  std::string text = to_text(value);
  auto result = read<T>(text);
  if (!result) result.error().position.reset();
  return result;
}

// Any JSON text as a value tree (a repeated key keeps its later value).
inline std::expected<Value, ReadError> parse(std::string_view text) { return read<Value>(text); }

template <class T>
std::string write_text(const T& value, Layout layout = Layout::Compact) {
  TextWriter w(layout);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
Value to_value(const T& value) {
  return Codec<T>::to_value(value);
}

}  // namespace quarn::core::json
