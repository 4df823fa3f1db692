#pragma once

// Routes onto hardware output pairs: per route the chosen Target, one device stream per
// output device opened on demand, and per route a lock-free ring into one stereo pair
// of that stream with its own dB gain. The stream's data callback takes the route list
// only with try_lock and plays silence when it cannot.

#include <array>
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

// The writer's clock and the device's never run at quite the same rate (a room's
// sender some tens of ppm off the sound card is usual), so a ring fed at the writer's
// pace would fill or drain over the hours. After the start the writer resamples what it
// writes by a ratio adapted slowly enough to stay inaudible, holding the ring's lowest
// fill at the level the start left (measured over kDriftTargetSpan after it). The ratio
// stays within ±kMaxDriftCorrection.
inline constexpr std::chrono::milliseconds kDriftTargetSpan{2000};
inline constexpr double kMaxDriftCorrection = 2000e-6;
// A hiccup (the writer catching up after a pause, a device that took nothing for a
// moment) can fill the ring at once; the write that no longer fits then gives up the
// oldest queued audio instead of the route. Only writes that keep not fitting for
// kOutrunSpan end it (a device that takes nothing any more), or a writer that really
// outruns its device: one whose ring fills up again although the drift the correction
// has found stayed at its limit for at least kOutrunSpan since audio was last given up.
inline constexpr std::chrono::milliseconds kOutrunSpan{2000};

inline constexpr double kNoLow = 1e300;  // no fill seen yet

// The writer's record of the drift correction. The route's writer keeps one; the
// functions below only count frames, so that a simulation of hours can use them
// without moving samples.
struct DriftState {
  double next = 0.0;  // position of the next frame to write, in input frames from the next buffer's first
  double step = 1.0;  // input frames per frame written
  std::optional<double> target;  // the lowest fill to hold, frames
  double window_low = kNoLow;    // the lowest fill before a write so far in this window, frames
  double window_seconds = 0.0;   // the writes' input so far in this window
  double smoothed = 0.0;         // the windows' lowest fills, smoothed, frames
  double integral = 0.0;
  std::uint64_t starved_seen = 0;
  double after_write = 0.0;   // the fill the last write left, frames
  double largest_take = 0.0;  // the most the device took between two writes, frames
  // Seconds the drift found (`integral`) has been at its limit since audio was last given
  // up; empty when it left the limit since, or nothing was given up yet.
  std::optional<double> limit_since_drop;
  std::uint64_t refused = 0;  // input frames of the buffers given up in a row
  std::uint64_t dropped = 0;  // frames given up since the route opened
};

// The ring as a write finds it, in frames.
struct RingLevel {
  double held = 0.0;         // queued for playing (audio given up not counted)
  std::size_t room = 0;      // free now
  std::size_t capacity = 0;
};

// What a write once the start is over does.
struct DriftWrite {
  enum class Kind : std::uint8_t {
    Write,   // `pad` frames of silence (after the ring ran dry), then the buffer's `out` frames
    Drop,    // it does not fit: the buffer and the `drop` oldest queued frames are given up
    Outrun,  // it does not fit, and the writer outruns the device: the route ends
  };
  Kind kind = Kind::Write;
  std::size_t pad = 0;
  std::size_t out = 0;
  std::size_t drop = 0;
};

// Before a write of `frames` input frames once the start is over: `measuring` true
// within kDriftTargetSpan after the start, `starved` the callback's count
// (RouteShared::starved). Moves the ratio and tells what goes in; a pad always fits.
DriftWrite plan_drift_write(DriftState& drift, const RingLevel& ring, std::size_t frames, std::uint32_t rate,
                            bool measuring, std::uint64_t starved);
// The frames a buffer of `frames` input frames gives at the current ratio and position.
std::size_t drift_output_frames(const DriftState& drift, std::size_t frames);
// After a planned write's frames were written.
void advance_drift(DriftState& drift, std::size_t frames, std::size_t written);

// What a write did: the buffer is in the ring; or it was given up with everything queued
// before it because the ring was full while the route was starting (Dropped); or it was
// given up with the oldest queued audio because a hiccup had filled the ring after the
// start (Overflowed). The route plays on in all three.
enum class RingWrite : std::uint8_t { Written, Dropped, Overflowed };

// The values a route's writer and the output callback share.
struct RouteShared {
  std::atomic<bool> active{true};
  std::atomic<std::int16_t> gain_db{0};
  // Ring position (samples written before it) up to which the callback drops what it
  // finds instead of playing it; only the writer raises it, always to a frame boundary.
  std::atomic<std::uint64_t> discard_to{0};
  // Frames the callback found no pair for while the route was active (it played
  // silence): the writer's sign that the ring ran dry.
  std::atomic<std::uint64_t> starved{0};
};

// Consumer side, in the output's route list.
struct RouteSlot {
  audio::SpscConsumer<float> ring;  // left/right pairs
  std::shared_ptr<RouteShared> shared;
  float linear_gain = 1.0F;  // of the current callback
  std::uint16_t pair = 0;
  std::uint64_t taken = 0;  // samples taken from the ring so far
  std::uint64_t starved = 0;  // see RouteShared::starved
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

  // What the ring holds now (the route's delay), and the writer's current correction
  // (positive: it takes more input frames per frame it writes, for a writer that runs
  // fast), for diagnostics.
  std::chrono::microseconds delay();
  double correction() const { return drift_.step - 1.0; }
  // The silence the device played since the route opened because the ring was empty,
  // and the audio the writer gave up since then because the ring was full.
  std::chrono::milliseconds gaps() const;
  std::chrono::milliseconds dropped() const;
  const DriftState& drift() const { return drift_; }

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
  DriftState drift_;
  std::array<float, 8> history_{};  // the last four stereo frames taken in, oldest first
  std::vector<float> staged_;  // the samples of the write being made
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
// everything still queued are given up; the route plays on); after it Overflowed (the
// buffer and the oldest queued audio are given up, down to the target fill and what the
// device takes at once; the route plays on), or Backpressure (and the route
// deactivated) once writes keep not fitting (see kOutrunSpan). After the start the
// buffer goes in resampled by the drift correction (a frame more or less over many
// buffers), and when the ring ran dry since the last write, silence up to the target
// fill, as far as it fits, goes in before it. `now` is the writer's clock.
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
