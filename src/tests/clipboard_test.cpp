// The clipboard rule for secrets with a clipboard double, and the real GLFW clipboard
// under Xvfb, read back with xclip.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "clipboard_double.hpp"
#include "quarn/app/encoder/clipboard.hpp"

namespace quarn::app {
namespace {

using Clock = std::chrono::steady_clock;

using testing::FakeClipboard;

TEST(ClipboardService, ASecretIsClearedAfterItsTimeOnlyWhileItIsStillThere) {
  struct Case {
    const char* what;
    void (*meanwhile)(FakeClipboard&);
    std::optional<std::string> left;
  };
  const Case cases[] = {
      {"untouched", [](FakeClipboard&) {}, ""},
      {"the operator copied something else", [](FakeClipboard& c) { c.content = "anderes"; }, "anderes"},
      {"a longer text that starts with the secret", [](FakeClipboard& c) { c.content = "geheim-12345x"; },
       "geheim-12345x"},
      {"emptied", [](FakeClipboard& c) { c.content.reset(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = std::make_shared<FakeClipboard>();
    ClipboardService service(fake);
    const Clock::time_point start{std::chrono::hours(2)};
    ASSERT_TRUE(service.copy_secret("geheim-12345", start));
    EXPECT_EQ(fake->content, "geheim-12345");
    service.tick(start + kSecretClipboardLifetime - std::chrono::milliseconds(1));
    EXPECT_EQ(fake->content, "geheim-12345") << "cleared too early";
    c.meanwhile(*fake);
    service.tick(start + kSecretClipboardLifetime);
    EXPECT_EQ(fake->content, c.left);
    EXPECT_FALSE(service.secret_pending());
  }
}

TEST(ClipboardService, PlainCopiesAreNotClearedAndFailuresAreReported) {
  auto fake = std::make_shared<FakeClipboard>();
  ClipboardService service(fake);
  const Clock::time_point start{std::chrono::hours(2)};
  ASSERT_TRUE(service.copy("Server: a"));
  service.tick(start + std::chrono::hours(1));
  EXPECT_EQ(fake->content, "Server: a");

  // A newer secret replaces the older one: its own 45 s count.
  ASSERT_TRUE(service.copy_secret("erstes-geheim", start));
  ASSERT_TRUE(service.copy_secret("zweites-geheim", start + std::chrono::seconds(30)));
  service.tick(start + std::chrono::seconds(50));
  EXPECT_EQ(fake->content, "zweites-geheim");
  service.tick(start + std::chrono::seconds(75));
  EXPECT_EQ(fake->content, "");

  fake->fail = true;
  EXPECT_FALSE(service.copy("x"));
  EXPECT_FALSE(service.copy_secret("geheim-12345", start));
  EXPECT_FALSE(service.secret_pending());
}

// Runs through ctest (quarn_app.clipboard_x11, under xvfb-run): GLFW's clipboard is the
// X11 CLIPBOARD selection, which xclip reads back byte for byte.
TEST(GlfwClipboard, XclipReadsBackTheExactBytes) {
  if (std::getenv("QUARN_CLIPBOARD_TEST") == nullptr) GTEST_SKIP() << "run through ctest (quarn_app.clipboard_x11)";
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  ASSERT_EQ(glfwInit(), GLFW_TRUE);
  GlfwClipboard clipboard;
  const std::string text =
      "Server: icecast.example.org\nPort: 8443\nTLS: true\nMountpoint: /predigt.mp3\nBenutzername: söurce";
  ASSERT_TRUE(clipboard.set_text(text));
  EXPECT_EQ(clipboard.text(), text);
  // X11 hands the selection out only while its owner answers requests: the owner is
  // this process, so xclip reads on another thread while this one lets GLFW serve.
  FILE* pipe = popen("timeout 30 xclip -o -selection clipboard", "r");
  ASSERT_NE(pipe, nullptr);
  std::string read;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) read.append(buffer, n);
    done = true;
  });
  // Generous: a starved machine may take long to start xclip.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    glfwPollEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read, text) << "xclip read " << read.size() << " bytes: " << read;
  glfwTerminate();
}

}  // namespace
}  // namespace quarn::app
