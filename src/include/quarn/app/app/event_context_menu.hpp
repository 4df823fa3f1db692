#pragma once

// The right-click menus of the window's lists: the menu of an event row and the item
// that removes a saved local input assignment. Each item is a menu row drawn into the
// context menu the list has opened; a click acts and closes that menu, a disabled item
// is greyed and does nothing.

#include <span>
#include <string_view>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/event_space.hpp"

namespace quarn::app {

struct ControlRoomApp;

inline constexpr std::string_view kMenuArchive = "Aufnahmen & Transkripte";
inline constexpr std::string_view kMenuStatistics = "Statistik";
inline constexpr std::string_view kMenuListenerInformation = "Zuhörerinformationen …";
inline constexpr std::string_view kMenuEdit = "Bearbeiten";
inline constexpr std::string_view kMenuDuplicate = "Duplizieren …";
inline constexpr std::string_view kMenuRemove = "Aus Quarn entfernen …";
inline constexpr std::string_view kMenuForgetInput = "Lokale Zuordnung entfernen";

// The rows of one menu share a width: the longest label with the row's inner margins.
float context_menu_width(std::span<const std::string_view> labels);
// One row of the kit's menu look inside an open menu; true when it was chosen in this
// frame (never while disabled). The caller closes the menu.
bool context_menu_row(std::string_view label, bool enabled, float width, bool destructive = false);

// Which of the event row's six items can be chosen now. Only the selected event's row
// offers anything; the items that change the event also need the event to be free (no
// runtime work, no audio, no broadcast on air, live only).
struct EventMenuItems {
  bool archive = false;
  bool statistics = false;
  bool listener_information = false;
  bool edit = false;
  bool duplicate = false;
  bool remove = false;
  friend bool operator==(const EventMenuItems&, const EventMenuItems&) = default;
};
EventMenuItems event_menu_items(const ControlRoomApp& app, const RuntimeSnapshot& snapshot, bool selected);

// The event row's menu; `selected` tells whether the row shows the selected event.
void event_context_menu(ControlRoomApp& app, const RuntimeSnapshot& snapshot, const protocol::EventSpace& event,
                        bool selected);

// "Lokale Zuordnung entfernen" for a row of the sources list: sends `forget_input`.
void forget_input_item(ControlRoomApp& app, const event_config::InputSource& source);

}  // namespace quarn::app
