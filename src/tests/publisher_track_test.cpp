// Which publication a monitor receiver plays, what it subscribes to, and when the
// played track counts as muted by the server.

#include "quarn/app/receiver/publisher_track.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::app::receiver {
namespace {

using room_client::RemoteParticipant;
using room_client::TrackKind;
using room_client::TrackPublication;
using Subscriptions = std::vector<std::pair<std::string, bool>>;

// The grant and the worker's participant share this text. One case below uses the same identity
// with a capital first letter and expects no match.
constexpr const char* kWorker = "vestralink-worker-0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kTrack = "channel/a3bb189e-8bf9-4888-9912-ace4e6543002";

protocol::MonitorGrant grant() {
  protocol::MonitorGrant g;
  g.track_name = kTrack;
  g.publisher = kWorker;
  return g;
}

// The defaults make the publication that fits the grant: the granted name, audio and unmuted. A
// case therefore spells out only what sets its track apart.
TrackPublication audio(std::string id, std::string name = kTrack, bool muted = false) {
  return {std::move(id), std::move(name), TrackKind::Audio, muted, true, false};
}
TrackPublication video(std::string id, std::string name = kTrack) {
  return {std::move(id), std::move(name), TrackKind::Video, false, false, false};
}
// Elements in a braced list are evaluated from left to right, so "PA_" + identity still reads the
// string before the next element moves it away.
RemoteParticipant participant(std::string identity, std::vector<TrackPublication> publications) {
  return {"PA_" + identity, std::move(identity), "", std::move(publications)};
}

// The grant is the same for each case and only the room changes. The subscription list names every
// publication of the room in room order, with false for those to be switched off. In the second
// case TR_en, TR_de and TR_g all appear and only TR_de is true.
TEST(PublisherTrack, SelectionSubscribesExactlyTheOneCandidate) {
  struct Case {
    const char* name;
    std::vector<RemoteParticipant> room;
    ExpectedTrack expected;
    Subscriptions subscriptions;
  };
  const std::vector<Case> cases = {
      {"the worker has not joined", {participant("guest", {audio("TR_g")})}, std::nullopt, {{"TR_g", false}}},
      {"one audio publication with the name, beside other tracks",
       {participant(kWorker, {audio("TR_en", "channel/other"), audio("TR_de")}),
        participant("guest", {audio("TR_g")})},
       "TR_de",
       {{"TR_en", false}, {"TR_de", true}, {"TR_g", false}}},
      {"a video publication with the name is no candidate",
       {participant(kWorker, {video("TR_v"), audio("TR_de")})},
       "TR_de",
       {{"TR_v", false}, {"TR_de", true}}},
      {"two audio publications with the name: none is played",
       {participant(kWorker, {audio("TR_a"), audio("TR_b")}), participant("guest", {audio("TR_g")})},
       std::nullopt,
       {{"TR_a", false}, {"TR_b", false}, {"TR_g", false}}},
      {"another participant's track with the granted name",
       {participant("guest", {audio("TR_g")}), participant(kWorker, {audio("TR_de")})},
       "TR_de",
       {{"TR_g", false}, {"TR_de", true}}},
      {"an identity that differs only in case is someone else",
       {participant("Vestralink-worker-0f8fad5b-d9cb-469f-a165-70867728950e", {audio("TR_de")})},
       std::nullopt,
       {{"TR_de", false}}},
      {"the same track id under another participant stays off",
       {participant(kWorker, {audio("TR_de")}), participant("guest", {audio("TR_de", "other")})},
       "TR_de",
       {{"TR_de", true}, {"TR_de", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackSelection selection = select_publisher_track(c.room, grant());
    EXPECT_EQ(selection.expected, c.expected);
    // Vectors compare element by element, so a missing "false" entry or another order fails too.
    // The last case needs this, because TR_de stands there twice with different values.
    EXPECT_EQ(selection.subscriptions, c.subscriptions);
  }
}

// The rule is tested at two levels: expected_track_muted judges one publication by its id and its
// mute flag, and check_publisher_tracks applies that to a whole room, where the grant says whose
// publications count.
TEST(PublisherTrack, MuteIsTheExpectedTrackOfTheWorkerOnly) {
  const ExpectedTrack expected = "TR_de";
  EXPECT_TRUE(expected_track_muted(expected, audio("TR_de", kTrack, true)));
  EXPECT_FALSE(expected_track_muted(expected, audio("TR_de", kTrack, false)));
  EXPECT_FALSE(expected_track_muted(expected, audio("TR_en", kTrack, true)));
  // With no expected track nothing counts as muted, whatever the flag says; the room check below
  // keeps the same rule.
  EXPECT_FALSE(expected_track_muted(std::nullopt, audio("TR_de", kTrack, true)));

  const std::vector<RemoteParticipant> muted = {participant(kWorker, {audio("TR_de", kTrack, true)})};
  const std::vector<RemoteParticipant> unmuted = {participant(kWorker, {audio("TR_de", kTrack, false)})};
  // Same track id, same name and muted as well, so only the identity can make this room give
  // false.
  const std::vector<RemoteParticipant> stranger = {participant("guest", {audio("TR_de", kTrack, true)})};
  EXPECT_TRUE(check_publisher_tracks(muted, grant(), expected));
  EXPECT_FALSE(check_publisher_tracks(unmuted, grant(), expected));
  EXPECT_FALSE(check_publisher_tracks(stranger, grant(), expected));
  EXPECT_FALSE(check_publisher_tracks(muted, grant(), std::nullopt));
  EXPECT_FALSE(check_publisher_tracks({}, grant(), expected));
}

}  // namespace
}  // namespace quarn::app::receiver
