#include "quarn/app/app/app_entry.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/native_menu_model.hpp"
#include "quarn/ui/native_menu/imgui_menu_bar.hpp"
#include "quarn/app/app/preview_pages.hpp"
#include "quarn/app/app/fonts_and_theme.hpp"
#include "quarn/app/profiles/settings_folder.hpp"
#include "quarn/app/app/start_options.hpp"
#include "quarn/app/archive/save_temp_record.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/core/atomic_file.hpp"

namespace quarn::app {

namespace {

class ControlRoomShellApp final : public ShellApp {
 public:
  explicit ControlRoomShellApp(ControlRoomApp app) : app_(std::move(app)) {}
  void update(ShellRequests& requests) override { update_app(app_, requests); }
  void screenshot_taken(const RgbaImage& image, ShellRequests& requests) override {
    handle_screenshot(app_, image, requests);
  }

 private:
  ControlRoomApp app_;
};

void print_line(std::FILE* stream, std::string_view text) {
  fmt::print(stream, "{}\n", text);
  std::fflush(stream);
}

// Temporary files of atomic writes that a killed process left behind. Runs under the
// single-instance lock, so no other instance is writing one right now; files from after
// this start are left alone. Nothing to report: a file that stays costs only space.
// A killed archive save's temporary files sit in the operator's folder, where nothing is
// removed by its name alone: only what the save wrote down beforehand.
void sweep_stale_temp_files(const std::filesystem::path& settings_folder, uid_t uid,
                            std::chrono::system_clock::time_point started) {
  (void)archive::remove_recorded_save_temps(settings_folder, uid);
  for (const std::filesystem::path& folder : {settings_folder, logs_folder()}) {
    (void)core::remove_stale_temp_files(folder, uid, started);
  }
}

}  // namespace

std::string window_title() { return fmt::format("Vestralink · Quarn {}", app_version()); }

std::expected<std::unique_ptr<ShellApp>, std::string> create_app(const CreationContext& context, bool demo,
                                                                std::optional<std::string> screenshot,
                                                                std::span<const std::string> args) {
  apply_fonts_and_theme(context.gui);
  set_zoom_factor(context.gui, kZoomFactor, context.display_scale);
  // Also in design-preview mode: the folder's path is computed, nothing is created.
  NewAppOptions options;
  options.profiles_path = server_profiles_path();
  ControlRoomApp app = new_app(context.gui, demo, std::move(screenshot), request_repaint, std::move(options));
  if (demo) {
    if (const std::optional<std::string> page = option_value(args, "--page")) {
      open_preview_page(app, *page, option_value(args, "--scroll"), option_value(args, "--column"));
    }
  }
  // Linux has no native menu bar for a GLFW window: the bar is drawn by the window
  // itself and its clicks come back through the same channel a platform menu would use.
  auto backend = std::make_shared<ui::native_menu::ImGuiMenuBar>(context.window != nullptr ? context.gui : nullptr);
  auto menu = ui::native_menu::install_native_menu(std::move(backend), request_repaint, native_menu_model(app));
  if (!menu) return std::unexpected(std::move(menu.error()));
  app.native_menu = std::move(*menu);
  return std::make_unique<ControlRoomShellApp>(std::move(app));
}

int run_entry(int argc, char** argv) {
  // TLS: OpenSSL 3 needs no process-wide provider installed; every connection uses its
  // default provider with its own defaults.
  const auto started = std::chrono::system_clock::now();
  const std::vector<std::string> args = collect_arguments(argc, argv);
  StartOptions options = read_start_options(args);

  InstanceLock lock;
  if (!options.demo) {
    const SettingsEnvironment env = SettingsEnvironment::from_process();
    const SettingsLocation location = settings_location(env);
    if (auto created = create_settings_folder(location, env.uid); !created) {
      print_line(stderr, start_refusal_text(created.error()));
      return 0;
    }
    auto acquired = InstanceLock::acquire(location.path);
    if (!acquired) {
      print_line(stderr, start_refusal_text(acquired.error()));
      return 0;
    }
    lock = std::move(*acquired);
    sweep_stale_temp_files(location.path, env.uid, started);
    start_diagnostics();
  }

  WindowOptions window;
  window.title = window_title();
  window.app_id = std::string(kAppId);
  window.width = options.width;
  window.height = options.height;
  auto result = run_window_shell(window, [&](const CreationContext& context) {
    return create_app(context, options.demo, options.screenshot, args);
  });
  lock.release();
  if (!result) {
    fmt::print(stderr, "Error: {}\n", result.error());
    return 1;
  }
  return 0;
}

}  // namespace quarn::app
