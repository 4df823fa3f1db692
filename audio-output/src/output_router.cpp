#include "quarn/audio_output/output_router.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::audio_output {

namespace {

// The drift correction's loop, in seconds of fill. What it holds is the ring's lowest
// fill, the margin left when the device has just taken what it takes at once: a device
// may pull a tenth of a second in one go (PulseAudio), so the mean fill sits half such a
// burst above the low point, and a target for the mean says nothing about gaps. The
// lowest fill seen before the writes of each kLowWindow is smoothed over kFillSmoothing
// and a proportional-integral law turns its distance from the target into the
// resampling ratio. Both gains give a critically damped loop of about 20 s: a drift of
// 1,000 ppm found at the start moves the fill by some 7 ms before it is followed, while
// the ratio moves by at most a few tens of ppm per second, far below anything heard.
constexpr double kLowWindow = 0.5;         // s, a few of a device's beats
constexpr double kFillSmoothing = 2.0;     // s
constexpr double kProportionalGain = 0.1;  // 1/s
constexpr double kIntegralGain = 0.0025;   // 1/s²

// The fill kept against the jitter of the writer's and the device's beats: 20 ms.
std::size_t reserve_frames(std::uint32_t rate) { return rate / 50; }

// The least lowest fill the loop holds, and the fill the start's delay is cut to, frames:
// twice the reserve, as the writer's beats jitter and the loop's own swing comes on top.
std::size_t target_floor(std::uint32_t rate) { return 2 * reserve_frames(rate); }

float clamp_unit(float v) { return std::clamp(v, -1.0F, 1.0F); }

template <class T>
T silence() {
  if constexpr (std::is_same_v<T, std::uint16_t>) {
    return 32768;
  } else {
    return T{};
  }
}

std::int16_t to_i16(float v) {
  const double scaled = std::trunc(static_cast<double>(clamp_unit(v)) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

template <class T>
T convert(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return clamp_unit(v);
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return to_i16(v);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    const double scaled = std::trunc(static_cast<double>(clamp_unit(v)) * 2147483648.0);
    return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
  } else {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(v)) ^ 0x8000U);
  }
}

template <class T>
void render(RouteList& routes, std::uint16_t width, std::span<T> buffer) {
  std::unique_lock lock(routes.mutex, std::try_to_lock);
  if (!lock.owns_lock() || width == 0) {
    std::fill(buffer.begin(), buffer.end(), silence<T>());
    return;
  }
  for (RouteSlot& slot : routes.slots) {
    slot.linear_gain = std::pow(10.0F, static_cast<float>(slot.shared->gain_db.load(std::memory_order_relaxed)) / 20.0F);
    // Audio the writer gave up is dropped here, the consumer's end being the only one
    // that may take from the ring.
    const std::uint64_t discard_to = slot.shared->discard_to.load(std::memory_order_acquire);
    float dropped = 0.0F;
    while (slot.taken < discard_to && slot.ring.pop(dropped)) ++slot.taken;
  }
  const std::size_t frames = buffer.size() / width;
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frames * width), buffer.end(), silence<T>());
  for (std::size_t f = 0; f < frames; ++f) {
    T* frame = buffer.data() + f * width;
    std::fill(frame, frame + width, silence<T>());
    for (RouteSlot& slot : routes.slots) {
      float left = 0.0F;
      float right = 0.0F;
      // Whole pairs only: a left sample whose right one is not published yet stays for
      // the next frame, so the sides never swap.
      const bool taken = slot.ring.available() >= 2 && slot.ring.pop(left) && slot.ring.pop(right);
      if (taken) slot.taken += 2;
      if (!slot.shared->active.load(std::memory_order_acquire)) continue;  // drained, not heard
      if (!taken) ++slot.starved;
      const std::size_t l = 2U * slot.pair;
      if (l < width) frame[l] = convert<T>(left * slot.linear_gain);
      if (l + 1 < width) frame[l + 1] = convert<T>(right * slot.linear_gain);
    }
  }
  for (RouteSlot& slot : routes.slots) slot.shared->starved.store(slot.starved, std::memory_order_release);
}

