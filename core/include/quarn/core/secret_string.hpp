#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

namespace quarn::core {

// Text that must not outlive its use: passwords, tokens, setup codes, encoder
// passwords. The buffer lives on the heap (no small-string storage that a move could
// leave behind), is overwritten with zeros over its whole capacity before it is
// released or replaced by a larger one, and every formatter prints "[entfernt]".
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text);
  SecretString(const SecretString& other);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString();

  // Deliberately explicit: the clear text is only reached on purpose.
  std::string_view expose() const { return {data_, size_}; }
  const char* data() const { return data_ ? data_ : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

  void append(std::string_view text);
  void push_back(char c);
  void clear();  // wipes, keeps the buffer
  void reserve(std::size_t capacity);

  // Compares in time independent of where the texts differ.
  friend bool operator==(const SecretString& a, const SecretString& b);

 private:
  void wipe_and_free();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

inline constexpr std::string_view kRedacted = "[entfernt]";

std::ostream& operator<<(std::ostream& out, const SecretString&);

}  // namespace quarn::core

template <>
struct fmt::formatter<quarn::core::SecretString> : fmt::formatter<std::string_view> {
  auto format(const quarn::core::SecretString&, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quarn::core::kRedacted, ctx);
  }
};
