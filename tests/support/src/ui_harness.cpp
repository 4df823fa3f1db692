/*
 * Runs ImGui frames without a platform window or renderer, so a test can feed in mouse, keys and
 * text and examine the outcome. Setters such as move_mouse() only store input; frame() copies it
 * into ImGui, calls the test's draw function and renders, after which find(), get() and the vertex
 * helpers read the result. Each harness has its own ImGui context and shares one font atlas with
 * the others. ImGui works on a current context, so a harness makes its own current for each frame
 * and restores the earlier one when it is destroyed.
 */
#include "quarn/test_support/ui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "quarn/ui/mirelo/theme.hpp"
#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::test_support {
namespace {

// A missing font marks the running test as failed and gives an empty buffer, so the process goes
// on.
std::vector<unsigned char> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "font file missing: " << path;
    return {};
  }
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

struct SystemFonts {
  std::vector<unsigned char> inter = read_file(QUARN_FONT_INTER);
  std::vector<unsigned char> inter_medium = read_file(QUARN_FONT_INTER_MEDIUM);
  std::vector<unsigned char> arabic = read_file(QUARN_FONT_NOTO_ARABIC);
  std::vector<unsigned char> hebrew = read_file(QUARN_FONT_NOTO_HEBREW);
  std::vector<unsigned char> mono = read_file(QUARN_FONT_MONO);
  // Must stay the last member: members are initialised in order of declaration, and this one needs
  // the five buffers filled.
  ui::mirelo::FontSources sources{inter, inter_medium, arabic, hebrew, mono};
};

// One atlas for every harness of the process: baking the faces takes a while, and the
// kit's font registry points into it. It lives until the process ends.
ImFontAtlas* shared_atlas() {
  static ImFontAtlas* atlas = [] {
    auto* built = new ImFontAtlas();
    // The lambda runs once per process, so a failed build is reported only in the test that makes
    // the first harness.
    if (!ui::mirelo::build_kit_fonts(*built, system_font_sources(), 1.0F)) ADD_FAILURE() << "the kit's fonts did not build";
    return built;
  }();
  return atlas;
}

// Drops the length of the view, so role_name() has to return text that ends with a NUL.
const char* role_text(ui::WidgetRole role) { return ui::role_name(role).data(); }

}  // namespace

const ui::mirelo::FontSources& system_font_sources() {
  static SystemFonts fonts;
  return fonts.sources;
}

UiHarness::UiHarness(UiHarnessOptions options) : options_(options) {
  // Restored by the destructor. Harnesses that overlap must be destroyed in reverse order, or a
  // context that no longer exists would become current.
  previous_ = ImGui::GetCurrentContext();
  ImFontAtlas* atlas = shared_atlas();
  // A context that is given an atlas does not own it, so DestroyContext() leaves it in place for
  // the next harness.
  context_ = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from using an ini or log file in the working directory, so window
  // positions do not carry over from one run to the next.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = options_.display_size;
  io.DeltaTime = options_.frame_seconds;
  // ImGui 1.86 reads keys by index: the harness maps every ImGuiKey to its own value.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  ui::mirelo::install_kit_style(context_, 1.0F);
  recorder_.start(context_);
}

UiHarness::~UiHarness() {
  // The recorder was started on this context and has to let go before the context is destroyed.
  recorder_.stop();
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous_);
}

// Leaves this harness's context current. Display size, frame time, mouse and keys set through the
// reference last only until the next frame, when apply_input() overwrites them.
ImGuiIO& UiHarness::io() {
  ImGui::SetCurrentContext(context_);
  return ImGui::GetIO();
}

void UiHarness::set_frame_seconds(float seconds) { options_.frame_seconds = seconds; }

double UiHarness::time() const { return context_->Time; }

void UiHarness::set_display_size(ImVec2 size) { options_.display_size = size; }

int UiHarness::frame_count() const { return context_->FrameCount; }