template <class T>
audio::OutputDataCallback data_callback_for(std::shared_ptr<RouteList> routes, std::uint16_t channels) {
  return [routes = std::move(routes), channels](void* samples, std::size_t count) {
    output_callback(*routes, channels, std::span<T>(static_cast<T*>(samples), count));
  };
}

}  // namespace

void output_callback(RouteList& routes, std::uint16_t channels, std::span<float> buffer) {
  render(routes, channels, buffer);
}
void output_callback(RouteList& routes, std::uint16_t channels, std::span<std::int16_t> buffer) {
  render(routes, channels, buffer);
}
void output_callback(RouteList& routes, std::uint16_t channels, std::span<std::int32_t> buffer) {
  render(routes, channels, buffer);
}
void output_callback(RouteList& routes, std::uint16_t channels, std::span<std::uint16_t> buffer) {
  render(routes, channels, buffer);
}

std::string device_key(const Target& target) { return target.backend + ":" + target.device_id; }

std::expected<void, OutputError> set_route_target(OutputRouter& router, const core::Uuid& route_id,
                                                  const std::optional<Target>& target) {
  if (!target) {
    router.route_targets.erase(route_id);
    return {};
  }
  if (auto valid = validate_target(*target); !valid) return valid;
  for (const auto& [other_id, other] : router.route_targets) {
    if (other_id != route_id && other.backend == target->backend && other.device_id == target->device_id &&
        other.pair == target->pair) {
      return std::unexpected(OutputError::Routing);
    }
  }
  router.route_targets.insert_or_assign(route_id, *target);
  return {};
}

std::expected<std::unique_ptr<audio::Stream>, OutputError> build_output_stream(
    audio::Device& device, std::string_view format, const audio::StreamConfig& config,
    std::shared_ptr<RouteList> routes, std::shared_ptr<std::atomic<bool>> failed) {
  audio::OutputDataCallback data;
  audio::SampleFormat sample_format{};
  if (format == "f32") {
    sample_format = audio::SampleFormat::F32;
    data = data_callback_for<float>(routes, config.channels);
  } else if (format == "i16") {
    sample_format = audio::SampleFormat::I16;
    data = data_callback_for<std::int16_t>(routes, config.channels);
  } else if (format == "i32") {
    sample_format = audio::SampleFormat::I32;
    data = data_callback_for<std::int32_t>(routes, config.channels);
  } else if (format == "u16") {
    sample_format = audio::SampleFormat::U16;
    data = data_callback_for<std::uint16_t>(routes, config.channels);
  } else {
    return std::unexpected(OutputError::Format);
  }
  audio::StreamErrorCallback error = [failed = std::move(failed)](audio::StreamErrorKind) {
    failed->store(true, std::memory_order_release);
  };
  auto stream = device.build_output_stream(config, sample_format, std::move(data), std::move(error));
  if (!stream) return std::unexpected(OutputError::Device);
  return std::move(*stream);
}

