/*
 * Derives a smoothed bit rate from the byte counter of a running stream. A call that comes sooner
 * than kSendRateSampleGap leaves the old sample in place, so the gap keeps growing until it is
 * long enough to measure.
 */
#include "quarn/app/start_broadcast/send_rate_estimator.hpp"

namespace quarn::app {

void advance_send_rate(SendRateSampler& sampler, const RuntimeSnapshot& snapshot,
                       std::chrono::steady_clock::time_point now) {
  const auto& entry = snapshot.stream_status.summary;
  if (!entry || entry->state != "sending") {
    sampler.rate.reset();
    sampler.sampled_at.reset();
    return;
  }
  const std::uint64_t bytes = entry->bytes_sent;
  if (!sampler.sampled_at) {
    sampler.sampled_at = now;
    sampler.bytes = bytes;
    return;
  }
  if (bytes < sampler.bytes) {
    // The counter started again (a new run): what was measured says nothing any more.
    sampler.rate.reset();
    sampler.sampled_at = now;
    sampler.bytes = bytes;
    return;
  }
  const std::chrono::duration<double> elapsed = now - *sampler.sampled_at;
  if (!(elapsed >= kSendRateSampleGap)) return;
  const double rate = static_cast<double>(bytes - sampler.bytes) * 8.0 / elapsed.count();
  // The first rate counts in full, later ones by half: 800,000 followed by 1,000,000 gives 900,000
  // bit/s.
  sampler.rate = sampler.rate ? 0.5 * rate + 0.5 * *sampler.rate : rate;
  sampler.sampled_at = now;
  sampler.bytes = bytes;
}

}  // namespace quarn::app
