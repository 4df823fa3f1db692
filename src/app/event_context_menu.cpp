/*
 * Draws the pop-up menu of an event row and turns a chosen entry into an action.
 * event_context_menu works out which entries are allowed from the app state and the snapshot,
 * draws a fixed table of rows at one shared width, and hands a chosen entry to carry_out. That
 * opens a workspace or an editor, or leaves a pending removal in the app. The functions that close
 * the current popup have to run while that popup is being drawn.
 */
#include "quarn/app/app/event_context_menu.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <span>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/ui/mirelo/button.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/inputs.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::app {

namespace mirelo = ui::mirelo;

namespace {

enum class EventMenuChoice { Archive, Statistics, ListenerInformation, Edit, Duplicate, Remove };

struct EventMenuRow {
  std::string_view label;
  EventMenuChoice choice;
  bool destructive;
};

constexpr std::array kEventMenuRows{
    EventMenuRow{kMenuArchive, EventMenuChoice::Archive, false},
    EventMenuRow{kMenuStatistics, EventMenuChoice::Statistics, false},
    EventMenuRow{kMenuListenerInformation, EventMenuChoice::ListenerInformation, false},
    EventMenuRow{kMenuEdit, EventMenuChoice::Edit, false},
    EventMenuRow{kMenuDuplicate, EventMenuChoice::Duplicate, false},
    EventMenuRow{kMenuRemove, EventMenuChoice::Remove, true},
};

// The switch has no default, so a compiler that checks enum switches can point out a choice that
// is missing here. The return after it keeps a row with an unlisted value disabled.
bool enabled_in(const EventMenuItems& items, EventMenuChoice choice) {
  switch (choice) {
    case EventMenuChoice::Archive: return items.archive;
    case EventMenuChoice::Statistics: return items.statistics;
    case EventMenuChoice::ListenerInformation: return items.listener_information;
    case EventMenuChoice::Edit: return items.edit;
    case EventMenuChoice::Duplicate: return items.duplicate;
    case EventMenuChoice::Remove: return items.remove;
  }
  return false;
}

void carry_out(ControlRoomApp& app, const RuntimeSnapshot& snapshot, const protocol::EventSpace& event,
               EventMenuChoice choice) {
  switch (choice) {
    // Archive, statistics and duplicate are not told which event the row belongs to, so they
    // depend on that event being the selected one. event_menu_items keeps to this by returning
    // early for other rows.
    case EventMenuChoice::Archive: open_archive_workspace(app); return;
    case EventMenuChoice::Statistics: open_statistics_workspace(app); return;
    case EventMenuChoice::ListenerInformation: open_event_editor(app, event.id, kEditorPageContact, false); return;
    case EventMenuChoice::Edit: open_event_editor(app, event.id, kEditorPageGeneral, false); return;
    case EventMenuChoice::Duplicate: open_duplicate_event(app); return;
    case EventMenuChoice::Remove:
      // The dialog host asks "Veranstaltung aus Quarn entfernen?" for it.
      if (const std::optional<SessionScope> scope = session_scope_of(snapshot)) {
        // Only records the request, with the revision and title seen in this snapshot. Without a
        // session scope the choice has no effect.
        app.pending_removal = PendingRemoval{*scope, event.id, event.revision, event.title};
      }
      return;
  }
}

}  // namespace

float context_menu_width(std::span<const std::string_view> labels) {
  ImFont* font = mirelo::kit_font(mirelo::text_size::kBody);
  float widest = 0.0F;
  for (const std::string_view label : labels) {
    // The end pointer is passed because a string_view need not be null-terminated. An empty list
    // yields just the 24 points of padding.
    widest = std::max(widest, font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, label.data(),
                                                   label.data() + label.size())
                                  .x);
  }
  return widest + mirelo::pt(24.0F);
}

bool context_menu_row(std::string_view label, bool enabled, float width, bool destructive) {
  ImGui::PushID(label.data(), label.data() + label.size());
  ImGui::BeginDisabled(!enabled);
  // A separate one-item menu per row lets BeginDisabled cover a single entry. The label pushed as
  // id keeps these otherwise alike menus apart.
  const std::array items{mirelo::DropdownItem{label, mirelo::KitIcon::none, destructive}};
  const bool chosen = mirelo::dropdown_menu(items, width).has_value();
  ImGui::EndDisabled();
  ImGui::PopID();
  return chosen && enabled;
}

EventMenuItems event_menu_items(const ControlRoomApp& app, const RuntimeSnapshot& snapshot, bool selected) {
  if (!selected) return {};
  // With editing free but navigation blocked, Edit alone stays enabled. With editing not free and
  // navigation open, archive and statistics remain.
  const bool open = !navigation_blocked(app);
  const bool free = editing_free(app, snapshot);
  EventMenuItems items;
  items.archive = open;
  items.statistics = open;
  items.listener_information = free && open;
  items.edit = free;  // the editor's own guard refuses unsaved work with its sentence
  items.duplicate = free && open;
  items.remove = free && open && snapshot.account.has_value();
  return items;
}

void event_context_menu(ControlRoomApp& app, const RuntimeSnapshot& snapshot, const protocol::EventSpace& event,
                        bool selected) {
  const EventMenuItems items = event_menu_items(app, snapshot, selected);
  std::array<std::string_view, kEventMenuRows.size()> labels{};
  std::ranges::transform(kEventMenuRows, labels.begin(), &EventMenuRow::label);
  const float width = context_menu_width(labels);
  for (const EventMenuRow& row : kEventMenuRows) {
    if (!context_menu_row(row.label, enabled_in(items, row.choice), width, row.destructive)) continue;
    // Closed before the action runs, while the row menu is still the current popup.
    ImGui::CloseCurrentPopup();
    carry_out(app, snapshot, event, row.choice);
  }
}

void forget_input_item(ControlRoomApp& app, const event_config::InputSource& source) {
  const mirelo::KitButton item{.text = kMenuForgetInput, .size = mirelo::ButtonSize::lg,
                               .variant = mirelo::ButtonVariant::ghost};
  if (!mirelo::button(item).clicked) return;
  send_command(app, command::ForgetInput{source.id});
  ImGui::CloseCurrentPopup();
}

}  // namespace quarn::app
