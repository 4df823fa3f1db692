#include "quarn/app/app/control_room_app.hpp"

#include <imgui.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/app/app_version.hpp"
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
                       RepaintRequest repaint) {
  ControlRoomApp app;
  app.gui = gui;
  app.demo = demo;
  app.screenshot_path = std::move(screenshot_path);
  app.runtime = RuntimeWorker(
      start_runtime(std::move(repaint), runtime_main(demo ? preview_runtime_setup : live_runtime_setup)));
  return app;
}

void submit_restore(ControlRoomApp& app) {
  if (app.demo) return;
  submit_command(app.runtime.handle, command::Restore{app.profiles});
}

std::string app_description() { return fmt::format("Vestralink {} \u00b7 Quarn f\u00fcr Live\u00fcbertragungen", app_version()); }

void load_profiles(ControlRoomApp& app, const std::filesystem::path& profiles_path) {
  ProfileState state = open_server_profiles(profiles_path);
  app.profiles = std::move(state.profiles);
  app.profile_notice = std::move(state.notice);
}

namespace {

// What the window shows until the main window's screens exist: the title and notices.
void draw_start_view(const ControlRoomApp& app) {
  if (ImFont* heading = text_fonts().heading) ImGui::PushFont(heading);
  ImGui::TextUnformatted("Vestralink \xC2\xB7 Quarn");
  if (text_fonts().heading) ImGui::PopFont();
  const std::string description = app_description();
  ImGui::TextUnformatted(description.c_str());
  if (app.profile_notice) ImGui::TextUnformatted(app.profile_notice->c_str());
  if (app.notice) ImGui::TextUnformatted(app.notice->c_str());
}

}  // namespace

bool open_preview_page(ControlRoomApp& app, std::string_view page, const std::optional<std::string>& scroll,
                       const std::optional<std::string>& column) {
  if (page != kKitGalleryPage && page != kKitGalleryDialogPage) return false;
  ui::mirelo::KitGalleryState gallery = ui::mirelo::kit_gallery_default();
  if (page == kKitGalleryDialogPage) {
    gallery.dialog_open = true;
    gallery.forced_scroll = 0.0F;
  } else {
    const std::optional<float> offset = scroll ? parse_float_option(*scroll) : std::nullopt;
    gallery.forced_scroll = (offset && std::isfinite(*offset)) ? *offset : 0.0F;
    const std::optional<float> width = column ? parse_float_option(*column) : std::nullopt;
    if (width && std::isfinite(*width) && *width > 0.0F) gallery.forced_width = *width;
  }
  app.kit_gallery = std::move(gallery);
  return true;
}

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
  app.notice = std::string(kScreenshotFailedNotice);
  app.screenshot_path.reset();
}

}  // namespace quarn::app
