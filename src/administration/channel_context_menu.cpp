/*
 * Decides when the channels of an event may be edited and draws the two-row menu of a channel. The
 * enabled state of both rows is worked out anew from the snapshot on each draw. A chosen row opens
 * the event editor with the channel, or the source it is routed from, preselected and then closes
 * the popup.
 */
#include "quarn/app/administration/channel_context_menu.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <variant>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/event_context_menu.hpp"

namespace quarn::app::administration {

bool stream_group_sending(const RuntimeSnapshot& snapshot) {
  // A stream that is still connecting counts as sending, so editing is already blocked while a
  // stream starts.
  const auto sending = [](const StreamMember& member) {
    return member.state == "connecting" || member.state == "sending";
  };
  const auto& group = snapshot.stream_status;
  return (group.summary && sending(*group.summary)) || std::ranges::any_of(group.members, sending);
}

bool channel_editing_free(const ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  // Preview answers before the snapshot is read, so a busy or live snapshot does not lock channel
  // editing there.
  if (app.preview) return true;
  return !snapshot.busy && !broadcast_live(snapshot) && !stream_group_sending(snapshot) && !archive_playback(snapshot);
}

ChannelMenuItems channel_menu_items(const ControlRoomApp& app, const RuntimeSnapshot& snapshot) {
  return ChannelMenuItems{.edit_channel = channel_editing_free(app, snapshot),
                          .edit_signal_path = editing_free(app, snapshot)};
}

void channel_context_menu(ControlRoomApp& app, const RuntimeSnapshot& snapshot,
                          const event_config::ListenerChannel& channel) {
  const ChannelMenuItems items = channel_menu_items(app, snapshot);
  constexpr std::array<std::string_view, 2> kLabels{kMenuEditChannel, kMenuEditSignalPath};
  const float width = context_menu_width(kLabels);
  if (context_menu_row(kMenuEditChannel, items.edit_channel, width)) {
    open_event_editor(app, snapshot.selected_event_space_id, kEditorPageChannels, false, channel.id);
    ImGui::CloseCurrentPopup();
  }
  if (context_menu_row(kMenuEditSignalPath, items.edit_signal_path, width)) {
    // The generic lambda compiles only while every route alternative has a source_id of the same
    // type.
    const Uuid source = std::visit([](const auto& route) { return route.source_id; }, channel.route);
    open_event_editor(app, snapshot.selected_event_space_id, kEditorPageSources, false, source);
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace quarn::app::administration
