#pragma once

// A bounded lock-free ring with exactly one producer and one consumer. Positions run
// over 0 .. 2N-1 so that a full ring (used = N) differs from an empty one without a
// spare slot. Each end caches the other end's position and reloads it only when the
// cached value makes the ring look full (producer) or empty (consumer). Slots are
// written before the position is published (release) and read after it was loaded
// (acquire). The storage is shared by both ends and released when both are gone.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

namespace quarn::audio {

namespace ring_detail {

constexpr std::size_t slot_of(std::size_t position, std::size_t capacity) {
  return position < capacity ? position : position - capacity;
}
constexpr std::size_t advance(std::size_t position, std::size_t capacity) {
  return position < 2 * capacity - 1 ? position + 1 : 0;
}
constexpr std::size_t used(std::size_t write, std::size_t read, std::size_t capacity) {
  return write >= read ? write - read : write + 2 * capacity - read;
}

// Apart from each other so the two ends do not share a cache line.
inline constexpr std::size_t kLine = 64;

template <class T>
struct Storage {
  explicit Storage(std::size_t n) : capacity(n), slots(std::make_unique<T[]>(n)) {}
  const std::size_t capacity;
  std::unique_ptr<T[]> slots;
  alignas(kLine) std::atomic<std::size_t> read{0};
  alignas(kLine) std::atomic<std::size_t> write{0};
};

}  // namespace ring_detail

template <class T>
class SpscProducer {
 public:
  SpscProducer() = default;
  explicit SpscProducer(std::shared_ptr<ring_detail::Storage<T>> storage) : storage_(std::move(storage)) {}

  std::size_t capacity() const { return storage_->capacity; }

  // Free slots, with a fresh look at the consumer's position.
  std::size_t free_slots() {
    cached_read_ = storage_->read.load(std::memory_order_acquire);
    return storage_->capacity - ring_detail::used(write_, cached_read_, storage_->capacity);
  }

  // False (and nothing written) when the ring is full.
  bool push(const T& value) {
    const std::size_t n = storage_->capacity;
    if (ring_detail::used(write_, cached_read_, n) == n) {
      cached_read_ = storage_->read.load(std::memory_order_acquire);
      if (ring_detail::used(write_, cached_read_, n) == n) return false;
    }
    storage_->slots[ring_detail::slot_of(write_, n)] = value;
    write_ = ring_detail::advance(write_, n);
    storage_->write.store(write_, std::memory_order_release);
    return true;
  }

 private:
  std::shared_ptr<ring_detail::Storage<T>> storage_;
  std::size_t write_ = 0;
  std::size_t cached_read_ = 0;
};

template <class T>
class SpscConsumer {
 public:
  SpscConsumer() = default;
  explicit SpscConsumer(std::shared_ptr<ring_detail::Storage<T>> storage) : storage_(std::move(storage)) {}

  std::size_t capacity() const { return storage_->capacity; }

  // Takes the oldest value into `out`; false when the ring is empty.
  bool pop(T& out) {
    const std::size_t n = storage_->capacity;
    if (read_ == cached_write_) {
      cached_write_ = storage_->write.load(std::memory_order_acquire);
      if (read_ == cached_write_) return false;
    }
    out = storage_->slots[ring_detail::slot_of(read_, n)];
    read_ = ring_detail::advance(read_, n);
    storage_->read.store(read_, std::memory_order_release);
    return true;
  }

  std::optional<T> pop() {
    T value{};
    if (!pop(value)) return std::nullopt;
    return value;
  }

  // The oldest values ready to be taken, in place: those in consecutive slots from the
  // oldest on (the rest follow from the first slot once these are consumed). Empty
  // when the ring is. They stay the consumer's until `consume` gives them back.
  std::span<const T> front_run() {
    const std::size_t n = storage_->capacity;
    if (read_ == cached_write_) {
      cached_write_ = storage_->write.load(std::memory_order_acquire);
      if (read_ == cached_write_) return {};
    }
    const std::size_t first = ring_detail::slot_of(read_, n);
    const std::size_t last = ring_detail::slot_of(cached_write_, n);
    return {storage_->slots.get() + first, last > first ? last - first : n - first};
  }

  // Gives the oldest value, the first of `front_run`, back to the producer: the same as
  // a `pop` of it.
  void consume_front() {
    read_ = ring_detail::advance(read_, storage_->capacity);
    storage_->read.store(read_, std::memory_order_release);
  }

  // Values ready to be taken, with a fresh look at the producer's position.
  std::size_t available() {
    cached_write_ = storage_->write.load(std::memory_order_acquire);
    return ring_detail::used(cached_write_, read_, storage_->capacity);
  }

 private:
  std::shared_ptr<ring_detail::Storage<T>> storage_;
  std::size_t read_ = 0;
  std::size_t cached_write_ = 0;
};

// Both ends of a new ring of `capacity` slots (at least 1).
template <class T>
std::pair<SpscProducer<T>, SpscConsumer<T>> make_spsc_ring(std::size_t capacity) {
  auto storage = std::make_shared<ring_detail::Storage<T>>(capacity);
  return {SpscProducer<T>(storage), SpscConsumer<T>(storage)};
}

}  // namespace quarn::audio
