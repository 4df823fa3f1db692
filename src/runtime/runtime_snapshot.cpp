/*
 * Builds the idle starting snapshot and hashes Uuids with two random keys drawn when the hasher is
 * constructed. Separately constructed hashers therefore disagree on the same id, so a hash value
 * means nothing outside its own hasher.
 */
#include "quarn/app/runtime/runtime_snapshot.hpp"

#include <cstring>

#include "quarn/core/random.hpp"

namespace quarn::app {

namespace {

std::uint64_t mix(std::uint64_t x) {
  // The finaliser of splitmix64: every input bit reaches every output bit.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

RuntimeSnapshot::RuntimeSnapshot() = default;
RuntimeSnapshot::RuntimeSnapshot(const RuntimeSnapshot&) = default;
RuntimeSnapshot::RuntimeSnapshot(RuntimeSnapshot&&) noexcept = default;
RuntimeSnapshot& RuntimeSnapshot::operator=(const RuntimeSnapshot&) = default;
RuntimeSnapshot& RuntimeSnapshot::operator=(RuntimeSnapshot&&) noexcept = default;
RuntimeSnapshot::~RuntimeSnapshot() = default;

UuidHash::UuidHash() : k0_(core::random_u64()), k1_(core::random_u64()) {}

// The 16 bytes are read as two words. The first is mixed before the second is folded in, so the
// halves are not interchangeable.
std::size_t UuidHash::operator()(const Uuid& id) const {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::memcpy(&lo, id.bytes().data(), 8);
  std::memcpy(&hi, id.bytes().data() + 8, 8);
  return static_cast<std::size_t>(mix(mix(lo ^ k0_) ^ hi ^ k1_));
}

RuntimeSnapshot snapshot_default() {
  RuntimeSnapshot snapshot;
  snapshot.stream_status.status = "idle";
  return snapshot;
}

}  // namespace quarn::app
