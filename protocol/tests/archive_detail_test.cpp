/*
 * Checks how a track id is turned into the sample range and label a player needs. One archive
 * detail is built with matching, orphaned and open tracks, and the lookup is asked for them by
 * kind and id. No result means the track cannot be played, be it unknown, without a full range or
 * in a listing that did not load.
 */
#include "quarn/protocol/archive_detail.hpp"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::protocol {
namespace {

using core::ErrorKind;
using core::Uuid;

Uuid numbered(std::uint8_t high, std::uint8_t low) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = high;
  bytes[15] = low;
  return Uuid(bytes);
}

// Input and output tracks share the first byte but never the last one. No id occurs in both
// listings, which the cases that ask for the wrong kind depend on.
const Uuid kSource = numbered(2, 1);
const Uuid kChannel = numbered(3, 1);
const Uuid kInputTrack = numbered(1, 1);
const Uuid kOrphanInputTrack = numbered(1, 2);
const Uuid kOutputTrack = numbered(1, 3);
const Uuid kOrphanOutputTrack = numbered(1, 4);
const Uuid kOpenOutputTrack = numbered(1, 5);

ArchiveDetail detail() {
  ArchiveDetail d;
  d.broadcast.config.sources.push_back(event_config::InputSource{kSource, "Kanzel", "de"});
  d.broadcast.config.channels.push_back(
      event_config::ListenerChannel{kChannel, "English", "en", event_config::DirectRoute{kSource}});

  InputRecordings inputs;
  InputRecording in;
  in.id = kInputTrack;
  in.source_id = kSource;
  in.first_sample = 100;
  in.last_sample = 900;
  in.accepted_end_sample = 1000;  // the ingest accepted more than was stored
  inputs.tracks.push_back(in);
  // The same object is changed and pushed again, since the list holds copies. The range from 100
  // to 900 carries over.
  in.id = kOrphanInputTrack;
  in.source_id = numbered(2, 9);  // no longer in the configuration
  in.accepted_end_sample = 900;
  inputs.tracks.push_back(in);
  d.inputs = inputs;

  std::vector<OutputRecording> outputs(3);
  outputs[0].id = kOutputTrack;
  outputs[0].channel_id = kChannel;
  outputs[0].first_sample = 48;
  outputs[0].last_sample = 96'000;
  outputs[1].id = kOrphanOutputTrack;
  outputs[1].channel_id = numbered(3, 9);
  outputs[1].first_sample = 0;
  outputs[1].last_sample = 10;
  // The channel is known and no samples are set, so the absent range is the only thing that keeps
  // this track from playing.
  outputs[2].id = kOpenOutputTrack;
  outputs[2].channel_id = kChannel;
  d.outputs = outputs;
  return d;
}

TEST(RecordingTrackInfo, LabelsAndRanges) {
  const ArchiveDetail d = detail();
  struct Case {
    const char* name;
    RecordingKind kind;
    Uuid track;
    std::optional<TrackInfo> info;
  };
  // An orphaned track stays playable and gets a general label instead of a name.
  const std::vector<Case> cases = {
      {"input plays up to its accepted end", RecordingKind::Input, kInputTrack, TrackInfo{100, 1000, "Kanzel"}},
      {"input whose source is gone", RecordingKind::Input, kOrphanInputTrack, TrackInfo{100, 900, "Originaleingang"}},
      {"output", RecordingKind::Output, kOutputTrack, TrackInfo{48, 96'000, "English · en"}},
      {"output whose channel is gone", RecordingKind::Output, kOrphanOutputTrack, TrackInfo{0, 10, "Sprachspur"}},
      {"output without a range", RecordingKind::Output, kOpenOutputTrack, std::nullopt},
      {"unknown track", RecordingKind::Input, numbered(7, 7), std::nullopt},
      {"input id asked as output", RecordingKind::Output, kInputTrack, std::nullopt},
      {"output id asked as input", RecordingKind::Input, kOutputTrack, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recording_track_info(d, c.kind, c.track), c.info);
  }
}

TEST(RecordingTrackInfo, NothingWithoutLoadedListing) {
  ArchiveDetail d = detail();
  // A listing can be missing in two ways: it holds an error after a failed load, or it holds
  // nothing yet. Both give no track.
  d.inputs = std::unexpected(ErrorKind::Network);
  d.outputs.reset();
  EXPECT_EQ(recording_track_info(d, RecordingKind::Input, kInputTrack), std::nullopt);
  EXPECT_EQ(recording_track_info(d, RecordingKind::Output, kOutputTrack), std::nullopt);
}

TEST(RecordingTrackInfo, OutputWithOnlyOneEndIsNotPlayable) {
  ArchiveDetail d = detail();
  (**d.outputs)[0].last_sample.reset();
  EXPECT_EQ(recording_track_info(d, RecordingKind::Output, kOutputTrack), std::nullopt);
  // Built again so that the last sample is back and only the first is missing.
  d = detail();
  (**d.outputs)[0].first_sample.reset();
  EXPECT_EQ(recording_track_info(d, RecordingKind::Output, kOutputTrack), std::nullopt);
}

}  // namespace
}  // namespace quarn::protocol
