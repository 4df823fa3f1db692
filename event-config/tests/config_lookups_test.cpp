/*
 * Checks which ingest templates filter_source_entries returns for a configuration. The cases share
 * one fixed set of sources and differ in their templates, so a template's source and profile
 * decide whether it is kept. The returned pointers are turned into positions in the
 * configuration's own list, which lets a plain list of numbers state both the selection and its
 * order.
 */
#include "quarn/event_config/config_lookups.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quarn::event_config {
namespace {

using core::Uuid;

// The number is zero-padded to the 12 digits of the last UUID group, so id(10) ends in
// 000000000010. Equal numbers give equal ids, which is how templates refer to sources here.
Uuid id(int n) { return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(); }

IngestTemplate entry(int source, ImportProfile profile) {
  IngestTemplate t;
  t.source_id = id(source);
  t.settings.profile = profile;
  return t;
}

// Sources: 1 device, 2 and 3 network. Video source 10.
EventConfig config_with(std::vector<IngestTemplate> templates) {
  EventConfig c;
  c.sources.push_back({id(1), "Pult", "de", InputKind::Device, {0}, {1.0f}, OutputFormat::Mono});
  c.sources.push_back({id(2), "Netz A", "de", InputKind::Network, {}, {}, OutputFormat::Mono});
  c.sources.push_back({id(3), "Netz B", "en", InputKind::Network, {}, {}, OutputFormat::Stereo});
  c.video_sources.push_back({id(10), "Video 1", {}, std::nullopt, std::nullopt});
  c.ingest_templates = std::move(templates);
  return c;
}

// Indices into the configuration's templates, so the test also proves that the
// result points into the configuration itself.
std::vector<std::size_t> indices(const EventConfig& c, const std::vector<const IngestTemplate*>& found) {
  std::vector<std::size_t> out;
  // Subtracting pointers is defined only within one array, so the filter must have run on this
  // same object and not on a copy.
  for (const auto* t : found) out.push_back(static_cast<std::size_t>(t - c.ingest_templates.data()));
  return out;
}

TEST(FilterSourceEntries, Table) {
  struct Case {
    const char* name;
    std::vector<IngestTemplate> templates;
    std::vector<std::size_t> kept;
  };
  // In the last row, position 1 drops out for its profile and position 2 for its device source,
  // which leaves 0, 3 and 4.
  const std::vector<Case> cases = {
      {"no templates", {}, {}},
      {"every startable profile of a network source",
       {entry(2, ImportProfile::RtpRawOpus), entry(2, ImportProfile::RtpOpus), entry(2, ImportProfile::RtpMpa),
        entry(2, ImportProfile::SrtListenAudio), entry(2, ImportProfile::SrtFetchAudio),
        entry(2, ImportProfile::RtmpListen), entry(2, ImportProfile::RtmpsListen)},
       {0, 1, 2, 3, 4, 5, 6}},
      {"excluded profiles",
       {entry(2, ImportProfile::RtpRawVp8), entry(2, ImportProfile::SrtListenVp8),
        entry(2, ImportProfile::IcecastListen)},
       {}},
      {"device source", {entry(1, ImportProfile::RtpOpus)}, {}},
      {"video source", {entry(10, ImportProfile::RtmpListen)}, {}},
      {"unknown source", {entry(99, ImportProfile::SrtListenAudio)}, {}},
      {"template order kept across sources",
       {entry(3, ImportProfile::SrtListenAudio), entry(2, ImportProfile::IcecastListen),
        entry(1, ImportProfile::RtpOpus), entry(2, ImportProfile::RtmpListen), entry(3, ImportProfile::RtpMpa)},
       {0, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A named object is needed because the returned pointers refer into its template list.
    const EventConfig config = config_with(c.templates);
    const EventConfig before = config;
    EXPECT_EQ(indices(config, filter_source_entries(config)), c.kept);
    EXPECT_EQ(config, before);
  }
}

TEST(FilterSourceEntries, ASourceIdOfTwoKindsCountsAsNetworkWhenOneIsNetwork) {
  // A malformed configuration may repeat an id; any network source with it qualifies.
  EventConfig c = config_with({entry(1, ImportProfile::RtpOpus)});
  // The template still names id(1), which now matches a device entry first and a network entry
  // later.
  c.sources.push_back({id(1), "Netz C", "de", InputKind::Network, {}, {}, OutputFormat::Mono});
  EXPECT_EQ(indices(c, filter_source_entries(c)), (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace quarn::event_config
