#include <gtest/gtest.h>
#include <stb_image.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// Runs the program under a virtual X server in the design preview with `extra`
// arguments and reads the screenshot back; fails the test when there is none.
std::optional<Picture> take_screenshot(const std::vector<std::string>& extra, std::string_view keep_as = {}) {
  TempFolder temp;
  std::string out = (temp.path() / "shot.png").string();
  if (const char* keep = std::getenv("QUARN_SCREENSHOT_DIR"); keep != nullptr && !keep_as.empty()) {
    std::filesystem::create_directories(keep);
    out = (std::filesystem::path(keep) / (std::string(keep_as) + ".png")).string();
    std::filesystem::remove(out);
  }
  std::vector<std::string> argv = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", QUARN_EXECUTABLE, "--demo"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"--screenshot", out});
  // The GL driver keeps a few allocations until exit; leak checking of the child
  // would turn them into a failing exit code.
  const auto result = testing::run_process(
      argv, {"ASAN_OPTIONS=detect_leaks=0", "XDG_DATA_HOME=" + (temp.path() / "share").string()});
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
  const std::optional<Picture> picture = take_screenshot({});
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
  const std::optional<Picture> gallery = take_screenshot({"--page", "mirelo"});
  ASSERT_TRUE(gallery.has_value());
  EXPECT_EQ(gallery->width, 1480);
  EXPECT_EQ(gallery->corner, (std::array<unsigned char, 4>{0x14, 0x14, 0x15, 0xFF}));
  // A page full of widgets, not a few lines of text.
  EXPECT_GT(gallery->differing, static_cast<std::size_t>(gallery->width) * static_cast<std::size_t>(gallery->height) / 20);

  const std::optional<Picture> dialog = take_screenshot({"--page", "mirelo-dialog"});
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->height, 920);
  EXPECT_GT(dialog->differing, 0u) << "the picture is of one colour";
  EXPECT_LT(dialog->corner[0], 0x10) << "no dimmed backdrop behind the dialog";
  EXPECT_GT(dialog->corner[0], 0x08);
}

// Every design-preview page that exists: each picture exists and is not of one colour.
// The list is written here, not read from the program, so a page that went missing
// fails. An unknown name and a --page without a value show the plain preview.
TEST(Screenshot, PreviewPages) {
  if (std::getenv("QUARN_SCREENSHOT_TEST") == nullptr) GTEST_SKIP() << "run through ctest (quarn_app.screenshot_pages)";
  const std::vector<std::string> pages = {"inputs", "sending", "quit-broadcast", "diagnostic-log", "monitor-ready",
                                          "update", "update-confirm", "update-auto", "account", "login", "setup",
                                          "statistics", "statistics-ai", "statistics-charts",
                                          "connection-test", "connection-test-running", "connection-test-low",
                                          "start-broadcast", "start-broadcast-no-devices",
                                          "start-broadcast-inactive", "team", "team-code", "encoder-access",
                                          "encoder-networks", "duplicate-event", "duplicate-event-code",
                                          "archive", "archive-detail", "archive-player", "archive-captions"};
  const std::optional<Picture> plain = take_screenshot({}, "plain");
  ASSERT_TRUE(plain.has_value());
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const std::optional<Picture> picture = take_screenshot({"--page", page}, page);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 1480);
    EXPECT_GT(picture->differing, static_cast<std::size_t>(picture->width) * 20) << "nearly one colour";
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--page", "Inputs"},
                                               std::vector<std::string>{"--page"}}) {
    const std::optional<Picture> picture = take_screenshot(args);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->differing, plain->differing) << "an unknown page changed the window";
  }
}

}  // namespace
}  // namespace quarn::app
