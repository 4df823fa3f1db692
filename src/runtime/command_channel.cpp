#include "quarn/app/runtime/command_channel.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarn::app {

namespace asio = boost::asio;

namespace detail {

// A one-place doorbell on the runtime's executor: ringing twice before the receiver
// looks is one ring, which is enough because the receiver re-reads the queue.
using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct CommandQueue {
  explicit CommandQueue(std::size_t capacity_) : capacity(capacity_) {}

  std::mutex mutex;  // guards the fields below
  std::deque<RuntimeCommand> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;

  // The bell has its own lock, never held together with `mutex`: a ring may resume
  // the receiver at once on a thread of the executor, and the receiver then takes
  // `mutex`. Holding `bell_mutex` while ringing keeps the bell (and the executor it
  // lives on) from going away under the ring.
  std::mutex bell_mutex;
  std::shared_ptr<Bell> bell;

  void ring() {
    std::lock_guard lock(bell_mutex);
    if (bell) bell->try_send(boost::system::error_code{});
  }
};

}  // namespace detail

namespace {

void add_sender(const std::shared_ptr<detail::CommandQueue>& queue) {
  if (!queue) return;
  std::lock_guard lock(queue->mutex);
  ++queue->senders;
}

void drop_sender(std::shared_ptr<detail::CommandQueue>& queue) {
  if (!queue) return;
  bool last = false;
  {
    std::lock_guard lock(queue->mutex);
    last = --queue->senders == 0;
  }
  // The receiver learns that the last sender is gone.
  if (last) queue->ring();
  queue.reset();
}

}  // namespace

CommandSender::CommandSender(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {
  add_sender(queue_);
}
CommandSender::CommandSender(const CommandSender& other) : queue_(other.queue_) { add_sender(queue_); }
CommandSender::CommandSender(CommandSender&& other) noexcept : queue_(std::move(other.queue_)) {}
CommandSender& CommandSender::operator=(const CommandSender& other) {
  if (this != &other) {
    add_sender(other.queue_);
    drop_sender(queue_);
    queue_ = other.queue_;
  }
  return *this;
}
CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    drop_sender(queue_);
    queue_ = std::move(other.queue_);
  }
  return *this;
}
CommandSender::~CommandSender() { drop_sender(queue_); }

void CommandSender::reset() { drop_sender(queue_); }

SendOutcome CommandSender::try_send(RuntimeCommand& command) {
  if (!queue_) return SendOutcome::Closed;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return SendOutcome::Closed;
    if (queue_->items.size() >= queue_->capacity) return SendOutcome::Full;
    queue_->items.push_back(std::move(command));
  }
  queue_->ring();
  return SendOutcome::Queued;
}

CommandReceiver::CommandReceiver(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}
CommandReceiver::CommandReceiver(CommandReceiver&&) noexcept = default;
CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
  if (this != &other) {
    CommandReceiver dropped(std::move(*this));
    queue_ = std::move(other.queue_);
  }
  return *this;
}

CommandReceiver::~CommandReceiver() {
  if (!queue_) return;
  std::deque<RuntimeCommand> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_alive = false;
    dropped.swap(queue_->items);
  }
  unbind();
  // `dropped` goes out of scope here: the waiting commands and their secrets are
  // released outside the lock.
}

void CommandReceiver::bind(const asio::any_io_executor& executor) {
  auto bell = std::make_shared<detail::Bell>(executor, 1);
  std::lock_guard lock(queue_->bell_mutex);
  queue_->bell = std::move(bell);
}

void CommandReceiver::unbind() {
  if (!queue_) return;
  std::shared_ptr<detail::Bell> bell;
  {
    std::lock_guard lock(queue_->bell_mutex);
    bell = std::move(queue_->bell);
  }
  if (bell) bell->close();
}

std::optional<RuntimeCommand> CommandReceiver::try_receive() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->items.empty()) return std::nullopt;
  std::optional<RuntimeCommand> command(std::move(queue_->items.front()));
  queue_->items.pop_front();
  return command;
}

bool CommandReceiver::has_waiting() const {
  std::lock_guard lock(queue_->mutex);
  return !queue_->items.empty();
}

asio::awaitable<bool> CommandReceiver::wait_ready() {
  std::shared_ptr<detail::Bell> bell;
  {
    std::lock_guard lock(queue_->bell_mutex);
    bell = queue_->bell;
  }
  if (!bell) co_return false;
  if (has_waiting() || finished()) co_return true;
  // A ring is only a wake-up: the caller looks at the queue again, so a ring consumed
  // by a wait that lost its race is no loss.
  auto [error] = co_await bell->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  co_return error != asio::experimental::error::channel_closed;
}

bool CommandReceiver::finished() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->senders == 0 && queue_->items.empty();
}

asio::awaitable<std::optional<RuntimeCommand>> CommandReceiver::receive() {
  std::shared_ptr<detail::Bell> bell;
  {
    std::lock_guard lock(queue_->bell_mutex);
    bell = queue_->bell;
  }
  if (!bell) co_return std::nullopt;
  for (;;) {
    std::optional<RuntimeCommand> command = try_receive();
    if (command) co_return command;
    if (finished()) co_return std::nullopt;
    auto [error] = co_await bell->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;  // the bell was closed: the runtime is ending
  }
}

CommandChannel make_command_channel(std::size_t capacity) {
  auto queue = std::make_shared<detail::CommandQueue>(capacity);
  return CommandChannel{CommandSender(queue), CommandReceiver(queue)};
}

}  // namespace quarn::app
