#pragma once

// Routes onto hardware output pairs: per route the chosen Target, one device stream per
// output device opened on demand, and per route a lock-free ring into one stereo pair
// of that stream with its own dB gain. The stream's data callback takes the route list
// only with try_lock and plays silence when it cannot.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/audio/device_layer.hpp"
#include "quarn/audio/spsc_ring.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/audio_output/output_error.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::audio_output {

inline constexpr std::int16_t kMinRouteGainDb = -60;
inline constexpr std::int16_t kMaxRouteGainDb = 6;

// The first moments of a route, counted from its first write. A device may not pull
// from a new stream at once (PulseAudio's null sink, idle before, runs up to two seconds
// ahead and leaves a new stream waiting that long), and the room's first packets arrive
// as one burst; neither is a writer that outruns its device, so a full ring in this span
// gives up the queued audio instead of ending the route, and what the ring never gave
// back in the span's second half (delay the burst left behind) is dropped as it ends.
inline constexpr std::chrono::milliseconds kRouteStartSpan{5000};

// What a write did: the buffer is in the ring, or it was given up with everything queued
// before it because the ring was full while the route was starting.
enum class RingWrite : std::uint8_t { Written, Dropped };

// The values a route's writer and the output callback share.
struct RouteShared {
  std::atomic<bool> active{true};
  std::atomic<std::int16_t> gain_db{0};
  // Ring position (samples written before it) up to which the callback drops what it
  // finds instead of playing it; only the writer raises it, always to a frame boundary.
  std::atomic<std::uint64_t> discard_to{0};
};

// Consumer side, in the output's route list.
struct RouteSlot {
  audio::SpscConsumer<float> ring;  // left/right pairs
  std::shared_ptr<RouteShared> shared;
  float linear_gain = 1.0F;  // of the current callback
  std::uint16_t pair = 0;
  std::uint64_t taken = 0;  // samples taken from the ring so far
};

struct RouteList {
  std::mutex mutex;
  std::vector<RouteSlot> slots;
};

// Producer side, given to the writer.
class RouteHandle {
 public:
  RouteHandle(audio::SpscProducer<float> ring, std::shared_ptr<RouteShared> shared,
              std::shared_ptr<std::atomic<bool>> failed, std::uint32_t rate)
      : ring_(std::move(ring)), shared_(std::move(shared)), failed_(std::move(failed)), rate_(rate) {}

  bool active() const { return shared_->active.load(std::memory_order_acquire); }
  bool failed() const { return failed_->load(std::memory_order_acquire); }
  std::uint32_t sample_rate() const { return rate_; }
  std::int16_t gain_db() const { return shared_->gain_db.load(std::memory_order_relaxed); }
  void set_gain_db(std::int16_t gain) { shared_->gain_db.store(gain, std::memory_order_relaxed); }

  audio::SpscProducer<float>& ring() { return ring_; }
  RouteShared& shared() { return *shared_; }
  // The route's flags for a holder that outlives this handle (the runtime keeps the gain
  // cell next to the receiver that writes into the ring).
  std::shared_ptr<RouteShared> shared_cell() const { return shared_; }

 private:
  friend std::expected<RingWrite, OutputError> write_output_ring(RouteHandle&, std::span<const std::int16_t>,
                                                                 std::uint16_t, std::chrono::steady_clock::time_point);

  // The writer's own record of the start (see kRouteStartSpan).
  struct Start {
    std::optional<std::chrono::steady_clock::time_point> first_write;
    std::size_t least_fill = SIZE_MAX;  // samples, over the span's second half
    bool over = false;
  };

  audio::SpscProducer<float> ring_;
  std::shared_ptr<RouteShared> shared_;
  std::shared_ptr<std::atomic<bool>> failed_;
  std::uint32_t rate_ = 0;
  std::uint64_t written_ = 0;  // samples
  Start start_;
};

// One open device output. The stream plays until the entry is destroyed.
struct OutputEntry {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::string format;
  std::shared_ptr<RouteList> routes;
  std::shared_ptr<std::atomic<bool>> failed;
  std::unique_ptr<audio::Stream> stream;  // last, so it stops before the route list goes
};

struct OutputRouter {
  explicit OutputRouter(std::shared_ptr<audio::AudioSystem> system) : system(std::move(system)) {}

  std::shared_ptr<audio::AudioSystem> system;
  std::map<core::Uuid, Target> route_targets;  // used by the runtime's own thread only
  std::mutex outputs_mutex;
  std::map<std::string, OutputEntry> outputs;  // by device_key
};

// The Target's backend, ":" and device id.
std::string device_key(const Target& target);

std::expected<void, OutputError> set_route_target(OutputRouter& router, const core::Uuid& route_id,
                                                  const std::optional<Target>& target);

std::expected<RouteHandle, OutputError> open_route_output(OutputRouter& router, const core::Uuid& route_id,
                                                          std::int16_t gain_db);

// Deactivates every route, forgets the monitor route's target, stops every output.
void shutdown_outputs(OutputRouter& router);

// One buffer of interleaved 16-bit samples with 1 or 2 channels, written whole or not
// at all. When it does not fit: during the route's start span Dropped (the buffer and
// everything still queued are given up; the route plays on), after it Backpressure (and
// the route deactivated). `now` is the writer's clock.
std::expected<RingWrite, OutputError> write_output_ring(RouteHandle& handle, std::span<const std::int16_t> samples,
                                                        std::uint16_t channels, std::chrono::steady_clock::time_point now);
std::expected<RingWrite, OutputError> write_output_ring(RouteHandle& handle, std::span<const std::int16_t> samples,
                                                        std::uint16_t channels);

// The output data callback, one member per device format; `buffer` holds whole frames
// of `channels` samples.
void output_callback(RouteList& routes, std::uint16_t channels, std::span<float> buffer);
void output_callback(RouteList& routes, std::uint16_t channels, std::span<std::int16_t> buffer);
void output_callback(RouteList& routes, std::uint16_t channels, std::span<std::int32_t> buffer);
void output_callback(RouteList& routes, std::uint16_t channels, std::span<std::uint16_t> buffer);

// The device stream for a format name, feeding the route list.
std::expected<std::unique_ptr<audio::Stream>, OutputError> build_output_stream(
    audio::Device& device, std::string_view format, const audio::StreamConfig& config,
    std::shared_ptr<RouteList> routes, std::shared_ptr<std::atomic<bool>> failed);

}  // namespace quarn::audio_output