std::expected<RouteHandle, OutputError> open_route_output(OutputRouter& router, const core::Uuid& route_id,
                                                          std::int16_t gain_db) {
  if (gain_db < kMinRouteGainDb || gain_db > kMaxRouteGainDb) return std::unexpected(OutputError::Gain);
  auto found = router.route_targets.find(route_id);
  if (found == router.route_targets.end()) return std::unexpected(OutputError::Routing);
  const Target target = found->second;

  std::lock_guard outputs_lock(router.outputs_mutex);
  const std::string key = device_key(target);
  auto entry_it = router.outputs.find(key);
  if (entry_it == router.outputs.end()) {
    auto device = find_output_device(*router.system, target);
    if (!device) return std::unexpected(device.error());
    auto ranges = (*device)->output_ranges();
    if (!ranges) return std::unexpected(OutputError::Device);
    const auto format = audio::sample_format_from_name(target.format);
    const bool offered = std::any_of(ranges->begin(), ranges->end(), [&](const audio::ConfigRange& r) {
      return r.channels == target.channels && r.min_rate <= target.rate && target.rate <= r.max_rate &&
             format && r.format == *format;
    });
    if (!offered) return std::unexpected(OutputError::ProfileChanged);

    OutputEntry entry;
    entry.rate = target.rate;
    entry.channels = target.channels;
    entry.format = target.format;
    entry.routes = std::make_shared<RouteList>();
    entry.failed = std::make_shared<std::atomic<bool>>(false);
    auto stream = build_output_stream(**device, target.format, audio::StreamConfig{target.channels, target.rate},
                                      entry.routes, entry.failed);
    if (!stream) return std::unexpected(stream.error());
    if (!(*stream)->play()) return std::unexpected(OutputError::Device);  // the stream is released here
    entry.stream = std::move(*stream);
    entry_it = router.outputs.emplace(key, std::move(entry)).first;
  }

  OutputEntry& entry = entry_it->second;
  if (entry.failed->load(std::memory_order_acquire)) return std::unexpected(OutputError::Device);
  if (entry.channels != target.channels || entry.rate != target.rate || entry.format != target.format) {
    return std::unexpected(OutputError::ProfileChanged);
  }

  auto [producer, consumer] = audio::make_spsc_ring<float>(static_cast<std::size_t>(target.rate / 4) * 2);
  auto shared = std::make_shared<RouteShared>();
  shared->gain_db.store(gain_db, std::memory_order_relaxed);

  std::lock_guard routes_lock(entry.routes->mutex);
  auto& slots = entry.routes->slots;
  std::erase_if(slots, [](const RouteSlot& slot) { return !slot.shared->active.load(std::memory_order_acquire); });
  if (std::any_of(slots.begin(), slots.end(), [&](const RouteSlot& slot) { return slot.pair == target.pair; })) {
    return std::unexpected(OutputError::AlreadyActive);
  }
  slots.push_back(RouteSlot{std::move(consumer), shared, 1.0F, target.pair});
  return RouteHandle(std::move(producer), std::move(shared), entry.failed, entry.rate);
}

void shutdown_outputs(OutputRouter& router) {
  router.route_targets.erase(core::Uuid{});
  std::map<std::string, OutputEntry> closing;
  {
    std::lock_guard outputs_lock(router.outputs_mutex);
    for (auto& [key, entry] : router.outputs) {
      std::lock_guard routes_lock(entry.routes->mutex);
      for (RouteSlot& slot : entry.routes->slots) slot.shared->active.store(false, std::memory_order_release);
    }
    closing.swap(router.outputs);
  }
  // Streams stop here, outside the lock: stopping waits for the device thread.
  closing.clear();
}

std::chrono::microseconds RouteHandle::delay() {
  const std::size_t fill = ring_.capacity() - ring_.free_slots();
  return std::chrono::microseconds(static_cast<std::int64_t>(fill / 2) * 1'000'000 / rate_);
}

std::chrono::milliseconds RouteHandle::gaps() const {
  const std::uint64_t frames = shared_->starved.load(std::memory_order_acquire);
  return std::chrono::milliseconds(static_cast<std::int64_t>(frames * 1000 / rate_));
}

std::chrono::milliseconds RouteHandle::dropped() const {
  return std::chrono::milliseconds(static_cast<std::int64_t>(drift_.dropped * 1000 / rate_));
}

