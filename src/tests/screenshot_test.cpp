#include <gtest/gtest.h>
#include <stb_image.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarn/app/app/control_room_app.hpp"
#include "run_process.hpp"

namespace quarn::app {
namespace {

using testing::TempFolder;

TEST(ScreenshotFile, SavesByExtensionAndFailsOtherwise) {
  TempFolder temp;
  RgbaImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}};
  EXPECT_TRUE(save_image((temp.path() / "a.PNG").string(), image));
  EXPECT_TRUE(save_image((temp.path() / "a.bmp").string(), image));
  EXPECT_FALSE(save_image((temp.path() / "a.xyz").string(), image));
  EXPECT_FALSE(save_image((temp.path() / "missing" / "a.png").string(), image));

  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load((temp.path() / "a.PNG").c_str(), &w, &h, &n, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 16), image.pixels);
  stbi_image_free(pixels);

  // A failed save shows the notice, forgets the path and keeps the window open.
  ControlRoomApp app = new_app(nullptr, true, (temp.path() / "shot.unknown").string());
  ShellRequests requests;
  handle_screenshot(app, image, requests);
  EXPECT_FALSE(requests.close);
  ASSERT_TRUE(app.notice.has_value());
  EXPECT_EQ(app.notice->text, kScreenshotFailedNotice);
  EXPECT_FALSE(app.screenshot_path.has_value());
}

// A picture the real program took: its size, its top-left pixel and how many pixels
// differ from that one.
struct Picture {
  int width = 0;
  int height = 0;
  std::array<unsigned char, 4> corner{};
  std::size_t differing = 0;
};

// One virtual X server for a whole test: Xvfb chooses a free display itself and
// writes its number to a pipe (-displayfd), so tests that start servers at the same
// time never race for a number, and several windows can share the one server.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    std::vector<std::string> env = testing::child_environment({});
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes the number once it accepts clients; a starved machine may take a while.
    std::string number;
    pollfd wait_for{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&wait_for, 1, 60'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // "" when the server did not start.
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs the program on `display` in the design preview with `extra` arguments and
// reads the screenshot back; fails the test when there is none.
std::optional<Picture> take_screenshot(const VirtualDisplay& display, const std::vector<std::string>& extra,
                                       std::string_view keep_as = {}) {
  if (display.name().empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return std::nullopt;
  }
  TempFolder temp;
  std::string out = (temp.path() / "shot.png").string();
  if (const char* keep = std::getenv("QUARN_SCREENSHOT_DIR"); keep != nullptr && !keep_as.empty()) {
    std::filesystem::create_directories(keep);
    out = (std::filesystem::path(keep) / (std::string(keep_as) + ".png")).string();
    std::filesystem::remove(out);
  }
  std::vector<std::string> argv = {QUARN_EXECUTABLE, "--demo"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"--screenshot", out});
  // The GL driver keeps a few allocations until exit; leak checking of the child
  // would turn them into a failing exit code.
  const auto result = testing::run_process(argv, {"DISPLAY=" + display.name(), "ASAN_OPTIONS=detect_leaks=0",
                                                  "XDG_DATA_HOME=" + (temp.path() / "share").string()});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "share"));  // demo: no settings folder

  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load(out.c_str(), &w, &h, &n, 4);
  if (pixels == nullptr) {
    ADD_FAILURE() << "no PNG at " << out << "; stderr: " << result.stderr_text;
    return std::nullopt;
  }
  Picture picture;
  picture.width = w;
  picture.height = h;
  // The bottom-left corner: the top belongs to the menu bar.
  const unsigned char* corner = pixels + static_cast<std::size_t>(h - 1) * static_cast<std::size_t>(w) * 4;
  std::memcpy(picture.corner.data(), corner, 4);
  const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  for (std::size_t i = 0; i < count; ++i) picture.differing += std::memcmp(pixels + i * 4, corner, 4) != 0 ? 1 : 0;
  stbi_image_free(pixels);
  return picture;
}

// The real program under a virtual X server: the picture exists and is not blank.
TEST(Screenshot, DemoWindowUnderXvfb) {
  if (std::getenv("QUARN_SCREENSHOT_TEST") == nullptr) GTEST_SKIP() << "run through ctest (quarn_app.screenshot)";
  const VirtualDisplay display;
  const std::optional<Picture> picture = take_screenshot(display, {});
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 1480);
  EXPECT_EQ(picture->height, 920);
  // The dark theme's panel colour fills the window.
  EXPECT_EQ(picture->corner, (std::array<unsigned char, 4>{0x14, 0x14, 0x15, 0xFF}));
  EXPECT_GT(picture->differing, 0u) << "the picture is blank";
}

