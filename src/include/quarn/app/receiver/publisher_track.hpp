#pragma once

// Which publication of the room a monitor receiver plays: the one audio publication of
// the server's translation worker that carries the granted track name (the expected
// track). Everything else in the room stays unsubscribed, so no other participant's
// audio can ever reach the output.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/protocol/monitor.hpp"
#include "quarn/room_client/room.hpp"

namespace quarn::app::receiver {

using ExpectedTrack = std::optional<std::string>;

// An audio publication whose name is exactly the granted track name.
bool matches_granted_track(const protocol::MonitorGrant& grant, const room_client::TrackPublication& publication);

// The publication's track id is the expected one and the publisher has muted it.
bool expected_track_muted(const ExpectedTrack& expected, const room_client::TrackPublication& publication);

// The expected track among `participants` and the subscription wanted for every
// publication of every participant (track id, subscribe), in the order they were met.
struct TrackSelection {
  ExpectedTrack expected;
  std::vector<std::pair<std::string, bool>> subscriptions;
};
TrackSelection select_publisher_track(const std::vector<room_client::RemoteParticipant>& participants,
                                      const protocol::MonitorGrant& grant);

// Selects the expected track in the room's current view and sets every publication's
// subscription accordingly. The room ignores a change to the state a publication
// already has, so calling this after every room event costs nothing on the wire; a
// subscription the room could not send is picked up by the next call.
boost::asio::awaitable<ExpectedTrack> find_publisher_track(room_client::Room& room,
                                                           const protocol::MonitorGrant& grant);

// The expected track is present with the worker and muted.
bool check_publisher_tracks(const std::vector<room_client::RemoteParticipant>& participants,
                            const protocol::MonitorGrant& grant, const ExpectedTrack& expected);

}  // namespace quarn::app::receiver
