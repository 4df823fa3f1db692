#include "quarn/app/app/window_shell.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui/backends/imgui_impl_glfw.h>
#include <imgui/backends/imgui_impl_opengl3.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "quarn/ui/mirelo/painters.hpp"

namespace quarn::app {

namespace {

constexpr float kMaxWindowExtent = 16384.0F;
// The longest a frame waits for input when nothing asked for a repaint sooner.
constexpr double kIdleFrameWait = 0.1;

std::string g_glfw_error;
// Set by the close callback on the window's thread; the frame loop hands it to the
// application, which decides whether the window really closes.
bool g_close_asked = false;

void on_close_asked(GLFWwindow* window) {
  glfwSetWindowShouldClose(window, GLFW_FALSE);
  g_close_asked = true;
}

// Ctrl+Q asks to close like the close button. ImGui 1.86 keeps no queue of key events,
// so a press and release that both fall between two frames (a busy machine, a quick
// hand) would never be seen by the frame; the shell keeps the request instead.
GLFWkeyfun g_imgui_key_callback = nullptr;

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  if (g_imgui_key_callback != nullptr) g_imgui_key_callback(window, key, scancode, action, mods);
  if (key == GLFW_KEY_Q && action == GLFW_PRESS && (mods & GLFW_MOD_CONTROL) != 0) g_close_asked = true;
}

void on_glfw_error(int code, const char* description) {
  g_glfw_error = fmt::format("{} (GLFW {:#x})", description != nullptr ? description : "unknown", code);
}

std::string glfw_failure(std::string_view what) {
  return g_glfw_error.empty() ? std::string(what) : fmt::format("{}: {}", what, g_glfw_error);
}

RgbaImage read_framebuffer(GLFWwindow* window) {
  RgbaImage image;
  glfwGetFramebufferSize(window, &image.width, &image.height);
  const auto row = static_cast<std::size_t>(image.width) * 4;
  std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(image.height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  // OpenGL counts rows from the bottom.
  image.pixels.resize(bottom_up.size());
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * row,
                bottom_up.data() + static_cast<std::size_t>(image.height - 1 - y) * row, row);
  }
  return image;
}

struct GlfwSession {
  bool ok = false;
  GlfwSession() : ok(glfwInit() == GLFW_TRUE) {}
  ~GlfwSession() {
    if (ok) glfwTerminate();
  }
};

// The font atlas goes to the GL as one channel. The backend uploads it as RGBA, four
// times the bytes for white glyph coverage, and Mesa's software rasteriser keeps a
// texture in the process's own memory; ImGui would also keep both CPU copies of the
// atlas for the life of the window. The swizzle gives the shader the same
// (1, 1, 1, coverage) texels the RGBA texture held, so nothing drawn changes.
void upload_font_texture() {
  ImGui_ImplOpenGL3_CreateDeviceObjects();  // the shaders, and the backend's RGBA texture
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (!atlas.TexPixelsUseColors) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    GLint last_texture = 0;
    GLint last_alignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
    // The backend's own texture gets the new storage, so the backend still deletes it.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(atlas.TexID)));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  }
  // The glyphs keep their places and texture coordinates; only the pixels go.
  atlas.ClearTexData();
  // The atlas builds (at scale 1, then at the zoom) and the RGBA copy leave freed
  // blocks that would otherwise stay in the heap.
  malloc_trim(0);
}

}  // namespace

int clamp_window_extent(float requested, float minimum) {
  float value = requested;
  if (std::isnan(value)) value = minimum;
  value = std::clamp(value, minimum, kMaxWindowExtent);
  return static_cast<int>(std::ceil(value));
}

void request_repaint() { glfwPostEmptyEvent(); }

std::expected<void, std::string> run_window_shell(const WindowOptions& options, const AppCreator& create) {
  glfwSetErrorCallback(on_glfw_error);
  GlfwSession session;
  if (!session.ok) return std::unexpected(glfw_failure("the window system could not be started"));

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);  // logical points on scaled displays
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());

  const int width = clamp_window_extent(options.width, options.min_width);
  const int height = clamp_window_extent(options.height, options.min_height);
  GLFWwindow* window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
  if (window == nullptr) return std::unexpected(glfw_failure("the main window could not be opened"));
  glfwSetWindowSizeLimits(window, static_cast<int>(std::ceil(options.min_width)),
                          static_cast<int>(std::ceil(options.min_height)), GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowCloseCallback(window, on_close_asked);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGuiContext* gui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini: nothing on disk but what the application saves
  io.LogFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  g_imgui_key_callback = glfwSetKeyCallback(window, on_key);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  float scale_x = 1.0F;
  float scale_y = 1.0F;
  glfwGetWindowContentScale(window, &scale_x, &scale_y);

  std::expected<void, std::string> result;
  {
    auto app = create(CreationContext{gui, window, std::max(scale_x, scale_y)});
    if (!app) {
      result = std::unexpected(std::move(app.error()));
    } else {
      upload_font_texture();
      bool continuous = true;
      double wait_seconds = kIdleFrameWait;
      while (!glfwWindowShouldClose(window)) {
        // Frames follow input and repaint requests; a short timeout keeps animations
        // and polled state moving without spinning.
        if (continuous) {
          glfwPollEvents();
        } else {
          glfwWaitEventsTimeout(wait_seconds);
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ShellRequests requests;
        requests.close_asked = std::exchange(g_close_asked, false);
        (*app)->update(requests);
        ImGui::Render();
        int fb_width = 0;
        int fb_height = 0;
        glfwGetFramebufferSize(window, &fb_width, &fb_height);
        glViewport(0, 0, fb_width, fb_height);
        const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        glClearColor(clear.x, clear.y, clear.z, 1.0F);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (requests.screenshot) {
          const RgbaImage image = read_framebuffer(window);
          (*app)->screenshot_taken(image, requests);
        }
        glfwSwapBuffers(window);
        if (requests.close) glfwSetWindowShouldClose(window, GLFW_TRUE);
        // Keep frames coming while ImGui still settles after start-up; animated widgets
        // (spinner, skeleton, a gliding switch) ask for their next frame themselves.
        const double asked = ui::mirelo::take_redraw_request();
        wait_seconds = asked >= 0.0 ? std::min(asked, kIdleFrameWait) : kIdleFrameWait;
        if (requests.repaint_after_seconds >= 0.0) wait_seconds = std::min(wait_seconds, requests.repaint_after_seconds);
        continuous = ImGui::GetFrameCount() < 30 || ImGui::IsAnyMouseDown() || wait_seconds <= 0.0;
      }
    }
    // The application goes before the GUI context it draws into.
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(gui);
  glfwDestroyWindow(window);
  return result;
}

}  // namespace quarn::app
