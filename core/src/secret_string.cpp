/*
 * Holds text in a heap buffer that is overwritten before it is freed or reused. Growth, assignment
 * and destruction go through wipe_and_free or wipe, and both cover the full capacity. The object
 * owns data_ alone, size_ never exceeds capacity_, and the text has no terminator. Printing writes
 * a fixed marker instead of the content.
 */
#include "quarn/core/secret_string.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace quarn::core {
namespace {

char* allocate(std::size_t capacity) { return capacity == 0 ? nullptr : new char[capacity]; }

void wipe(char* data, std::size_t capacity) {
  if (data != nullptr && capacity != 0) sodium_memzero(data, capacity);
}

}  // namespace

SecretString::SecretString(std::string_view text) { append(text); }

SecretString::SecretString(const SecretString& other) { append(other.expose()); }

// Takes over the buffer without copying, so no second copy arises; the source is left empty and
// can be used again.
SecretString::SecretString(SecretString&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretString& SecretString::operator=(const SecretString& other) {
  // Without this check the wipe in the else branch would erase the text about to be copied.
  if (this == &other) return *this;
  if (other.size_ > capacity_) {
    // Copy first, then let go of the old buffer: the old text never survives in freed memory.
    char* fresh = allocate(other.size_);
    std::memcpy(fresh, other.data_, other.size_);
    wipe_and_free();
    data_ = fresh;
    capacity_ = other.size_;
  } else {
    wipe(data_, capacity_);
    if (other.size_ != 0) std::memcpy(data_, other.data_, other.size_);
  }
  size_ = other.size_;
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  // Without this check a self-move would free the buffer and lose the text.
  if (this == &other) return *this;
  wipe_and_free();
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
  return *this;
}

SecretString::~SecretString() { wipe_and_free(); }

void SecretString::wipe_and_free() {
  wipe(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void SecretString::append(std::string_view text) {
  if (text.empty()) return;
  // Subtracting avoids the overflow that size_ + text.size() could have.
  if (text.size() > capacity_ - size_) {
    if (text.size() > static_cast<std::size_t>(-1) / 4 - size_) std::abort();  // cannot happen short of corruption
    std::size_t wanted = size_ + text.size();
    // Doubles, with a floor of 16 and the needed size as minimum. Five characters in an empty
    // string give 16; 40 more need 45, which beats the doubled 32.
    std::size_t grown = capacity_ * 2;
    if (grown < 16) grown = 16;
    if (grown < wanted) grown = wanted;
    // `text` may point into our own buffer, so both parts are copied before the old
    // buffer is wiped and freed.
    char* fresh = allocate(grown);
    if (size_ != 0) std::memcpy(fresh, data_, size_);
    std::memcpy(fresh + size_, text.data(), text.size());
    // Saved because wipe_and_free resets size_ to zero.
    const std::size_t size = wanted;
    wipe_and_free();
    data_ = fresh;
    size_ = size;
    capacity_ = grown;
    return;
  }
  std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
}

void SecretString::push_back(char c) { append(std::string_view(&c, 1)); }

// Keeps the buffer for reuse; the whole capacity is wiped, not just the current text.
void SecretString::clear() {
  wipe(data_, capacity_);
  size_ = 0;
}

// Never shrinks. A buffer sized up front avoids the repeated copies that growth in append would
// make.
void SecretString::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  char* fresh = allocate(capacity);
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  const std::size_t size = size_;
  wipe_and_free();
  data_ = fresh;
  size_ = size;
  capacity_ = capacity;
}

bool operator==(const SecretString& a, const SecretString& b) {
  // The lengths may differ in time; the contents are compared without an early exit.
  if (a.size_ != b.size_) return false;
  // Two empty strings may both have null buffers, so they are settled before the comparison.
  if (a.size_ == 0) return true;
  return sodium_memcmp(a.data_, b.data_, a.size_) == 0;
}

std::ostream& operator<<(std::ostream& out, const SecretString&) { return out << kRedacted; }

}  // namespace quarn::core
