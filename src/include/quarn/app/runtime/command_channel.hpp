#pragma once

// The bounded command channel from the window to the runtime: many senders, one
// receiver, a send that never waits. The channel is full when `capacity` commands wait
// and closed once the receiver is gone; the receiver sees the end when every sender is
// gone and nothing waits any more.

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_command.hpp"

namespace quarn::app {

inline constexpr std::size_t kCommandChannelCapacity = 16;

enum class SendOutcome { Queued, Full, Closed };

namespace detail {
struct CommandQueue;
}

class CommandSender {
 public:
  CommandSender() = default;  // a sender of no channel: every send is Closed
  explicit CommandSender(std::shared_ptr<detail::CommandQueue> queue);
  CommandSender(const CommandSender& other);
  CommandSender(CommandSender&& other) noexcept;
  CommandSender& operator=(const CommandSender& other);
  CommandSender& operator=(CommandSender&& other) noexcept;
  ~CommandSender();

  // Offers the command without waiting. A refused command stays with the caller in
  // `command` (the caller drops it, which wipes its secrets).
  SendOutcome try_send(RuntimeCommand& command);
  // Drops this sender's share now (the receiver ends once all are gone).
  void reset();

 private:
  std::shared_ptr<detail::CommandQueue> queue_;
};

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> queue);
  CommandReceiver(CommandReceiver&&) noexcept;
  CommandReceiver& operator=(CommandReceiver&&) noexcept;
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;
  // Closes the channel and drops every command still waiting.
  ~CommandReceiver();

  // The executor on which `receive` waits; set by the runtime thread before the loop
  // runs and cleared (`unbind`) before that executor goes away.
  void bind(const boost::asio::any_io_executor& executor);
  void unbind();

  // The next command; none when every sender is gone and nothing waits. Runs on the
  // bound executor.
  boost::asio::awaitable<std::optional<RuntimeCommand>> receive();
  // The next command if one waits, without waiting.
  std::optional<RuntimeCommand> try_receive();
  // A command waits (it stays in the channel).
  bool has_waiting() const;
  // Returns once a command may wait or every sender may be gone; takes no command, so
  // losing a race against another wait loses nothing. False when the channel is not
  // bound to an executor (or no longer), and the caller must not wait on it again.
  boost::asio::awaitable<bool> wait_ready();
  // True while no sender is left and nothing waits.
  bool finished() const;

 private:
  std::shared_ptr<detail::CommandQueue> queue_;
};

struct CommandChannel {
  CommandSender sender;
  CommandReceiver receiver;
};

CommandChannel make_command_channel(std::size_t capacity = kCommandChannelCapacity);

}  // namespace quarn::app
