/*
 * Confirms that the broadcasts a group of uploads belongs to are still the current ones, once or
 * at intervals. For one target, the event space and then its broadcast are fetched and judged
 * together, in a race against a timer. The checks of several targets run side by side, and the
 * first failure cancels the others. The watch repeats that group check until it fails or is
 * cancelled. Targets are passed by reference down to the fetches, so the caller's vector must stay
 * alive and unchanged until the awaited call ends.
 */
#include "quarn/app/streaming/broadcast_check.hpp"

#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cancel_on_failure.hpp"
#include "quarn/protocol/event_state.hpp"
#include "quarn/sender_client/event_spaces_api.hpp"

namespace quarn::app {

namespace asio = boost::asio;
using core::ErrorKind;
using CheckResult = std::expected<void, ErrorKind>;

namespace {

asio::awaitable<bool> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // True only when the full time has passed; a cancelled wait gives false instead of throwing, so
  // callers can tell the two apart.
  co_return !ec;
}

}  // namespace

bool broadcast_is_current(const protocol::EventSpace& space, const protocol::Event& event,
                          const core::Uuid& broadcast_id) {
  if (space.status != protocol::SpaceStatus::Active) return false;
  // An absent id must be ruled out before it is dereferenced; a space without a current broadcast
  // matches no id.
  if (!space.current_broadcast_id || *space.current_broadcast_id != broadcast_id) return false;
  return protocol::broadcast_open(event);
}

asio::awaitable<CheckResult> event_space_fetch(const UploadTarget& target) {
  const core::Uuid space_id = target.space_id;
  const core::Uuid broadcast_id = target.broadcast_id;
  auto space = co_await sender_client::get_event_space(target.client, space_id);
  if (!space) co_return std::unexpected(space.error());
  auto event = co_await sender_client::get_broadcast(target.client, space_id, broadcast_id);
  if (!event) co_return std::unexpected(event.error());
  if (!broadcast_is_current(*space, *event, broadcast_id)) co_return std::unexpected(ErrorKind::EventCannotCapture);
  co_return CheckResult{};
}

asio::awaitable<CheckResult> check_broadcast_current(const UploadTarget& target, const std::chrono::milliseconds& limit) {
  const auto executor = co_await asio::this_coro::executor;
  const std::chrono::milliseconds bound = limit;
  // The first to finish decides; the other is cancelled (the request is abandoned).
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, event_space_fetch(target), asio::deferred),
                                                       asio::co_spawn(executor, sleep_for(bound), asio::deferred));
  auto [order, fetch_exception, fetched, timer_exception, expired] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_exception;
  // `expired` is needed besides the order: a timer that was itself cancelled finishes with false,
  // and that is no time-out.
  if (order[0] == 1 && expired) co_return std::unexpected(ErrorKind::Network);
  // Tested before `fetched` is used: after an exception that value is only default-constructed,
  // which for this type reads as success.
  if (fetch_exception) co_return std::unexpected(ErrorKind::Network);
  co_return fetched;
}

asio::awaitable<CheckResult> check_all_broadcasts_current(const std::vector<UploadTarget>& targets,
                                                          const std::chrono::milliseconds& limit) {
  if (targets.empty()) co_return CheckResult{};
  const auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, check_broadcast_current(targets.front(), limit), asio::deferred));
  std::vector<Op> checks;
  checks.reserve(targets.size());
  for (const auto& target : targets) {
    // Deferred, so no check starts until the group is awaited below; each coroutine keeps a
    // reference to its vector element.
    checks.push_back(asio::co_spawn(executor, check_broadcast_current(target, limit), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(checks));
  auto [order, exceptions, results] = co_await group.async_wait(CancelOnFailure{}, asio::use_awaitable);
  if (auto failed = first_failure(order, exceptions, results, ErrorKind::Network)) co_return std::unexpected(*failed);
  co_return CheckResult{};
}

asio::awaitable<std::optional<ErrorKind>> watch_broadcast(const std::vector<UploadTarget>& targets,
                                           const std::chrono::milliseconds& interval,
                                           const std::chrono::milliseconds& limit) {
  const std::chrono::milliseconds pause = interval;
  for (;;) {
    // The pause comes first and is counted from the end of the last check: with a 10 s interval
    // and checks of 2 s, they start 12 s apart.
    const bool slept = co_await sleep_for(pause);
    if (!slept) co_return std::nullopt;  // cancelled: nobody waits for a result
    auto checked = co_await check_all_broadcasts_current(targets, limit);
    // One failed check ends the watch, a network error or time-out included; there is no second
    // try.
    if (!checked) co_return checked.error();
  }
}

}  // namespace quarn::app
