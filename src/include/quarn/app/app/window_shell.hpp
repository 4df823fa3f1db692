#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;
struct ImGuiContext;

namespace quarn::app {

inline constexpr float kMinWindowWidth = 1254.4F;
inline constexpr float kMinWindowHeight = 828.8F;

struct WindowOptions {
  std::string title;
  std::string app_id;
  float width = 0.0F;   // inner size in logical points
  float height = 0.0F;
  float min_width = kMinWindowWidth;
  float min_height = kMinWindowHeight;
};

// 8-bit RGBA pixels, rows from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// What an application asks of the shell in one frame.
struct ShellRequests {
  // Filled by the shell before the frame: the window's close button or the system asked
  // the window to close. The window stays open unless the application sets `close`.
  bool close_asked = false;
  bool screenshot = false;  // an image of this frame, delivered by screenshot_taken
  bool close = false;
  // The next frame comes at the latest this long after this one, even without input
  // (negative: the shell's own idle wait).
  double repaint_after_seconds = -1.0;
};

// What the shell hands to the application creator.
struct CreationContext {
  ImGuiContext* gui = nullptr;
  GLFWwindow* window = nullptr;
  float display_scale = 1.0F;
};

class ShellApp {
 public:
  virtual ~ShellApp() = default;
  // Draws one frame between NewFrame and Render.
  virtual void update(ShellRequests& requests) = 0;
  // The image asked for, taken after the frame was drawn.
  virtual void screenshot_taken(const RgbaImage& image, ShellRequests& requests) = 0;
};

using AppCreator = std::function<std::expected<std::unique_ptr<ShellApp>, std::string>(const CreationContext&)>;

// Opens the window (GLFW, OpenGL 3.3 core, Dear ImGui), calls `create` once on this
// thread after the window exists, and runs the frame loop until the window closes.
// The error is a description for "Error: ...".
std::expected<void, std::string> run_window_shell(const WindowOptions& options, const AppCreator& create);

// Asks a waiting frame loop for a new frame (from any thread).
void request_repaint();

// The inner size the shell opens with: the requested size, at least the minimum,
// with values that are not finite or beyond 16384 replaced by the minimum or the limit.
int clamp_window_extent(float requested, float minimum);

}  // namespace quarn::app
