/*
 * Turns a page name into a screen ready to look at by changing the app's state and, where one is
 * held, its preview snapshot. open_preview_page answers the two kit gallery names itself, because
 * they take scroll and column options, and finds the others in a table that pairs a name with a
 * function. Those functions open a workspace, dialog or form and add sample data, often on top of
 * another page's state, so the order of calls within them matters. The names offered to callers
 * come from a second list that has to agree with the table.
 */
#include "quarn/app/account/account_workspace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "quarn/app/administration/access_dialogs.hpp"
#include "quarn/app/administration/event_editor_lists.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/preview_pages.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/archive/archive_preview_pages.hpp"
#include "quarn/app/app/start_options.hpp"
#include "quarn/app/audience/audience_notice_dialog.hpp"
#include "quarn/app/encoder/encoder_access_dialog.hpp"
#include "quarn/app/glossaries/glossary_desk.hpp"
#include "quarn/app/live_channels/live_channel_dialog.hpp"
#include "quarn/app/live_channels/monitor_previews.hpp"
#include "quarn/app/statistics/preview.hpp"
#include "quarn/app/team/team_workspace.hpp"

namespace quarn::app {

namespace {

// These two names have no entry in kPages, whose functions take nothing but the app.
// open_preview_page compares against them before it searches the table.
constexpr std::string_view kKitGalleryPage = "mirelo";
constexpr std::string_view kKitGalleryDialogPage = "mirelo-dialog";

// In dialog mode both options are ignored and the scroll is pinned to 0. Otherwise an option that
// is absent, unparsable or not finite falls back without an error: the scroll to 0, the column
// width to the gallery's own default.
void open_kit_gallery(ControlRoomApp& app, bool dialog, const std::optional<std::string>& scroll,
                      const std::optional<std::string>& column) {
  ui::mirelo::KitGalleryState gallery = ui::mirelo::kit_gallery_default();
  if (dialog) {
    gallery.dialog_open = true;
    gallery.forced_scroll = 0.0F;
  } else {
    // Parsing alone is not enough, since a float can also be infinite or not a number. The
    // isfinite check keeps such a value out of the forced scroll position.
    const std::optional<float> offset = scroll ? parse_float_option(*scroll) : std::nullopt;
    gallery.forced_scroll = (offset && std::isfinite(*offset)) ? *offset : 0.0F;
    // The width must also be above zero. With "0" or "-20" forced_width is left untouched, whereas
    // a scroll of "-20" is passed on as it is.
    const std::optional<float> width = column ? parse_float_option(*column) : std::nullopt;
    if (width && std::isfinite(*width) && *width > 0.0F) gallery.forced_width = *width;
  }
  app.kit_gallery = std::move(gallery);
}

// Shared by the update pages, so the offer and the automatic installation show the same notes.
constexpr std::string_view kUpdateNotes =
    "Neu in dieser Version:\n- Updates werden direkt in der Quarn angeboten.\n- Kleinere Fehler behoben.";

// Lifts a channel's peak to at least the given figure and never lowers it: a stored 15 stays 15
// when 11 is asked for. A channel without an entry gets one through operator[] and starts from
// zero. Without a channel nothing is stored, which covers sample spaces that lack the language.
void raise_peak(ControlRoomApp& app, const std::optional<Uuid>& channel, std::uint32_t at_least) {
  if (!channel) return;
  std::uint32_t& peak = app.peak_listeners.peaks[*channel];
  peak = std::max(peak, at_least);
}

// The sample glossary, opened as the workspace opens it (the preview answers the load).
void preview_glossaries(ControlRoomApp& app) {
  // The sample has to be in the snapshot before the desk opens, because the preview answers an
  // open request successfully only for the glossary that is already loaded there.
  if (app.preview) app.preview->glossary_desk = glossary_desk_demo();
  open_glossary_desk(app);
}

// The sample sources are fed from this computer on the start pages, so the dialog has
// rows to offer devices for.
void preview_local_sources(ControlRoomApp& app) {
  // Switches the sources to the Network kind in two places, the configuration in use and the
  // selected space. They are separate copies, so changing just one would leave the preview
  // contradicting itself.
  if (!app.preview) return;
  RuntimeSnapshot& preview = *app.preview;
  const auto local = [](event_config::EventConfig& config) {
    for (event_config::InputSource& source : config.sources) {
      administration::set_source_kind(source, event_config::InputKind::Network);
    }
  };
  // Either copy may be missing, so the two are handled independently of each other.
  if (preview.config_in_use) local(*preview.config_in_use);
  if (preview.event_spaces && preview.selected_event_space_id) {
    // The list of spaces is shared and read-only, so it is copied, changed and put back as a new
    // list. Whoever still holds the old pointer goes on seeing the old sources.
    auto spaces = std::make_shared<std::vector<protocol::EventSpace>>(*preview.event_spaces);
    for (protocol::EventSpace& space : *spaces) {
      // Spaces other than the selected one are copied over unchanged.
      if (space.id == *preview.selected_event_space_id) local(space.config);
    }
    preview.event_spaces = std::move(spaces);
  }
}

// The sources are switched first, so that the dialog already finds them fed locally when it opens.
void preview_start_broadcast(ControlRoomApp& app, bool no_devices, bool inactive_event) {
  preview_local_sources(app);
  open_start_broadcast(app, no_devices, inactive_event);
}

// A fresh gallery replaces one held before.
void preview_components(ControlRoomApp& app, bool narrow) {
  // The width is overridden only for the narrow page; the wide one keeps what the sample state
  // brings along.
  ui::ComponentGallery gallery = ui::sample_gallery_state();
  if (narrow) gallery.content_width = ui::kGalleryNarrowWidth;
  app.component_gallery = std::move(gallery);
}

// The action is a plain function pointer, so a lambda in the table cannot capture anything. Fixed
// choices such as true or false are written into the lambda's body instead.
struct Page {
  std::string_view name;
  void (*action)(ControlRoomApp&);
};

// Searched from the top by exact name, so with a duplicate name the later entry could not be
// reached. A new page also needs its name in kPageNames: without it the page still opens, but
// preview_page_names does not list it.
const std::array kPages{
    Page{"inputs", [](ControlRoomApp& app) { preview_inputs(app); }},
    Page{"sending", [](ControlRoomApp& app) { preview_sending(app); }},
    Page{"quit-broadcast",
         [](ControlRoomApp& app) {
           // The sending state is built first, so that the question about closing appears over a
           // running broadcast.
           preview_sending(app);
           app.close_confirm_open = true;
         }},
    Page{"diagnostic-log", [](ControlRoomApp& app) { open_log_upload(app); }},
    Page{"monitor-ready",
         [](ControlRoomApp& app) {
           // Without a snapshot the selected channel stays as it was too, so this page does either
           // everything or nothing to the selection.
           if (!app.preview) return;
           app.selected_channel = 2;
           // The sample broadcast is created as Live. Only its status is set back here; its start
           // time and configuration remain.
           if (app.preview->broadcast) app.preview->broadcast->status = protocol::EventStatus::Prepared;
         }},
    Page{"monitor-detail", [](ControlRoomApp& app) { preview_monitor_detail(app); }},
    Page{"monitor-output-error", [](ControlRoomApp& app) { preview_monitor_output_error(app); }},
    Page{"update", [](ControlRoomApp& app) { preview_update_offer(app, false); }},
    Page{"update-confirm", [](ControlRoomApp& app) { preview_update_offer(app, true); }},
    Page{"update-auto", [](ControlRoomApp& app) { preview_update_auto(app); }},
    Page{"account", [](ControlRoomApp& app) { preview_account(app); }},
    Page{"connection-test", [](ControlRoomApp& app) { preview_connection_test(app, false); }},
    Page{"connection-test-running", [](ControlRoomApp& app) { preview_connection_test(app, true); }},
    Page{"connection-test-low", [](ControlRoomApp& app) { preview_connection_test_low(app); }},
    Page{"start-broadcast", [](ControlRoomApp& app) { preview_start_broadcast(app, false, false); }},
    Page{"start-broadcast-no-devices", [](ControlRoomApp& app) { preview_start_broadcast(app, true, false); }},
    Page{"start-broadcast-inactive", [](ControlRoomApp& app) { preview_start_broadcast(app, false, true); }},
    Page{"login", [](ControlRoomApp& app) { preview_login(app, false); }},
    Page{"setup", [](ControlRoomApp& app) { preview_login(app, true); }},
    Page{"login-refused", [](ControlRoomApp& app) { preview_login_refused(app); }},
    Page{"statistics", [](ControlRoomApp& app) { open_statistics_workspace(app); }},
    Page{"statistics-ai", [](ControlRoomApp& app) { preview_statistics_ai(app); }},
    Page{"statistics-charts", [](ControlRoomApp& app) { preview_statistics_charts(app); }},
    Page{"team", [](ControlRoomApp& app) { open_team_workspace(app); }},
    Page{"glossaries", [](ControlRoomApp& app) { preview_glossaries(app); }},
    Page{"team-code", [](ControlRoomApp& app) { preview_team_code(app); }},
    Page{"encoder-access", [](ControlRoomApp& app) { preview_encoder_access(app); }},
    Page{"encoder-networks", [](ControlRoomApp& app) { preview_encoder_networks(app); }},
    Page{"duplicate-event", [](ControlRoomApp& app) { administration::preview_duplicate_event(app, false); }},
    Page{"duplicate-event-code", [](ControlRoomApp& app) { administration::preview_duplicate_event(app, true); }},
    Page{"components", [](ControlRoomApp& app) { preview_components(app, false); }},
    Page{"components-narrow", [](ControlRoomApp& app) { preview_components(app, true); }},
    Page{"listener-notice", [](ControlRoomApp& app) { preview_listener_notice(app, false); }},
    Page{"listener-notice-current", [](ControlRoomApp& app) { preview_listener_notice(app, true); }},
    Page{"live-translation", [](ControlRoomApp& app) { preview_live_translation(app, true); }},
    Page{"live-translation-unavailable", [](ControlRoomApp& app) { preview_live_translation(app, false); }},
    Page{"duplicate-event-result", [](ControlRoomApp& app) { administration::preview_duplicate_result(app); }},
    Page{"events", [](ControlRoomApp& app) { administration::preview_event_editor(app, "events"); }},
    Page{"access", [](ControlRoomApp& app) { administration::preview_event_editor(app, "access"); }},
    Page{"sources", [](ControlRoomApp& app) { administration::preview_event_editor(app, "sources"); }},
    Page{"channels", [](ControlRoomApp& app) { administration::preview_event_editor(app, "channels"); }},
    Page{"channel-add", [](ControlRoomApp& app) { administration::preview_event_editor(app, "channel-add"); }},
    Page{"listener-contact", [](ControlRoomApp& app) { administration::preview_event_editor(app, "listener-contact"); }},
    Page{"notice-templates", [](ControlRoomApp& app) { administration::preview_event_editor(app, "notice-templates"); }},
    Page{"video-sources", [](ControlRoomApp& app) { administration::preview_event_editor(app, "video-sources"); }},
    Page{"network-inputs", [](ControlRoomApp& app) { administration::preview_event_editor(app, "network-inputs"); }},
    Page{"archive", [](ControlRoomApp& app) { open_archive_workspace(app); }},
    Page{"archive-detail", preview_archive_detail},
    Page{"archive-player", preview_archive_player},
    Page{"archive-captions", preview_archive_captions},
};

// Kept by hand beside kPages, and the order may differ, since open_preview_page does not read this
// list. The gallery names stand at the end because the table does not contain them.
constexpr std::array kPageNames{std::string_view("inputs"),        std::string_view("sending"),
                                std::string_view("quit-broadcast"), std::string_view("diagnostic-log"),
                                std::string_view("monitor-ready"),  std::string_view("monitor-detail"),
                                std::string_view("monitor-output-error"), std::string_view("update"),
                                std::string_view("update-confirm"), std::string_view("update-auto"),
                                std::string_view("account"),
                                std::string_view("connection-test"), std::string_view("connection-test-running"),
                                std::string_view("connection-test-low"), std::string_view("start-broadcast"),
                                std::string_view("start-broadcast-no-devices"),
                                std::string_view("start-broadcast-inactive"),
                                std::string_view("login"),          std::string_view("setup"),
                                std::string_view("login-refused"),
                                std::string_view("statistics"),     std::string_view("statistics-ai"),
                                std::string_view("statistics-charts"),
                                std::string_view("team"),           std::string_view("team-code"),
                                std::string_view("glossaries"),
                                std::string_view("encoder-access"), std::string_view("encoder-networks"),
                                std::string_view("duplicate-event"),
                                std::string_view("duplicate-event-code"),
                                std::string_view("components"),     std::string_view("components-narrow"),
                                std::string_view("listener-notice"), std::string_view("listener-notice-current"),
                                std::string_view("live-translation"),
                                std::string_view("live-translation-unavailable"),
                                std::string_view("duplicate-event-result"),
                                std::string_view("events"),         std::string_view("access"),
                                std::string_view("sources"),        std::string_view("channels"),
                                std::string_view("channel-add"),    std::string_view("listener-contact"),
                                std::string_view("notice-templates"), std::string_view("video-sources"),
                                std::string_view("network-inputs"),
                                std::string_view("archive"),        std::string_view("archive-detail"),
                                std::string_view("archive-player"), std::string_view("archive-captions"),
                                kKitGalleryPage,                    kKitGalleryDialogPage};

}  // namespace

// The workspace is opened before the tab is chosen, since app.statistics may hold nothing until
// then. The AI section goes into the snapshot and the tab into the workspace, so each is guarded
// by its own check.
void preview_statistics_ai(ControlRoomApp& app) {
  open_statistics_workspace(app);
  if (app.preview) add_preview_ai_section(*app.preview);
  if (app.statistics) app.statistics->tab = 4;
}

// The demo data needs the workspace and the snapshot together, so the check comes after the
// opening call. If either is missing, the workspace stays as it was opened.
void preview_statistics_charts(ControlRoomApp& app) {
  open_statistics_workspace(app);
  if (app.preview && app.statistics) demo_statistics_workspace(*app.statistics, *app.preview, core::Timestamp::now());
}

void preview_inputs(ControlRoomApp& app) {
  if (app.preview) apply_preview_inputs(*app.preview);
}

// Fills the snapshot first, because that call returns the channel ids the peaks are stored under.
void preview_sending(ControlRoomApp& app) {
  if (!app.preview) return;
  const PreviewListenerChannels channels = apply_preview_sending(*app.preview);
  app.send_rate = SendRateSampler{128'400.0, std::nullopt, 0};
  sync_seen_keys(app.peak_listeners, app.preview->listeners);
  // The peaks lie above the current figures of the snapshot, 11 over 9, 9 over 8 and 7 over 6, so
  // that peak and present value can be told apart on the screen.
  raise_peak(app, channels.german, 11);
  raise_peak(app, channels.russian, 9);
  raise_peak(app, channels.ukrainian, 7);
}

// Prepares the devices and selections, then opens the dialog. With running set, it also plants a
// test that is under way; no task backs it, so it stays in that state until something else
// replaces the status.
void preview_connection_test(ControlRoomApp& app, bool running) {
  if (!app.preview) return;
  preview_inputs(app);
  // Removed after the inputs are applied and before the dialog opens, so the dialog never sees the
  // sample broadcast that is live by default.
  app.preview->broadcast.reset();
  open_connection_test(app);
  // The dialog may not have opened, in which case there is no plan to take over for a running
  // test.
  if (!running || !app.connection_test) return;
  // One id goes into both the dialog and the status. This ties the running test to the dialog's
  // own request; two different ids would look like a test started elsewhere.
  const Uuid request = Uuid::new_v4();
  app.connection_test->started_request = request;
  ConnectionTestStatus status;
  // Taken from the dialog rather than computed again, so status and dialog are certain to speak of
  // the same plan.
  status.plan = app.connection_test->plan;
  status.test_id = request;
  status.running = true;
  app.preview->connection_test = std::move(status);
}

// Opens the dialog without a running test and then stores a finished one with a slow upload. If
// the snapshot yields no start plan, the second step changes nothing.
void preview_connection_test_low(ControlRoomApp& app) {
  preview_connection_test(app, false);
  if (app.preview) apply_preview_low_send_rate(*app.preview);
}

// The demo state replaces the whole updater, so dialog_open has to be set afterwards.
void preview_update_offer(ControlRoomApp& app, bool confirm) {
  app.updater = demo_updater_state("1.5.0", kUpdateNotes);
  app.updater.dialog_open = confirm;
}

void preview_update_auto(ControlRoomApp& app) {
  app.updater = demo_updater_state("1.5.0", kUpdateNotes);
  // Without an offer in the demo phase, the updater simply keeps that phase and no installation is
  // shown.
  if (const UpdateOffer* offer = phase_offer(app.updater.phase)) {
    // The offer is copied into the new phase before the assignment replaces the old one it was
    // read from. The pointer must not be used after this line.
    app.updater.phase = UpdateDownloading{*offer};
    app.updater.auto_install = AutoInstall::Running;
  }
}

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const std::string_view> preview_page_names() { return kPageNames; }

// Returns whether the name is known, not whether anything changed: a known page returns true even
// if its function gave up for want of a snapshot. An unknown name leaves the app untouched. The
// scroll and column options have no effect on pages from the table.
bool open_preview_page(ControlRoomApp& app, std::string_view page, const std::optional<std::string>& scroll,
                       const std::optional<std::string>& column) {
  if (page == kKitGalleryPage || page == kKitGalleryDialogPage) {
    open_kit_gallery(app, page == kKitGalleryDialogPage, scroll, column);
    return true;
  }
  for (const Page& entry : kPages) {
    if (entry.name == page) {
      entry.action(app);
      return true;
    }
  }
  return false;
}

}  // namespace quarn::app
