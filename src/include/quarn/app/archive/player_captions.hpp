#pragma once

// The archive player's caption fetcher: while captions are on and the player is active
// it asks the server for the caption frame at the playing position, keeps an answer for
// one second, and asks again when the position leaves the frame or the second is over.
// Results fetched for an older selection or an older seek are dropped. It never holds
// the player's lock and the caption lock at once, and neither across a request.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/archive/player.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app::archive {

struct CaptionFetcherInputs {
  sender_client::ApiClient client;
  SessionScope scope;
  core::Uuid space_id;
  core::Uuid broadcast_id;
  ArchiveTrack track;
};

// The task body; runs until it is aborted (the player's drop does that).
boost::asio::awaitable<void> run_caption_fetcher(CaptionFetcherInputs inputs,
                                                 std::shared_ptr<ArchivePlayerState> state);

}  // namespace quarn::app::archive
