#pragma once

// The monitor receiver: plays one listener channel of the live event into one route
// output. It asks for a monitor grant, joins the room service with it, subscribes to
// the one publication the grant names, writes the decoded audio into the route's ring,
// reports its use every 10 seconds and checks about once a second that the event still
// runs. It never restarts itself; whether a new receiver starts is the runtime's call.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/app/receiver/receiver_status.hpp"
#include "quarn/app/runtime/runtime_services.hpp"
#include "quarn/audio_output/output_router.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/room_client/room.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app::receiver {

// The frames the audio stream of the played track keeps queued.
inline constexpr std::size_t kAudioQueueFrames = 10;

// The receiver's clock rates and limits; tests shorten them.
struct ReceiverTimings {
  Clock::duration fast_tick = std::chrono::milliseconds(100);
  Clock::duration usage_period = std::chrono::seconds(10);
  Clock::duration join_limit = std::chrono::seconds(10);
  // A room that does not finish closing within this is dropped all the same, so a hung
  // close cannot keep the monitor counted on the server or the output attached.
  Clock::duration close_limit = std::chrono::seconds(5);
};

using RoomConnectResult = std::expected<std::shared_ptr<room_client::Room>, room_client::RoomError>;
// Joins the room service at `url` with `token`, automatic subscription off, decoding
// the audio at `output_rate`. Runs on the receiver's strand.
using RoomConnector =
    std::function<boost::asio::awaitable<RoomConnectResult>(std::string url, core::SecretString token,
                                                            std::uint32_t output_rate)>;

// The room client with its GStreamer media, every option but automatic subscription at
// its default; its records from WARN upward go to the diagnostic log. The application
// names no local addresses (ICE gathers on every interface); a test confined to "lo"
// names 127.0.0.1.
RoomConnector room_service_connector(std::vector<std::string> local_addresses = {});

struct ReceiverSetup {
  sender_client::ApiClient client;
  core::Uuid event_id;
  core::Uuid channel_id;
  RoomConnector connect;
  ReceiverTimings timings;
};

// The whole life of one receiver up to its end: no error for a clean end (stopped, or
// the output went inactive), else the kind it ended with. The room is closed and the
// final usage report started before it returns.
boost::asio::awaitable<std::optional<core::ErrorKind>> run_monitor_receiver(const ReceiverSetup& setup,
                                                                           audio_output::RouteHandle& output,
                                                                           SharedReceiverStatus& status);

// Creates the status ("Verbinden …"), spawns the supervising task on a strand of
// `executor` and hands back the runtime's handle at once. Cannot fail: every failure
// shows later in the status. Releasing the handle switches off this receiver's own
// output attachment (never a successor's on the same route) and detaches the task.
ReceiverHandle start_monitor_receiver(boost::asio::any_io_executor executor, ReceiverSetup setup,
                                      audio_output::RouteHandle output);

// The runtime's seam: receivers joined through `connect` (the room client when empty).
StartMonitorReceiver monitor_receiver_starter(RoomConnector connect = {}, ReceiverTimings timings = {});

}  // namespace quarn::app::receiver
