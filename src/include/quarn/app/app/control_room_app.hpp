#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/app/channel_figures.hpp"
#include "quarn/app/profiles/file_dialog.hpp"
#include "quarn/app/app/monitor_pipeline_section.hpp"
#include "quarn/app/app/window_shell.hpp"
#include "quarn/app/app/window_states.hpp"
#include "quarn/app/live_channels/monitor_output.hpp"
#include "quarn/app/login/login_screen.hpp"
#include "quarn/app/runtime/runtime_handle.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/app/start_broadcast/input_panel_state.hpp"
#include "quarn/app/updater/updater.hpp"
#include "quarn/app/encoder/clipboard.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/ui/mirelo/gallery.hpp"
#include "quarn/ui/native_menu/native_app_menu.hpp"
#include "quarn/ui/panels.hpp"
#include "quarn/ui/showcase/component_gallery.hpp"

struct ImGuiContext;

namespace quarn::app {

inline constexpr std::string_view kScreenshotFailedNotice = "Screenshot konnte nicht gespeichert werden.";
// The screenshot is taken from this frame on (counting from 1).
inline constexpr std::uint64_t kScreenshotFrame = 11;
// The window redraws at least this often without input, so meters and timers move.
inline constexpr std::chrono::milliseconds kRepaintInterval{80};
// How long a notice stays (whole seconds, rounded down).
inline constexpr std::chrono::seconds kNoticeLifetime{5};

// How long closing the window waits for the runtime to stop its activity and end
// (stopping the stream group alone may take 3 s).
inline constexpr std::chrono::seconds kRuntimeEndWait{5};

// The window's runtime handle. Dropping it closes the command channel, which ends the
// runtime loop; the destructor then gives the loop a bounded time to stop all activity,
// so the process does not tear down under a runtime that still sends or plays.
struct RuntimeWorker {
  RuntimeHandle handle;
  RuntimeWorker() = default;
  explicit RuntimeWorker(RuntimeHandle started) : handle(std::move(started)) {}
  RuntimeWorker(RuntimeWorker&&) noexcept = default;
  RuntimeWorker& operator=(RuntimeWorker&&) noexcept = default;
  ~RuntimeWorker();
};

// What the runtime is built with: the real one outside the design preview (settings
// folder, Secret Service, the platform's sound system); in the preview nothing of the
// machine is touched.
RuntimeSetup live_runtime_setup();
RuntimeSetup preview_runtime_setup();

// The window's one transient message.
struct Notice {
  std::string text;
  std::chrono::steady_clock::time_point set_at;
};

// An event the operator picked, waiting for the runtime's selection outcome.
struct PendingSelection {
  SessionScope scope;
  Uuid event_space_id;
  Uuid request_id;
  bool open_editor = false;
};

// The status bar's estimate of the send rate: the last sample's moment and byte count.
struct SendRateSampler {
  std::optional<double> rate;
  std::optional<std::chrono::steady_clock::time_point> sampled_at;
  std::uint64_t bytes = 0;
};

// The main window's application object. Lives on the window's thread only.
struct ControlRoomApp {
  ImGuiContext* gui = nullptr;
  RuntimeWorker runtime;
  SendRateSampler send_rate;
  UpdaterState updater;
  std::optional<RuntimeSnapshot> preview;
  std::optional<ui::ComponentGallery> component_gallery;
  std::optional<ui::native_menu::NativeAppMenu> native_menu;
  std::optional<GlossaryDesk> glossary_desk;
  // The system's file dialogs for the window's own file choices (the glossary import);
  // none in the design preview and in tests that do not hand one in.
  std::shared_ptr<FileDialog> file_dialog;
  RepaintRequest repaint;
  LoginScreen login;
  std::optional<ConnectionTestDialog> connection_test;
  std::optional<LogUploadDialog> log_upload;
  std::optional<StartConfirmation> start_confirmation;
  std::optional<StartBroadcastPanel> start_broadcast;
  InputPanelState input_panel;  // the capture block of the selected source
  std::optional<Notice> notice;
  std::optional<std::string> screenshot_path;
  std::optional<EventEditor> event_editor;
  std::optional<LiveChannelDraft> live_translation;
  std::optional<AudienceNoticeDraft> audience_notice;
  std::optional<EncoderAccessDialog> encoder_access;
  std::optional<DuplicateDialog> duplicate;
  std::optional<PendingRemoval> pending_removal;
  std::optional<TeamWorkspace> team;
  std::optional<AccountWorkspace> account;
  std::optional<ArchiveWorkspace> archive;
  std::optional<StatisticsWorkspace> statistics;
  std::optional<ui::mirelo::KitGalleryState> kit_gallery;
  std::optional<PendingSelection> pending_selection;
  ui::PanelSplit left_split = ui::kLeftSplitDefault;
  ui::PanelSplit right_split = ui::kRightSplitDefault;
  PeakListeners peak_listeners;
  std::optional<PipelineDraft> pipeline_draft;
  MonitorOutputState monitor_output;
  std::size_t selected_source = 0;
  std::size_t selected_channel = 0;
  std::uint64_t frame_count = 0;
  std::uint64_t seen_shutdown_failures = 0;
  std::int16_t monitor_volume_db = 0;
  bool quit_requested = false;
  bool modal_open = false;
  bool settings_open = false;
  bool participant_access_open = false;
  bool stop_confirm_open = false;
  bool close_confirm_open = false;
  bool event_discard_confirm_open = false;
  bool screenshot_requested = false;
  std::optional<Uuid> seen_selected_event;
  bool shutdown_sent = false;
  // A command found the channel closed: the runtime has ended, so closing needs no
  // shutdown any more.
  bool runtime_gone = false;
  bool demo = false;
  // The clock the notice reads; tests move it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The zone of the times shown as the computer's local time; tests set their own.
  core::TimeZone local_zone = core::TimeZone::computer();
  // The copy buttons' clipboard, with the timed clear of copied secrets; tests put a
  // double behind it.
  ClipboardService clipboard;
};

// The line under the title and the answer of "Über Vestralink".
std::string app_description();

// Also starts the runtime thread; `repaint` is how the runtime wakes the window.
// Outside the design preview the first command, `restore`, is handed over and the one
// update check starts; in the preview the sample snapshot is installed.
struct NewAppOptions {
  std::filesystem::path profiles_path;
  UpdaterOptions updater;
  // Tests hand in their own runtime; the default starts the real one.
  std::function<RuntimeHandle(RepaintRequest)> start_runtime;
  // The window's file dialogs; the default outside the preview is zenity.
  std::shared_ptr<FileDialog> file_dialog;
};
ControlRoomApp new_app(ImGuiContext* gui, bool demo, std::optional<std::string> screenshot_path,
                       RepaintRequest repaint = {}, NewAppOptions options = {});

// A copy of the snapshot the window shows: the preview's when present, else the runtime's.
RuntimeSnapshot current_snapshot(const ControlRoomApp& app);
void set_notice(ControlRoomApp& app, std::string_view text);
// The notice's text while it is still shown, else none.
std::optional<std::string_view> visible_notice(const ControlRoomApp& app);

// Marks the shutdown as sent and hands it over; a refused hand-over clears the mark
// again (and a closed channel counts as a runtime that has quit).
void send_shutdown(ControlRoomApp& app);

// One frame of the main window.
void update_app(ControlRoomApp& app, ShellRequests& requests);

// Saves the picture to the screenshot path in the format its extension names and
// closes the window; on failure shows the notice and forgets the path.
void handle_screenshot(ControlRoomApp& app, const RgbaImage& image, ShellRequests& requests);

// Writes 8-bit RGBA pixels as PNG, JPEG, BMP or TGA by the file extension (letter
// case ignored); false when the extension names none of these or writing fails.
bool save_image(const std::string& path, const RgbaImage& image);

}  // namespace quarn::app