namespace {

// The drift the loop has found (its integral part) counts as at the limit within this
// share of it. Right after audio was given up the fill sits at or a little below the
// target, which moves the proportional part off the limit and the integral by a few
// tens of ppm, although the writer outruns the device as much as before.
constexpr double kNearLimit = 0.9;

// One window's low point `low` over `dt` seconds moves the ratio.
void close_low_window(DriftState& drift, double low, double dt, std::uint32_t rate) {
  drift.smoothed += (low - drift.smoothed) * std::min(1.0, dt / kFillSmoothing);
  const double error = (drift.smoothed - *drift.target) / rate;  // s
  drift.integral = std::clamp(drift.integral + kIntegralGain * error * dt, -kMaxDriftCorrection, kMaxDriftCorrection);
  drift.step = 1.0 + std::clamp(kProportionalGain * error + drift.integral, -kMaxDriftCorrection, kMaxDriftCorrection);
  if (drift.limit_since_drop) {
    if (drift.integral >= kNearLimit * kMaxDriftCorrection) {
      *drift.limit_since_drop += dt;
    } else {
      drift.limit_since_drop.reset();
    }
  }
  drift.window_low = kNoLow;
  drift.window_seconds = 0.0;
}

// The gap and the window that saw it, or audio given up, say nothing about the drift:
// the window is dropped and the low point taken as back at the target, so the ratio
// found so far stays as it was.
void forget_window(DriftState& drift) {
  drift.smoothed = drift.target.value_or(drift.smoothed);
  drift.window_low = kNoLow;
  drift.window_seconds = 0.0;
}

// Moves the ratio before a write that finds `held` frames queued and returns the frames
// of silence wanted before the buffer (after the ring ran dry).
std::size_t steer_drift(DriftState& drift, double held, std::size_t frames, std::uint32_t rate, std::size_t capacity,
                        bool measuring, std::uint64_t starved) {
  // The fill only falls when the device pulls and only rises at a write, so the fill
  // just before a write is a low point, and the least of them is the ring's lowest.
  std::size_t pad = 0;
  if (measuring) {
    drift.window_low = std::min(drift.window_low, held);
  } else if (!drift.target) {
    // Never less than the floor: a route whose start left the ring emptier gains it by
    // the correction, slowly, rather than running dry. But the fill rises above the low
    // point by what the device takes at once and by a write more when the two beats
    // slip past each other; a device that takes so much (up to 200 ms of a 250 ms ring)
    // that the floor leaves too little room above it gets the target halfway between
    // the empty ring and that swing under the full one.
    // The span is the loop's first window: a low point below the target starts the
    // correction at once.
    const double low = drift.window_low == kNoLow ? held : drift.window_low;
    const double room_above = static_cast<double>(capacity) - drift.largest_take - static_cast<double>(frames);
    drift.target = std::max(0.0, std::min(std::max(low, static_cast<double>(target_floor(rate))), room_above / 2.0));
    drift.smoothed = *drift.target;
    close_low_window(drift, low, kLowWindow, rate);
  } else if (starved != drift.starved_seen && held < *drift.target) {
    // The ring ran dry (the writer paused, or fell behind): the device has played a gap
    // already, and silence next to it brings the low point back to the target at once
    // instead of over minutes of correction.
    pad = static_cast<std::size_t>(*drift.target - held);
    forget_window(drift);
  } else {
    drift.window_low = std::min(drift.window_low, held);
    drift.window_seconds += static_cast<double>(frames) / rate;
    if (drift.window_seconds >= kLowWindow) close_low_window(drift, drift.window_low, drift.window_seconds, rate);
  }
  drift.starved_seen = starved;
  return pad;
}

}  // namespace

