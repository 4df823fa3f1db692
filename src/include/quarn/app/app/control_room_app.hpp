#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/app/window_shell.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/app/runtime/runtime_handle.hpp"
#include "quarn/app/runtime/runtime_state.hpp"
#include "quarn/ui/mirelo/gallery.hpp"

struct ImGuiContext;

namespace quarn::app {

inline constexpr std::string_view kScreenshotFailedNotice = "Screenshot konnte nicht gespeichert werden.";
// The screenshot is taken from this frame on (counting from 1).
inline constexpr std::uint64_t kScreenshotFrame = 11;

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

// The main window's application object. For now it carries what the shell needs:
// the demo flag, the screenshot state, the window's notice and the server profiles
// the login screen will work with (read once, when the object is made).
struct ControlRoomApp {
  ImGuiContext* gui = nullptr;
  bool demo = false;
  std::optional<std::string> screenshot_path;
  std::uint64_t frame_count = 0;
  bool screenshot_requested = false;
  std::optional<std::string> notice;
  ServerProfiles profiles;
  std::optional<std::string> profile_notice;  // after a failed load of the profiles file
  // The style-kit gallery page of the design preview; drawn in place of the control
  // room while present.
  std::optional<ui::mirelo::KitGalleryState> kit_gallery;
  RuntimeWorker runtime;
};

// The design-preview pages built so far.
inline constexpr std::string_view kKitGalleryPage = "mirelo";
inline constexpr std::string_view kKitGalleryDialogPage = "mirelo-dialog";

// Opens the design-preview page of that exact (case-sensitive) name; an unknown name
// does nothing. For the style-kit gallery pages, `scroll` (0 when absent or not a
// number) is the forced scroll offset and `column`, when it parses, the forced content
// width. "mirelo-dialog" opens the gallery with its dialog preview and offset 0.
// True when a page was opened.
bool open_preview_page(ControlRoomApp& app, std::string_view page, const std::optional<std::string>& scroll,
                       const std::optional<std::string>& column);

// The line under the title (the application's own description, as "About" shows it).
std::string app_description();

// Also starts the runtime thread; `repaint` is how the runtime wakes the window.
ControlRoomApp new_app(ImGuiContext* gui, bool demo, std::optional<std::string> screenshot_path,
                       RepaintRequest repaint = {});

// Outside the design preview: the first command, the restore of a remembered sign-in.
void submit_restore(ControlRoomApp& app);

// Reads the server profiles file into the application (the default set and the notice
// when it cannot be used; the file is never written here).
void load_profiles(ControlRoomApp& app, const std::filesystem::path& profiles_path);

// One frame of the main window.
void update_app(ControlRoomApp& app, ShellRequests& requests);

// Saves the picture to the screenshot path in the format its extension names and
// closes the window; on failure shows the notice and forgets the path.
void handle_screenshot(ControlRoomApp& app, const RgbaImage& image, ShellRequests& requests);

// Writes 8-bit RGBA pixels as PNG, JPEG, BMP or TGA by the file extension (letter
// case ignored); false when the extension names none of these or writing fails.
bool save_image(const std::string& path, const RgbaImage& image);

}  // namespace quarn::app
