/*
 * Looks up, inserts and erases members of a JSON value held in data_, treating a missing key or a
 * non-object as "not found" when only reading.
 */
#include "quarn/core/json/value.hpp"

#include <cmath>

#include <sodium.h>

namespace quarn::core::json {

// NaN and infinities have no JSON form, so data_ keeps its initial value.
Value::Value(double d) {
  if (std::isfinite(d)) data_ = d;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// Overwrites the characters before replacing the member, which stays present under its key.
void Value::wipe_string_member(std::string_view key) {
  if (!is_object()) return;
  Object& o = as_object();
  auto it = o.find(key);
  if (it == o.end() || !it->second.is_string()) return;
  std::string& text = std::get<std::string>(it->second.data_);
  if (text.capacity() != 0) sodium_memzero(text.data(), text.capacity());
  it->second = Value(nullptr);
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  Object& o = as_object();
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value{}).first;
  return it->second;
}

}  // namespace quarn::core::json