DriftWrite plan_drift_write(DriftState& drift, const RingLevel& ring, std::size_t frames, std::uint32_t rate,
                            bool measuring, std::uint64_t starved) {
  drift.largest_take = std::max(drift.largest_take, drift.after_write - ring.held);
  DriftWrite plan;
  plan.pad = steer_drift(drift, ring.held, frames, rate, ring.capacity, measuring, starved);
  plan.out = drift_output_frames(drift, frames);
  if (plan.out <= ring.room) {
    // Silence only as far as it fits: the buffer matters more than the pad.
    plan.pad = std::min(plan.pad, ring.room - plan.out);
    drift.after_write = ring.held + static_cast<double>(plan.pad + plan.out);
    drift.refused = 0;
    return plan;
  }
  // Full. Writes that keep not fitting (a device that takes nothing any more), or a ring
  // that fills again although the correction has held its limit since audio was last
  // given up (a writer faster than the correction can follow), end the route.
  const double outrun_span = std::chrono::duration<double>(kOutrunSpan).count();
  drift.refused += frames;
  if (static_cast<double>(drift.refused) >= outrun_span * rate ||
      (drift.limit_since_drop && *drift.limit_since_drop >= outrun_span)) {
    plan.kind = DriftWrite::Kind::Outrun;
    return plan;
  }
  // Else a hiccup filled it: the oldest queued audio goes, down to what leaves the target
  // once the device has taken what it takes at once. The ring frees its room only as the
  // device plays on, so the buffer goes too.
  const double keep = drift.target.value_or(static_cast<double>(target_floor(rate))) + drift.largest_take;
  plan.kind = DriftWrite::Kind::Drop;
  plan.drop = ring.held > keep ? static_cast<std::size_t>(ring.held - keep) : 0;
  drift.after_write = ring.held - static_cast<double>(plan.drop);
  drift.dropped += plan.drop + frames;
  drift.limit_since_drop = 0.0;
  forget_window(drift);
  return plan;
}

std::size_t drift_output_frames(const DriftState& drift, std::size_t frames) {
  const double count = static_cast<double>(frames);
  // Uncorrected, on a frame: every frame from there, none waiting for the next buffer.
  if (drift.step == 1.0 && drift.next == std::floor(drift.next)) {
    return drift.next >= count ? 0 : static_cast<std::size_t>(count - drift.next);
  }
  // Else a position p needs input frames up to ⌊p⌋ + 2: p < count - 2, kept clear of
  // the bound by far more than the rounding of next + k · step. So next stays above
  // -2 - 1e-9 · step, and the frames from -4 on are at hand.
  const double room = (count - 2.0 - drift.next) / drift.step - 1e-9;
  return room <= 0.0 ? 0 : static_cast<std::size_t>(std::ceil(room));
}

void advance_drift(DriftState& drift, std::size_t frames, std::size_t written) {
  drift.next += static_cast<double>(written) * drift.step - static_cast<double>(frames);
}

namespace {

// One sample of input frame `index` (from -4, the oldest frame of the history, on) and
// side `side` (0 left, 1 right), mono input giving both sides.
struct InputFrames {
  const std::array<float, 8>& history;
  std::span<const std::int16_t> samples;
  std::uint16_t channels;

  float at(std::ptrdiff_t index, std::size_t side) const {
    if (index < 0) return history[static_cast<std::size_t>(index + 4) * 2 + side];
    const std::size_t i = static_cast<std::size_t>(index) * channels + (channels == 2 ? side : 0);
    return static_cast<float>(samples[i]) * 0x1p-15F;
  }
};

// Cubic (Catmull-Rom) interpolation at `mu` between input frames i and i + 1: a 1 kHz
// tone at 48 kHz comes out with its error some 90 dB below it.
float interpolate(const InputFrames& in, std::ptrdiff_t i, double mu, std::size_t side) {
  const double a = in.at(i - 1, side);
  const double b = in.at(i, side);
  const double c = in.at(i + 1, side);
  const double d = in.at(i + 2, side);
  return static_cast<float>(b + 0.5 * mu * (c - a + mu * (2.0 * a - 5.0 * b + 4.0 * c - d + mu * (3.0 * (b - c) + d - a))));
}

}  // namespace

