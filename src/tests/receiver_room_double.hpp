/*
 * Stands in for a real room with plain in-memory state. A test fills the participants and pushes
 * events; the receiver reads them through next_event, which sleeps on a timer while the queue is
 * empty and is woken by push cancelling that timer. Closing puts a Disconnected event behind
 * whatever is still queued, and once the queue is drained next_event answers End each time. There
 * are no locks, so the calls must all come from the one thread that runs the io_context.
 */
#pragma once

// A room double for the monitor receiver's tests: participants and events as the test
// scripts them, every subscription change recorded, the audio sink kept for the test to
// feed, and a close that can be made to hang. Lives on the test's io_context.

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quarn/room_client/room.hpp"

namespace quarn::app::testkit {

class RoomDouble final : public room_client::Room {
 public:
  explicit RoomDouble(const boost::asio::any_io_executor& executor) : wake_(executor), never_(executor) {}

  std::vector<room_client::RemoteParticipant> participants;
  // Every change the receiver asked for that altered a publication's state.
  std::vector<std::pair<std::string, bool>> changes;
  room_client::AudioSink sink;
  bool hang_close = false;
  int close_calls = 0;

  // The event is queued before the wait is cancelled, so the woken reader finds it. With no reader
  // waiting the cancel does nothing and the next call to next_event takes the event at once.
  void push(room_client::RoomEvent event) {
    events_.push_back(std::move(event));
    wake_.cancel();
  }

  bool subscribed(const std::string& track_id) const {
    for (const auto& p : participants) {
      for (const auto& publication : p.publications) {
        if (publication.track_id == track_id && publication.subscribed) return true;
      }
    }
    return false;
  }

  std::vector<room_client::RemoteParticipant> remote_participants() const override { return participants; }

  boost::asio::awaitable<std::expected<void, room_client::RoomError>> set_subscribed(std::string track_id,
                                                                                     bool subscribed) override {
    for (auto& p : participants) {
      for (auto& publication : p.publications) {
        // Asking for the state a publication already has leaves no entry in changes. Two
        // publications with the same id are both switched and give two entries.
        if (publication.track_id != track_id || publication.subscribed == subscribed) continue;
        publication.subscribed = subscribed;
        changes.emplace_back(track_id, subscribed);
      }
    }
    co_return std::expected<void, room_client::RoomError>{};
  }

  void set_audio_sink(room_client::AudioSink audio_sink) override { sink = std::move(audio_sink); }

  boost::asio::awaitable<room_client::RoomEvent> next_event() override {
    while (events_.empty()) {
      if (ended_) co_return room_client::RoomEvent{room_client::RoomEventKind::End};
      // The expiry is never reached; only the cancel in push ends the wait. as_tuple hands over
      // the resulting error code instead of throwing it, and the loop then looks at the queue
      // again.
      wake_.expires_at(boost::asio::steady_timer::time_point::max());
      auto [ec] = co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)ec;
    }
    room_client::RoomEvent event = std::move(events_.front());
    events_.pop_front();
    co_return event;
  }

  boost::asio::awaitable<void> close(room_client::DisconnectReason reason) override {
    ++close_calls;
    // The hang comes after the call is counted but before closed_ is set, so a test sees
    // close_calls go up while closed() stays false.
    if (hang_close) {
      never_.expires_at(boost::asio::steady_timer::time_point::max());
      auto [ec] = co_await never_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)ec;
    }
    // A second close is counted but queues no second Disconnected event.
    if (closed_) co_return;
    closed_ = true;
    push({room_client::RoomEventKind::Disconnected, {}, reason});
    ended_ = true;
  }

  bool closed() const override { return closed_; }

 private:
  std::deque<room_client::RoomEvent> events_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer never_;
  bool closed_ = false;
  bool ended_ = false;
};

}  // namespace quarn::app::testkit
