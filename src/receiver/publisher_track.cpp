/*
 * Decides which publication in a room is the granted channel and sets the room's subscriptions to
 * match. select_publisher_track() works on a participant list alone, and find_publisher_track()
 * applies its result to the room. The expected track id that comes back is what
 * check_publisher_tracks() later needs to tell whether that track is muted.
 */
#include "quarn/app/receiver/publisher_track.hpp"

namespace quarn::app::receiver {

using room_client::RemoteParticipant;
using room_client::TrackKind;
using room_client::TrackPublication;

bool matches_granted_track(const protocol::MonitorGrant& grant, const TrackPublication& publication) {
  return publication.kind == TrackKind::Audio && publication.name == grant.track_name;
}

bool expected_track_muted(const ExpectedTrack& expected, const TrackPublication& publication) {
  return expected && publication.track_id == *expected && publication.muted;
}

TrackSelection select_publisher_track(const std::vector<RemoteParticipant>& participants,
                                      const protocol::MonitorGrant& grant) {
  TrackSelection selection;
  std::size_t candidates = 0;
  for (const RemoteParticipant& participant : participants) {
    // Identities compare exactly: one that differs only in letter case is someone else.
    if (participant.identity != grant.publisher) continue;
    for (const TrackPublication& publication : participant.publications) {
      if (!matches_granted_track(grant, publication)) continue;
      ++candidates;
      selection.expected = publication.track_id;
    }
  }
  // Two publications with the granted name leave it open which one is the channel:
  // none is played rather than the wrong one.
  if (candidates != 1) selection.expected.reset();

  // This second pass can start only once the choice is final. It lists every publication, with
  // false for the unwanted ones, so that leftover subscriptions are switched off too.
  for (const RemoteParticipant& participant : participants) {
    const bool worker = participant.identity == grant.publisher;
    for (const TrackPublication& publication : participant.publications) {
      const bool wanted = worker && selection.expected && publication.track_id == *selection.expected;
      selection.subscriptions.emplace_back(publication.track_id, wanted);
    }
  }
  return selection;
}

boost::asio::awaitable<ExpectedTrack> find_publisher_track(room_client::Room& room,
                                                           const protocol::MonitorGrant& grant) {
  TrackSelection selection = select_publisher_track(room.remote_participants(), grant);
  // A failed change does not stop the others. The returned id says what was selected, not that
  // media arrives.
  for (auto& [track_id, subscribe] : selection.subscriptions) {
    auto changed = co_await room.set_subscribed(track_id, subscribe);
    (void)changed;
  }
  co_return std::move(selection.expected);
}

bool check_publisher_tracks(const std::vector<RemoteParticipant>& participants, const protocol::MonitorGrant& grant,
                            const ExpectedTrack& expected) {
  // No selected track counts as not muted, and so does one that has left the list.
  if (!expected) return false;
  for (const RemoteParticipant& participant : participants) {
    if (participant.identity != grant.publisher) continue;
    for (const TrackPublication& publication : participant.publications) {
      if (expected_track_muted(expected, publication)) return true;
    }
  }
  return false;
}

}  // namespace quarn::app::receiver
