/*
 * Finds the sample range and display label of one recorded track in an archive's detail. The track
 * comes from the input or output list, its label from the broadcast's configuration, matched by
 * source or channel id. A track that can't be found gives none, while a missing configuration
 * entry only costs the label.
 */
#include "quarn/protocol/archive_detail.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarn::protocol {
namespace {

std::optional<TrackInfo> input_track_info(const ArchiveDetail& detail, const core::Uuid& track_id) {
  // The list can be absent, or present without a value; both must be ruled out before it is
  // dereferenced.
  if (!detail.inputs || !detail.inputs->has_value()) return std::nullopt;
  const auto& tracks = (*detail.inputs)->tracks;
  const auto track =
      std::find_if(tracks.begin(), tracks.end(), [&](const InputRecording& t) { return t.id == track_id; });
  if (track == tracks.end()) return std::nullopt;

  const auto& sources = detail.broadcast.config.sources;
  const auto source = std::find_if(sources.begin(), sources.end(),
                                   [&](const event_config::InputSource& s) { return s.id == track->source_id; });
  std::string label = source != sources.end() ? source->label : std::string(kInputTrackFallbackLabel);
  // The range ends at the later position: last sample 48000 and accepted end 52800 give 52800.
  return TrackInfo{track->first_sample, std::max(track->last_sample, track->accepted_end_sample), std::move(label)};
}

std::optional<TrackInfo> output_track_info(const ArchiveDetail& detail, const core::Uuid& track_id) {
  if (!detail.outputs || !detail.outputs->has_value()) return std::nullopt;
  const auto& tracks = **detail.outputs;
  const auto track =
      std::find_if(tracks.begin(), tracks.end(), [&](const OutputRecording& t) { return t.id == track_id; });
  // An output track without both positions has no range to show, so it counts as not found.
  if (track == tracks.end() || !track->first_sample || !track->last_sample) return std::nullopt;

  const auto& channels = detail.broadcast.config.channels;
  const auto channel = std::find_if(channels.begin(), channels.end(),
                                    [&](const event_config::ListenerChannel& c) { return c.id == track->channel_id; });
  // A channel labelled "Saal" with language "de" gives "Saal · de".
  std::string label = channel != channels.end() ? fmt::format("{} · {}", channel->label, channel->language)
                                                : std::string(kOutputTrackFallbackLabel);
  return TrackInfo{*track->first_sample, *track->last_sample, std::move(label)};
}

}  // namespace

std::optional<TrackInfo> recording_track_info(const ArchiveDetail& detail, RecordingKind kind,
                                              const core::Uuid& track_id) {
  // Every kind other than Input is looked up among the outputs.
  return kind == RecordingKind::Input ? input_track_info(detail, track_id) : output_track_info(detail, track_id);
}

}  // namespace quarn::protocol