std::expected<RingWrite, OutputError> write_output_ring(RouteHandle& handle, std::span<const std::int16_t> samples,
                                                        std::uint16_t channels, std::chrono::steady_clock::time_point now) {
  if ((channels != 1 && channels != 2) || samples.size() % channels != 0) return std::unexpected(OutputError::Format);
  const std::size_t frames = samples.size() / channels;
  RouteHandle::Start& start = handle.start_;
  DriftState& drift = handle.drift_;
  if (!start.first_write) start.first_write = now;
  const auto since_start = now - *start.first_write;
  const bool starting = since_start < kRouteStartSpan;
  const std::size_t free = handle.ring().free_slots();
  const std::size_t fill = handle.ring().capacity() - free;
  RouteShared& shared = handle.shared();
  // Samples: the callback has read up to `read`, and drops what it finds up to `discard_to`.
  const std::uint64_t read = handle.written_ - fill;
  std::uint64_t discard_to = std::max(read, shared.discard_to.load(std::memory_order_relaxed));
  const auto give_up_to = [&](std::uint64_t position) {
    drift.dropped += (position - discard_to) / 2;
    discard_to = position;
    shared.discard_to.store(position, std::memory_order_release);
  };
  if (starting && since_start >= kRouteStartSpan / 2) start.least_fill = std::min(start.least_fill, fill);
  if (!starting && !start.over) {
    start.over = true;
    const std::size_t keep = 2 * target_floor(handle.sample_rate());  // samples
    // What the device has taken since is not there to give up.
    const std::size_t least = std::min(start.least_fill, fill);
    if (start.least_fill != SIZE_MAX && least > keep && read + least - keep > discard_to) {
      give_up_to((read + least - keep) & ~std::uint64_t{1});
    }
  }

  std::size_t pad = 0;  // frames of silence before the buffer
  if (!starting) {
    const std::uint64_t given_up = std::min<std::uint64_t>(fill, discard_to - read);
    const RingLevel level{static_cast<double>((fill - given_up) / 2), free / 2, handle.ring().capacity() / 2};
    const DriftWrite plan = plan_drift_write(drift, level, frames, handle.sample_rate(),
                                             since_start < kRouteStartSpan + kDriftTargetSpan,
                                             shared.starved.load(std::memory_order_acquire));
    switch (plan.kind) {
      case DriftWrite::Kind::Write: pad = plan.pad; break;
      case DriftWrite::Kind::Drop:
        // Counted by the plan.
        shared.discard_to.store(discard_to + 2 * plan.drop, std::memory_order_release);
        return RingWrite::Overflowed;
      case DriftWrite::Kind::Outrun:
        shared.active.store(false, std::memory_order_release);
        return std::unexpected(OutputError::Backpressure);
    }
  }

  // The frames to write, `step` input frames apart from `next` on: a position between
  // two frames is interpolated, one on a frame is that frame (with no correction the
  // buffer goes in unchanged and at once).
  const InputFrames in{handle.history_, samples, channels};
  std::vector<float>& staged = handle.staged_;
  staged.assign(2 * pad, 0.0F);
  const std::size_t out = drift_output_frames(drift, frames);
  for (std::size_t k = 0; k < out; ++k) {
    const double position = drift.next + static_cast<double>(k) * drift.step;
    const double whole = std::floor(position);
    const auto i = static_cast<std::ptrdiff_t>(whole);
    const double mu = position - whole;
    for (std::size_t side = 0; side < 2; ++side) staged.push_back(mu == 0.0 ? in.at(i, side) : interpolate(in, i, mu, side));
  }

  // After the start the plan made it fit.
  if (free < staged.size()) {
    give_up_to(handle.written_);
    drift.dropped += frames;
    return RingWrite::Dropped;
  }
  for (float v : staged) handle.ring().push(v);
  handle.written_ += staged.size();
  std::array<float, 8> history{};
  const auto count = static_cast<std::ptrdiff_t>(frames);
  for (std::ptrdiff_t f = 0; f < 4; ++f) {
    for (std::size_t side = 0; side < 2; ++side) history[static_cast<std::size_t>(f) * 2 + side] = in.at(count - 4 + f, side);
  }
  handle.history_ = history;
  advance_drift(drift, frames, out);
  return RingWrite::Written;
}

std::expected<RingWrite, OutputError> write_output_ring(RouteHandle& handle, std::span<const std::int16_t> samples,
                                                        std::uint16_t channels) {
  return write_output_ring(handle, samples, channels, std::chrono::steady_clock::now());
}

}  // namespace quarn::audio_output
