#pragma once

// The bounded channel between a menu backend's click reports and the window's thread.
// Each click carries the change counter's value at the time it was made, so that the
// window can drop clicks made before the menu last changed.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/ui/native_menu/native_app_menu.hpp"

namespace quarn::ui::native_menu {

struct MenuEvent {
  std::string item_id;
  std::uint64_t change = 0;
};

class MenuEventChannel {
 public:
  explicit MenuEventChannel(MenuRepaintRequest repaint);

  // Queues the click unless kMenuEventCapacity are pending, then asks for a repaint
  // (also for a dropped click: the window should take what is pending). Never waits
  // beyond the queue's short lock.
  bool send(std::string_view item_id);
  // Every pending click, oldest first.
  std::vector<MenuEvent> take_all();

  std::uint64_t change() const { return change_.load(std::memory_order_acquire); }
  // A new menu state: every click queued or in flight so far is stale.
  void advance() { change_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  MenuRepaintRequest repaint_;
  std::atomic<std::uint64_t> change_{1};
  std::mutex mutex_;
  std::deque<MenuEvent> pending_;
};

}  // namespace quarn::ui::native_menu
