#include "quarn/core/json/value.hpp"

#include <cmath>

namespace quarn::core::json {

Value::Value(double d) {
  if (std::isfinite(d)) data_ = d;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  Object& o = as_object();
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value{}).first;
  return it->second;
}

}  // namespace quarn::core::json