// The style-kit gallery and its dialog preview: both pictures exist and are not of one
// colour; the dialog page shows the dimmed backdrop (black at alpha 100 over #141415).
TEST(Screenshot, StyleKitGalleryPages) {
  if (std::getenv("QUARN_SCREENSHOT_TEST") == nullptr) GTEST_SKIP() << "run through ctest (quarn_app.screenshot)";
  const VirtualDisplay display;
  const std::optional<Picture> gallery = take_screenshot(display, {"--page", "mirelo"});
  ASSERT_TRUE(gallery.has_value());
  EXPECT_EQ(gallery->width, 1480);
  EXPECT_EQ(gallery->corner, (std::array<unsigned char, 4>{0x14, 0x14, 0x15, 0xFF}));
  // A page full of widgets, not a few lines of text.
  EXPECT_GT(gallery->differing, static_cast<std::size_t>(gallery->width) * static_cast<std::size_t>(gallery->height) / 20);

  const std::optional<Picture> dialog = take_screenshot(display, {"--page", "mirelo-dialog"});
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->height, 920);
  EXPECT_GT(dialog->differing, 0u) << "the picture is of one colour";
  EXPECT_LT(dialog->corner[0], 0x10) << "no dimmed backdrop behind the dialog";
  EXPECT_GT(dialog->corner[0], 0x08);
}

// Every design-preview page that exists: each picture exists and is not of one colour.
// The list is written here, not read from the program, so a page that went missing
// fails. An unknown name and a --page without a value show the plain preview.
// As many as the test's entry claims from ctest (PROCESSORS).
constexpr int kScreenshotWorkers = 4;

TEST(Screenshot, PreviewPages) {
  if (std::getenv("QUARN_SCREENSHOT_TEST") == nullptr) GTEST_SKIP() << "run through ctest (quarn_app.screenshot_pages)";
  const std::vector<std::string> pages = {"inputs", "sending", "quit-broadcast", "diagnostic-log", "monitor-ready",
                                          "monitor-detail", "monitor-output-error", "update", "update-confirm", "update-auto", "account", "login", "setup", "login-refused",
                                          "statistics", "statistics-ai", "statistics-charts",
                                          "connection-test", "connection-test-running", "connection-test-low",
                                          "start-broadcast", "start-broadcast-no-devices",
                                          "start-broadcast-inactive", "team", "team-code", "glossaries",
                                          "encoder-access", "encoder-networks", "duplicate-event",
                                          "duplicate-event-code", "duplicate-event-result", "components",
                                          "components-narrow", "listener-notice", "listener-notice-current",
                                          "live-translation", "live-translation-unavailable", "events", "access",
                                          "sources", "channels", "channel-add", "listener-contact",
                                          "notice-templates", "video-sources", "network-inputs", "archive",
                                          "archive-detail", "archive-player", "archive-captions"};
  const VirtualDisplay display;
  const std::optional<Picture> plain = take_screenshot(display, {}, "plain");
  ASSERT_TRUE(plain.has_value());
  // Several windows at a time on the one server: each page is its own process.
  struct Shot {
    std::string page;
    std::optional<Picture> picture;
  };
  std::vector<Shot> shots;
  for (const std::string& page : pages) shots.push_back({page, std::nullopt});
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kScreenshotWorkers; ++i) {
    workers.emplace_back([&] {
      for (std::size_t k = next++; k < shots.size(); k = next++) {
        SCOPED_TRACE(shots[k].page);
        shots[k].picture = take_screenshot(display, {"--page", shots[k].page}, shots[k].page);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.page);
    ASSERT_TRUE(shot.picture.has_value());
    EXPECT_EQ(shot.picture->width, 1480);
    EXPECT_GT(shot.picture->differing, static_cast<std::size_t>(shot.picture->width) * 20) << "nearly one colour";
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--page", "Inputs"},
                                               std::vector<std::string>{"--page"}}) {
    const std::optional<Picture> picture = take_screenshot(display, args);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->differing, plain->differing) << "an unknown page changed the window";
  }
}

}  // namespace
}  // namespace quarn::app
