#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quarn::core::json {

class Value;

// Objects keep each key once, in ascending byte order of the key's UTF-8 text:
// std::string compares through char_traits<char>, which orders as unsigned bytes.
using Object = std::map<std::string, Value, std::less<>>;
using Array = std::vector<Value>;

struct Null {
  friend constexpr bool operator==(Null, Null) { return true; }
};

// An in-memory JSON tree. Numbers are held as an unsigned integer, a signed integer
// (only for negative values) or a finite double; a non-finite double becomes null.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(Null) {}
  Value(bool b) : data_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(i);
  }
  Value(double d);
  Value(float f) : Value(static_cast<double>(f)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member of an object, or nullptr when absent or when this is no object.
  const Value* find(std::string_view key) const;
  // Inserts or replaces a member; turns a null value into an empty object first.
  Value& operator[](std::string_view key);
  // For a secret that went into a request body: overwrites the bytes of the string
  // member with zeros and makes it null. Anything else is left alone.
  void wipe_string_member(std::string_view key);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

}  // namespace quarn::core::json
