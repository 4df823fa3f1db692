/*
 * Death tests for the crash hook: each one crashes a forked child after it has set up logging,
 * then the parent checks what the child left behind. The child's standard error is matched against
 * a pattern, and the log file, which outlives the child, is read from the folder both share.
 */
#include "quarn/app/diagnostics/crash_hook.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "run_process.hpp"
#include "file_text.hpp"

namespace quarn::app {
namespace {

using testing::TempFolder;

using testkit::read_file;

// In the dying child: the facility with a logger into `logs` and the crash hook.
void start_crash_logging(const std::filesystem::path& logs) {
  // Not deleted here: the facility gets a raw pointer and the hook a reference, and both must hold
  // until the process dies.
  auto* logger = new DiagnosticLogger({.logs_folder = logs, .run_id = "cafe0001"});
  detail::install_logger(logger);
  install_crash_hook(*logger);
}

class CrashHook : public ::testing::Test {
 protected:
  // fork, so that the child writes into this test's folder
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  std::filesystem::path logs() const { return temp_.path() / "logs"; }
  std::string log_text() const { return read_file(logs() / "quarn.log"); }
  TempFolder temp_;
};

TEST_F(CrashHook, PanicRecordsLocationAndMessageOnce) {
  EXPECT_DEATH(
      {
        start_crash_logging(logs());
        panic("Zustand kaputt");
      },
      "Absturz in .*crash_hook_test.cpp:[0-9]+: Zustand kaputt");
  const std::string text = log_text();
  EXPECT_NE(text.find("\"level\":\"ERROR\",\"message\":\"Absturz in "), std::string::npos);
  EXPECT_NE(text.find("crash_hook_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find("\"run\":\"cafe0001\",\"target\":\"panic\""), std::string::npos);
  // The abort that follows adds no second record.
  EXPECT_EQ(text.find("SIGABRT"), std::string::npos);
}

TEST_F(CrashHook, UncaughtExceptionThroughTerminate) {
  EXPECT_DEATH(
      {
        start_crash_logging(logs());
        try {
          throw std::runtime_error("kaputt");
        } catch (...) {
          // Called inside the handler, the exception is still the current one, so its text can be
          // recovered.
          std::terminate();  // as for an exception that nobody catches
        }
      },
      "Absturz in std::terminate: kaputt");
  EXPECT_NE(log_text().find("\"message\":\"Absturz in std::terminate: kaputt\""), std::string::npos);
}

TEST_F(CrashHook, FatalSignalWritesPreparedRecord) {
  EXPECT_DEATH(
      {
        start_crash_logging(logs());
        std::raise(SIGSEGV);
      },
      "Absturz in SIGSEGV: segmentation fault");
  const std::string text = log_text();
  // The search text stops where the timestamp's value begins, the one part that differs from run
  // to run.
  EXPECT_NE(text.find("{\"level\":\"ERROR\",\"message\":\"Absturz in SIGSEGV: segmentation fault\","
                      "\"run\":\"cafe0001\",\"target\":\"panic\",\"ts\":\""),
            std::string::npos);
  // These closing bytes show a complete record with its line feed, although a signal ended the
  // process.
  EXPECT_TRUE(text.ends_with("Z\"}\n"));
}

}  // namespace
}  // namespace quarn::app
