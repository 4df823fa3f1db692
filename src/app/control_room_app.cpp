#include "quarn/app/app/control_room_app.hpp"

#include <imgui.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/app/app_version.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/app/fonts_and_theme.hpp"
#include "quarn/app/app/settings_folder.hpp"
#include "quarn/app/app/start_options.hpp"
#include "quarn/app/profiles/credential_store.hpp"
#include "quarn/app/runtime/command_handler.hpp"
#include "quarn/app/runtime/runtime_loop.hpp"
#include "quarn/audio/rtaudio_system.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "quarn/sender_client/credential_store.hpp"

namespace quarn::app {

RuntimeWorker::~RuntimeWorker() {
  handle.command_sender.reset();
  if (handle.finished.valid()) handle.finished.wait_for(kRuntimeEndWait);
}

RuntimeSetup live_runtime_setup() {
  RuntimeSetup setup;
  setup.settings_folder = settings_dir();
  setup.credential_store = std::make_shared<SecretServiceCredentialStore>();
  setup.audio_system = audio::make_rtaudio_system();
  setup.services.handle_command = [](RuntimeState& state, RuntimeCommand command) {
    return handle_command(state, std::move(command));
  };
  return setup;
}

RuntimeSetup preview_runtime_setup() {
  RuntimeSetup setup;
  // No folder, no stored sign-in, no sound devices: the preview never sends the
  // runtime a command, and nothing it does may reach the machine's own state.
  setup.credential_store = std::make_shared<sender_client::MemoryCredentialStore>();
  setup.audio_system = std::make_shared<audio::SyntheticAudioSystem>(
      "linux", std::vector<audio::SyntheticHostSpec>{}, std::vector<std::string>{}, std::vector<std::string>{},
      std::string{});
  return setup;
}

ControlRoomApp new_app(ImGuiContext* gui, bool demo, std::optional<std::string> screenshot_path,
                       RepaintRequest repaint, NewAppOptions options) {
  ControlRoomApp app;
  app.gui = gui;
  app.demo = demo;
  app.screenshot_path = std::move(screenshot_path);
  app.login = new_login_screen(options.profiles_path);
  app.updater = new_updater(repaint, std::move(options.updater));
  if (!demo) start_update_check(app.updater);
  if (options.start_runtime) {
    app.runtime = RuntimeWorker(options.start_runtime(std::move(repaint)));
  } else {
    app.runtime = RuntimeWorker(
        start_runtime(std::move(repaint), runtime_main(demo ? preview_runtime_setup : live_runtime_setup)));
  }
  if (demo) {
    app.preview = demo_snapshot();
  } else {
    submit_command(app.runtime.handle, command::Restore{app.login.profiles});
  }
  return app;
}

std::string app_description() { return fmt::format("Vestralink {} \u00b7 Quarn f\u00fcr Live\u00fcbertragungen", app_version()); }

RuntimeSnapshot current_snapshot(const ControlRoomApp& app) {
  return app.preview ? *app.preview : app.runtime.handle.snapshot;
}

void set_notice(ControlRoomApp& app, std::string_view text) { app.notice = Notice{std::string(text), app.now()}; }

std::optional<std::string_view> visible_notice(const ControlRoomApp& app) {
  if (!app.notice) return std::nullopt;
  const auto elapsed = app.now() - app.notice->set_at;
  // A moment in the future (the clock went back) still shows the notice.
  if (elapsed < std::chrono::steady_clock::duration::zero() ||
      std::chrono::floor<std::chrono::seconds>(elapsed) < kNoticeLifetime) {
    return std::string_view(app.notice->text);
  }
  return std::nullopt;
}

namespace {

// What the window shows until the main window's screens exist: the title and notices.
void draw_start_view(const ControlRoomApp& app) {
  if (ImFont* heading = text_fonts().heading) ImGui::PushFont(heading);
  ImGui::TextUnformatted("Vestralink \xC2\xB7 Quarn");
  if (text_fonts().heading) ImGui::PopFont();
  const std::string description = app_description();
  ImGui::TextUnformatted(description.c_str());
  if (app.login.error_message) ImGui::TextUnformatted(app.login.error_message->c_str());
  if (const auto notice = visible_notice(app)) ImGui::TextUnformatted(notice->data(), notice->data() + notice->size());
}

}  // namespace

void update_app(ControlRoomApp& app, ShellRequests& requests) {
  take_snapshot(app.runtime.handle);
  ImGui::SetCurrentContext(app.gui);
  app.frame_count += 1;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  if (ImGui::Begin("##main-window", nullptr, kFlags)) {
    if (app.kit_gallery) {
      ui::mirelo::showcase_page(*app.kit_gallery);
    } else {
      draw_start_view(app);
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);

  if (app.screenshot_path && !app.screenshot_requested && app.frame_count >= kScreenshotFrame) {
    app.screenshot_requested = true;
    requests.screenshot = true;
  }
}

bool save_image(const std::string& path, const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return false;
  }
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  const void* data = image.pixels.data();
  if (extension == ".png") return stbi_write_png(path.c_str(), image.width, image.height, 4, data, image.width * 4) != 0;
  if (extension == ".jpg" || extension == ".jpeg") {
    return stbi_write_jpg(path.c_str(), image.width, image.height, 4, data, 95) != 0;
  }
  if (extension == ".bmp") return stbi_write_bmp(path.c_str(), image.width, image.height, 4, data) != 0;
  if (extension == ".tga") return stbi_write_tga(path.c_str(), image.width, image.height, 4, data) != 0;
  return false;
}

void handle_screenshot(ControlRoomApp& app, const RgbaImage& image, ShellRequests& requests) {
  if (!app.screenshot_path) return;
  if (save_image(*app.screenshot_path, image)) {
    requests.close = true;
    return;
  }
  set_notice(app, kScreenshotFailedNotice);
  app.screenshot_path.reset();
}

}  // namespace quarn::app