void UiHarness::apply_input() {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = options_.display_size;
  io.DeltaTime = options_.frame_seconds;
  io.MousePos = mouse_;
  for (int i = 0; i < 5; ++i) io.MouseDown[i] = mouse_down_[i];
  // Cleared first, so that a key released since the last frame does not stay down.
  std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
  for (ImGuiKey key : keys_down_) io.KeysDown[key] = true;
  // Ctrl is the only modifier a test can hold, and it comes from set_ctrl(); a key passed to
  // set_key() does not set these flags.
  io.KeyShift = io.KeyAlt = io.KeySuper = false;
  io.KeyCtrl = ctrl_;
  // Text is handed over once and then cleared, or each later frame would type it again.
  if (!pending_text_.empty()) {
    io.AddInputCharactersUTF8(pending_text_.c_str());
    pending_text_.clear();
  }
}

void UiHarness::set_ctrl(bool down) { ctrl_ = down; }

void UiHarness::frame(const Draw& draw) {
  ImGui::SetCurrentContext(context_);
  ui::mirelo::set_scale(1.0F);  // the scale helper is process-wide; tests measure at 1.0
  apply_input();
  ImGui::NewFrame();
  if (options_.window) {
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(options_.display_size);
    // Begin() reads these three values, so they are popped right after it and the draw function
    // sees the kit's own style.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, options_.window_padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
    ImGui::Begin("harness", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(3);
    // Keyboard navigation needs a focused window; no item has the focus until a test
    // gives it one (ImGui would otherwise pick the window's first item).
    if (context_->NavWindow == nullptr) ImGui::SetWindowFocus();
    if (ImGui::IsWindowAppearing()) {
      context_->NavInitRequest = false;
      context_->NavInitResultId = 0;
    }
    if (draw) draw();
    ImGui::End();
  } else if (draw) {
    draw();
  }
  ImGui::Render();
}

void UiHarness::frames(int count, const Draw& draw) {
  for (int i = 0; i < count; ++i) frame(draw);
}

void UiHarness::move_mouse(ImVec2 position) { mouse_ = position; }

void UiHarness::set_mouse_button(int button, bool down) {
  // An index outside the five buttons is ignored, since it would write past the array.
  if (button >= 0 && button < 5) mouse_down_[button] = down;
}

void UiHarness::set_key(ImGuiKey key, bool down) {
  // Removing the key first keeps it in the list at most once, so a single release is enough after
  // two presses.
  std::erase(keys_down_, key);
  if (down) keys_down_.push_back(key);
}

// ImGui finds a click by comparing one frame with the next, so the move, the press and the release
// each get a frame of their own. The mouse stays at the position afterwards.
void UiHarness::click(ImVec2 position, const Draw& draw, int button) {
  move_mouse(position);
  frame(draw);
  set_mouse_button(button, true);
  frame(draw);
  set_mouse_button(button, false);
  frame(draw);
}

// Looks the widget up among the records of frames already drawn, so one must have run before. A
// name that is not found fails the test and clicks nothing.
void UiHarness::click(std::string_view name, const Draw& draw, std::optional<ui::WidgetRole> role) {
  const ui::WidgetInfo* info = find(name, role);
  if (info == nullptr) {
    ADD_FAILURE() << "no widget \"" << name << "\" to click; recorded:\n" << describe_records();
    return;
  }
  // The centre is worked out before the new frames run, because they may replace the record that
  // info points to. Edges at 10 and 30 give 20.
  click(ImVec2((info->min.x + info->max.x) * 0.5F, (info->min.y + info->max.y) * 0.5F), draw);
}

void UiHarness::press_key(ImGuiKey key, const Draw& draw) {
  set_key(key, true);
  frame(draw);
  set_key(key, false);
  frame(draw);
}

// The text goes to whichever input is active in this frame, so a field has to be active already.
void UiHarness::type_text(std::string_view utf8, const Draw& draw) {
  pending_text_ = std::string(utf8);
  frame(draw);
}

const std::vector<ui::WidgetInfo>& UiHarness::records() const { return recorder_.records(); }

const ui::WidgetInfo* UiHarness::find(std::string_view name, std::optional<ui::WidgetRole> role) const {
  return recorder_.find(name, role);
}

// The pointers lead into the recorder's list, so they should not be kept across another frame.
std::vector<const ui::WidgetInfo*> UiHarness::find_all(std::string_view name,
                                                       std::optional<ui::WidgetRole> role) const {
  std::vector<const ui::WidgetInfo*> out;
  for (const ui::WidgetInfo& info : records()) {
    if (info.name == name && (!role || info.role == *role)) out.push_back(&info);
  }
  return out;
}

const ui::WidgetInfo* UiHarness::find(ImGuiID id) const { return recorder_.find(id); }

const ui::WidgetInfo& UiHarness::get(std::string_view name, std::optional<ui::WidgetRole> role) const {
  if (const ui::WidgetInfo* info = find(name, role)) return *info;
  ADD_FAILURE() << "no widget \"" << name << "\"" << (role ? std::string(" (") + role_text(*role) + ")" : "")
                << "; recorded:\n"
                << describe_records();
  // Returned in place of null after the failure is reported, so the test can go on reading fields
  // without a crash.
  static const ui::WidgetInfo missing{.role = ui::WidgetRole::Label};
  return missing;
}

std::string UiHarness::describe_records() const {
  std::ostringstream out;
  for (const ui::WidgetInfo& info : records()) {
    out << "  " << role_text(info.role) << " \"" << info.name << "\"" << (info.enabled ? "" : " disabled");
    if (info.checked) out << (*info.checked ? " checked" : " unchecked");
    if (info.value) out << " value=" << *info.value;
    out << " at (" << info.min.x << ", " << info.min.y << ")-(" << info.max.x << ", " << info.max.y << ")\n";
  }
  return out.str();
}

ImGuiID UiHarness::keyboard_focus() const {
  // ImGui keeps NavId while it hides the highlight, for example after mouse use; 0 means that no
  // item shows the keyboard focus.
  return context_->NavDisableHighlight ? 0 : context_->NavId;
}

ImGuiID UiHarness::active_id() const { return context_->ActiveId; }

std::vector<ImDrawVert> UiHarness::vertices_of_colour(ImU32 colour) const {
  std::vector<ImDrawVert> out;
  ImGuiContext* current = ImGui::GetCurrentContext();
  // GetDrawData() reads the current context, so this one is put in place for the call and the
  // earlier one restored. It gives null if no frame has been rendered yet.
  ImGui::SetCurrentContext(context_);
  const ImDrawData* data = ImGui::GetDrawData();
  ImGui::SetCurrentContext(current);
  if (data == nullptr) return out;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer) {
      // The match is exact and includes alpha, so the faded outer vertices of an anti-aliased edge
      // are left out.
      if (v.col == colour) out.push_back(v);
    }
  }
  return out;
}

std::optional<ImVec2> UiHarness::solid_centre_of_colour(ImU32 colour) const {
  const ImVec2 white = context_->IO.Fonts->TexUvWhitePixel;
  ImVec2 sum(0.0F, 0.0F);
  int count = 0;
  for (const ImDrawVert& v : vertices_of_colour(colour)) {
    // Solid fills use the atlas's white pixel as texture coordinate and glyphs do not, so text in
    // the same colour is skipped. The result is the mean of the vertices left: corners (0,0),
    // (10,0), (10,4) and (0,4) give (5,2).
    if (v.uv.x != white.x || v.uv.y != white.y) continue;
    sum.x += v.pos.x;
    sum.y += v.pos.y;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return ImVec2(sum.x / static_cast<float>(count), sum.y / static_cast<float>(count));
}

ImGuiWindow* UiHarness::window(std::string_view name) const {
  for (ImGuiWindow* w : context_->Windows) {
    if (w->Name != nullptr && std::string_view(w->Name) == name) return w;
  }
  return nullptr;
}

}  // namespace quarn::test_support
