/*
 * Carries menu clicks from a backend to the window's thread: a sink forwards each id to a shared
 * channel, which stamps it with the current change count and queues it under a mutex until
 * take_all empties the queue.
 */
#include "native_menu/menu_event_channel.hpp"

#include <iterator>
#include <utility>

namespace quarn::ui::native_menu {

MenuEventChannel::MenuEventChannel(MenuRepaintRequest repaint) : repaint_(std::move(repaint)) {}

bool MenuEventChannel::send(std::string_view item_id) {
  bool queued = false;
  {
    const std::lock_guard lock(mutex_);
    if (pending_.size() < kMenuEventCapacity) {
      pending_.push_back(MenuEvent{.item_id = std::string(item_id), .change = change()});
      queued = true;
    }
  }
  // Called after the lock is released, so a callback that itself calls take_all cannot deadlock.
  if (repaint_) repaint_();
  return queued;
}

std::vector<MenuEvent> MenuEventChannel::take_all() {
  std::deque<MenuEvent> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(pending_);
  }
  return std::vector<MenuEvent>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}

MenuClickSink::MenuClickSink(std::shared_ptr<MenuEventChannel> channel) : channel_(std::move(channel)) {}

bool MenuClickSink::send(std::string_view item_id) const { return channel_ != nullptr && channel_->send(item_id); }

}  // namespace quarn::ui::native_menu
