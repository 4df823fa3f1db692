#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <cstring>

#include "quarn/app/control_room_app.hpp"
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
  EXPECT_EQ(app.notice, std::string(kScreenshotFailedNotice));
  EXPECT_FALSE(app.screenshot_path.has_value());
}

// The real program under a virtual X server: the picture exists and is not blank.
TEST(Screenshot, DemoWindowUnderXvfb) {
  if (std::getenv("QUARN_SCREENSHOT_TEST") == nullptr) GTEST_SKIP() << "run through ctest (quarn_app.screenshot)";
  TempFolder temp;
  const std::string out = (temp.path() / "demo.png").string();
  // The GL driver keeps a few allocations until exit; leak checking of the child
  // would turn them into a failing exit code.
  const auto result = testing::run_process(
      {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", QUARN_EXECUTABLE, "--demo", "--screenshot", out},
      {"ASAN_OPTIONS=detect_leaks=0", "XDG_DATA_HOME=" + (temp.path() / "share").string()});
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "share"));  // demo: no settings folder

  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load(out.c_str(), &w, &h, &n, 4);
  ASSERT_NE(pixels, nullptr) << "no PNG at " << out;
  EXPECT_EQ(w, 1480);
  EXPECT_EQ(h, 920);
  bool varied = false;
  const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  for (std::size_t i = 1; i < count && !varied; ++i) {
    varied = std::memcmp(pixels + i * 4, pixels, 4) != 0;
  }
  // The dark theme's panel colour fills the window.
  EXPECT_EQ(pixels[0], 0x14);
  EXPECT_EQ(pixels[1], 0x14);
  EXPECT_EQ(pixels[2], 0x15);
  stbi_image_free(pixels);
  EXPECT_TRUE(varied) << "the picture is blank";
}

}  // namespace
}  // namespace quarn::app
