/*
 * Tests the diagnostic log from a single formatted line up to the text prepared for upload. A
 * record passes the target filter, is redacted and formatted, and goes to a size-limited file that
 * rotates through two older ones; warnings and errors also go to a second descriptor. The event
 * tests send their records through a process-wide logger that the fixture installs and removes.
 * The upload tests plant log files by hand and check order, size cut, redaction and the refusal of
 * entries that are not regular files. A fixed clock and a fixed run id make whole lines
 * comparable.
 */
#include "quarn/app/diagnostics/diagnostic_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "quarn/app/diagnostics/crash_hook.hpp"
#include "quarn/app/diagnostics/diagnostic_events.hpp"
#include "run_process.hpp"
#include "file_text.hpp"
#include "log_time.hpp"

namespace quarn::app {
namespace {

using testing::TempFolder;

using testkit::read_file;

using testkit::fixed_time;

// The keys stand in alphabetical order and the line feed belongs to the line. Other tests here
// rely on both when they search for pieces such as the run followed by the target.
TEST(DiagnosticLog, LineFormat) {
  EXPECT_EQ(format_log_line(LogLevel::Info, "vestralink_quarn::app", "Hallo", "0a1b2c3d", fixed_time()),
            "{\"level\":\"INFO\",\"message\":\"Hallo\",\"run\":\"0a1b2c3d\",\"target\":\"vestralink_quarn::app\","
            "\"ts\":\"2024-03-05T09:00:00.123Z\"}\n");
  // JSON escapes: quotation mark, reverse solidus, the short forms, \u00xx for other
  // controls, non-ASCII as it is, "/" unescaped.
  EXPECT_EQ(format_log_line(LogLevel::Warn, "t", "a\"b\\c\b\t\n\f\r\x01\x1f/ä→", "r", {0, 0}),
            "{\"level\":\"WARN\",\"message\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/ä→\",\"run\":\"r\","
            "\"target\":\"t\",\"ts\":\"1970-01-01T00:00:00.000Z\"}\n");
}

TEST(DiagnosticLog, TargetFilterAndShortening) {
  struct Case {
    LogLevel level;
    const char* target;
    bool passes;
  };
  // Info needs a target that begins with "vestralink", compared with case: one letter short or a
  // capital V fails. Warnings and errors pass without that prefix, even with an empty target, and
  // Debug is dropped even with it.
  const std::vector<Case> cases = {
      {LogLevel::Info, "vestralink_quarn::app", true},  {LogLevel::Debug, "vestralink_quarn::app", false},
      {LogLevel::Info, "vestralink", true},             {LogLevel::Info, "vestralin", false},
      {LogLevel::Info, "hyper::client", false},         {LogLevel::Warn, "hyper::client", true},
      {LogLevel::Error, "", true},                      {LogLevel::Info, "Vestralink_x", false},
      {LogLevel::Info, "vestralink_quarn_native::panic", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(passes_target_filter(c.level, c.target), c.passes);
  }
  // Only the full prefix with both colons is cut off. With a single colon the target stays whole,
  // and a target that is nothing but the prefix becomes empty.
  EXPECT_EQ(file_target("vestralink_quarn_native::panic"), "panic");
  EXPECT_EQ(file_target("vestralink_quarn_native::"), "");
  EXPECT_EQ(file_target("vestralink_quarn_native:"), "vestralink_quarn_native:");
  EXPECT_EQ(file_target("vestralink_quarn::app"), "vestralink_quarn::app");
}

// Gives each test its own folder and a file in place of standard error, so that both outputs of a
// logger can be read back.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stderr_path_ = temp_.path() / "stderr.txt";
    stderr_fd_ = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A fatal failure in SetUp keeps the test body from running with an invalid descriptor.
    ASSERT_GE(stderr_fd_, 0);
  }
  void TearDown() override { ::close(stderr_fd_); }

  std::filesystem::path logs() const { return temp_.path() / "logs"; }
  std::unique_ptr<DiagnosticLogger> make_logger() {
    return std::make_unique<DiagnosticLogger>(DiagnosticLogger::Options{
        .logs_folder = logs(), .run_id = "0a1b2c3d", .stderr_fd = stderr_fd_, .clock = fixed_time});
  }
  std::string stderr_text() const { return read_file(stderr_path_); }

  TempFolder temp_;
  std::filesystem::path stderr_path_;
  int stderr_fd_ = -1;
};

TEST_F(LoggerTest, LibraryInfoDroppedWarnWrittenToFileAndStderr) {
  auto logger = make_logger();
  logger->write(LogLevel::Info, "hyper::client", "quiet");
  logger->write(LogLevel::Info, "vestralink_quarn::app", "app info");
  logger->write(LogLevel::Warn, "hyper::client", "loud");
  // Read while the logger is still alive, so a record must have reached the file by the time write
  // returns.
  const std::string file = read_file(logs() / "quarn.log");
  EXPECT_EQ(file.find("quiet"), std::string::npos);
  EXPECT_NE(file.find("\"message\":\"app info\""), std::string::npos);
  EXPECT_NE(file.find("\"message\":\"loud\""), std::string::npos);
  // Only WARN and ERROR reach standard error.
  EXPECT_EQ(stderr_text(),
            "{\"level\":\"WARN\",\"message\":\"loud\",\"run\":\"0a1b2c3d\",\"target\":\"hyper::client\","
            "\"ts\":\"2024-03-05T09:00:00.123Z\"}\n");
}

TEST_F(LoggerTest, PanicTargetAndRedaction) {
  auto logger = make_logger();
  // One record shows two changes at once: the target shrinks to "panic", and the password's value
  // is replaced before either output sees it.
  logger->write(LogLevel::Error, "vestralink_quarn_native::panic", "Absturz in a.cpp:3: password=hunter2");
  logger->write(LogLevel::Error, "vestralink_quarn_native::", "leer");
  const std::string file = read_file(logs() / "quarn.log");
  EXPECT_NE(file.find("\"message\":\"Absturz in a.cpp:3: password=[entfernt]\",\"run\":\"0a1b2c3d\",\"target\":\"panic\""),
            std::string::npos);
  EXPECT_NE(file.find("\"message\":\"leer\",\"run\":\"0a1b2c3d\",\"target\":\"\""), std::string::npos);
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(stderr_text().find("hunter2"), std::string::npos);
}

// A record whose line is exactly `length` bytes.
std::string message_for_line_length(std::size_t length) {
  // The line with an empty message is 92 bytes long here, so a length of 100 leaves 8 letters,
  // none of which needs an escape. The length must not be below that overhead, or the unsigned
  // subtraction wraps. Level, target, run id and time must match those of the later write.
  const std::size_t overhead = format_log_line(LogLevel::Warn, "x", "", "0a1b2c3d", fixed_time()).size();
  return std::string(length - overhead, 'x');
}

TEST_F(LoggerTest, Rotation) {
  struct Case {
    const char* name;
    std::size_t current_size;
    std::size_t line_length;
    bool rotates;
  };
  // The limit is 1,572,864 bytes (1.5 MiB), counted with the new line. 1,572,800 + 100 is 36 bytes
  // beyond it and rotates; 1,572,764 + 100 hits it exactly and is appended. An empty file takes
  // even a 2 MiB line, since rotating would not make more room.
  const std::vector<Case> cases = {
      {"beyond the limit rotates", 1'572'800, 100, true},
      {"exactly the limit appends", 1'572'764, 100, false},
      {"empty file takes an oversized line", 0, 2 * 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so the files of the case before cannot count as
    // rotated ones.
    std::filesystem::remove_all(logs());
    std::filesystem::create_directories(logs());
    { std::ofstream(logs() / "quarn.log", std::ios::binary) << std::string(c.current_size, 'a'); }
    { std::ofstream(logs() / "quarn.1.log", std::ios::binary) << "previous"; }
    { std::ofstream(logs() / "quarn.2.log", std::ios::binary) << "oldest"; }
    // Created after the files are in place: the logger has to take the size of an existing log
    // into account, not start from zero.
    auto logger = make_logger();
    logger->write(LogLevel::Warn, "x", message_for_line_length(c.line_length));
    if (c.rotates) {
      // A rotation moves each file one place on. "previous" replaces "oldest", the full log
      // becomes quarn.1.log, and the new line starts a fresh file.
      EXPECT_EQ(read_file(logs() / "quarn.2.log"), "previous");
      EXPECT_EQ(std::filesystem::file_size(logs() / "quarn.1.log"), c.current_size);
      EXPECT_EQ(std::filesystem::file_size(logs() / "quarn.log"), c.line_length);
    } else {
      EXPECT_EQ(read_file(logs() / "quarn.2.log"), "oldest");
      EXPECT_EQ(read_file(logs() / "quarn.1.log"), "previous");
      EXPECT_EQ(std::filesystem::file_size(logs() / "quarn.log"), c.current_size + c.line_length);
    }
  }
}

TEST_F(LoggerTest, SizeIsTrackedAcrossWritesAndRotationsRepeat) {
  auto logger = make_logger();
  const std::string message = message_for_line_length(600'000);
  for (int i = 0; i < 7; ++i) logger->write(LogLevel::Warn, "x", message);
  // 2 lines fit into one file (1.2 MB), a third would not: 7 lines give 2 + 2 + 2 + 1.
  EXPECT_EQ(std::filesystem::file_size(logs() / "quarn.log"), 600'000U);
  EXPECT_EQ(std::filesystem::file_size(logs() / "quarn.1.log"), 1'200'000U);
  EXPECT_EQ(std::filesystem::file_size(logs() / "quarn.2.log"), 1'200'000U);
  // The third rotation drops the first two lines instead of moving them to a further file.
  EXPECT_FALSE(std::filesystem::exists(logs() / "quarn.3.log"));
}

TEST_F(LoggerTest, RetriesOpenWhenFolderAppears) {
  // A file where the logs folder should be: no log file, but WARN still reaches stderr.
  { std::ofstream(logs()) << "blocker"; }
  auto logger = make_logger();
  logger->write(LogLevel::Warn, "vestralink_quarn::app", "first");
  EXPECT_NE(stderr_text().find("first"), std::string::npos);
  // With the blocker gone, the next write has to create the folder and open the file by itself.
  // The first record is not made up for: it was not kept for later.
  std::filesystem::remove(logs());
  logger->write(LogLevel::Info, "vestralink_quarn::app", "second");
  const std::string file = read_file(logs() / "quarn.log");
  EXPECT_EQ(file.find("first"), std::string::npos);
  EXPECT_NE(file.find("second"), std::string::npos);
}

TEST(DiagnosticLog, FacilityIsOffBeforeStart) {
  // Needs a process without an installed logger. DiagnosticEvents takes its own out again in
  // TearDown, and the crash tests install theirs in a forked child, which leaves this process
  // unchanged.
  EXPECT_FALSE(log_enabled(LogLevel::Error, "vestralink_quarn::app"));
  // Formats nothing and writes nowhere.
  log_record(LogLevel::Error, kTargetApp, "{}", "nothing");
  flush_log();
}

TEST(DiagnosticLog, SignalSafeTimestamp) {
  // The cases are the edges of the calendar arithmetic: the epoch, the leap day 2000-02-29 with a
  // fraction just below a full second, the last second of the year 9999 with 5 ms to be padded to
  // "005", and one second before the epoch.
  for (const core::Timestamp ts : {core::Timestamp{0, 0}, fixed_time(), core::Timestamp{951782400, 999'999'999},
                                   core::Timestamp{253402300799, 5'000'000}, core::Timestamp{-1, 0}}) {
    char out[32];
    const std::size_t n = format_millis_signal_safe(ts, out);
    // The text is taken by the returned length, so no terminating zero is expected in the buffer.
    EXPECT_EQ(std::string(out, n), ts.to_rfc3339_millis());
  }
}

// The change-only records go through the process-wide facility: a test logger is
// installed for them and removed again.
class DiagnosticEvents : public LoggerTest {
 protected:
  void SetUp() override {
    // The base goes first, because make_logger needs the open descriptor and the path in the
    // temporary folder.
    LoggerTest::SetUp();
    logger_ = make_logger();
    detail::install_logger(logger_.get());
  }
  void TearDown() override {
    // The facility holds only a raw pointer, so it must let go before the descriptor is closed and
    // the fixture destroys the logger.
    detail::install_logger(nullptr);
    LoggerTest::TearDown();
  }
  // Turns each log line into "LEVEL message" by cutting between known keys. In
  // {"level":"INFO","message":"Hallo","run":... the level starts at 10 and ends before the quote
  // at 14, and the message starts at 27 and ends where the run key begins, which gives "INFO
  // Hallo". It works only on lines with both keys in the logger's order, and escapes stay as
  // written.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(logs() / "quarn.log"));
    std::string line;
    while (std::getline(lines, line)) {
      const auto level_at = line.find("\"level\":\"") + 9;
      const auto level = line.substr(level_at, line.find('"', level_at) - level_at);
      const auto at = line.find("\"message\":\"") + 11;
      out.push_back(level + " " + line.substr(at, line.find("\",\"run\"") - at));
    }
    return out;
  }
  std::unique_ptr<DiagnosticLogger> logger_;
};

TEST_F(DiagnosticEvents, FailedCommandLevelByKind) {
  // The kind of error decides the level: a refused login is a warning, a silent audio input an
  // error.
  log_error_kind("login", ErrorKind::Unauthorized);
  log_error_kind("start", ErrorKind::AudioInputSilent);
  EXPECT_EQ(messages(), (std::vector<std::string>{"WARN Befehl login fehlgeschlagen: Unauthorized",
                                                  "ERROR Befehl start fehlgeschlagen: AudioInputSilent"}));
}

TEST_F(DiagnosticEvents, BackgroundSyncChangesOnly) {
  DiagnosticMemory memory;
  // A success with no failure before it is not news and writes nothing. After that a record
  // appears only when the outcome changes: first failure, different kind of failure, recovery. Six
  // calls thus give three records.
  memory.log_background_sync_result(std::nullopt);
  memory.log_background_sync_result(std::nullopt);
  memory.log_background_sync_result(ErrorKind::Network);
  memory.log_background_sync_result(ErrorKind::Network);
  memory.log_background_sync_result(ErrorKind::Server);
  memory.log_background_sync_result(std::nullopt);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "WARN Hintergrundabgleich mit dem Server fehlgeschlagen: Network",
                            "WARN Hintergrundabgleich mit dem Server fehlgeschlagen: Server",
                            "INFO Hintergrundabgleich mit dem Server wieder erfolgreich",
                        }));
}

TEST_F(DiagnosticEvents, AudioStatusTextErrorAndDevice) {
  DiagnosticMemory memory;
  StreamGroupStatus status;
  status.status = "starting";
  memory.log_audio_status_changes(status);
  status.status = "capturing";
  memory.log_audio_status_changes(status);
  memory.log_audio_status_changes(status);
  status.error = ErrorKind::AudioDevice;
  // The state text stays the same here, yet two records follow, as the error kind and the device
  // error are tracked apart. The device error has no text yet and is written as "unbekannt".
  status.capture = CaptureStatistics{.device_error = true};
  memory.log_audio_status_changes(status);
  memory.log_audio_status_changes(status);  // same error, same device error: nothing
  // An empty state is written as "keiner". Clearing the errors gives no record of its own, but it
  // allows the same device error to be reported again below.
  status.status = "";
  status.error.reset();
  status.capture->device_error = false;
  memory.log_audio_status_changes(status);
  status.capture->device_error = true;
  status.capture->device_error_text = "USB weg";
  memory.log_audio_status_changes(status);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "INFO Audiozustand: keiner → starting",
                            "INFO Audiozustand: starting → capturing",
                            "ERROR Audiofehler: AudioDevice (Zustand capturing)",
                            "ERROR Audiogerät meldet einen Fehler: unbekannt",
                            "INFO Audiozustand: capturing → keiner",
                            "ERROR Audiogerät meldet einen Fehler: USB weg",
                        }));
}

TEST_F(DiagnosticEvents, GapRecordsAtMostEveryTenSeconds) {
  // The memory reads the time through this variable, so the loop moves the clock by hand and the
  // test needs no waiting.
  auto now = std::chrono::steady_clock::time_point{};
  DiagnosticMemory memory([&] { return now; });
  StreamGroupStatus status;
  status.status = "sending";
  // The gap count grows every second, but records come only at seconds 1, 11 and 21; the next
  // would be due at 31, after the loop. Each carries the running totals, not the increase: at
  // second 11 that is 11 gaps and 11 * 50 = 550 packets.
  for (int second = 1; second <= 25; ++second) {
    now += std::chrono::seconds(1);
    status.gaps = static_cast<std::uint64_t>(second);
    status.generated_packets = static_cast<std::uint64_t>(second) * 50;
    memory.log_audio_status_changes(status);
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "INFO Audiozustand: keiner → sending",
                            "WARN Audiolücken: 1 Lücken, 0 verworfene Frames, 0 Treiberaussetzer, 50 erzeugte Pakete",
                            "WARN Audiolücken: 11 Lücken, 0 verworfene Frames, 0 Treiberaussetzer, 550 erzeugte Pakete",
                            "WARN Audiolücken: 21 Lücken, 0 verworfene Frames, 0 Treiberaussetzer, 1050 erzeugte Pakete",
                        }));
}

// The upload read runs under the logger's file lock: a rotation between the three
// reads would otherwise drop "quarn.1.log" or read it twice.
TEST_F(DiagnosticEvents, UploadReadSeesNoRotationHalfway) {
  const std::string padding(4000, 'x');
  constexpr int kLines = 2500;  // about six rotations
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) logger_->write(LogLevel::Info, kTargetApp, fmt::format("seq {:06} {}", i, padding));
    done = true;
  });
  int reads = 0;
  // The second condition ensures at least one read, even if the writer finishes before the loop
  // begins.
  while (!done || reads == 0) {
    const auto text = read_log_for_upload(logs());
    ASSERT_TRUE(text.has_value());
    ++reads;
    // Starts anew for each read: rotation and the size cut remove old lines, so the first number
    // may be any, and only the steps after it are fixed.
    int previous = -1;
    std::size_t pos = 0;
    while ((pos = text->find("seq ", pos)) != std::string::npos) {
      // The number is always six digits wide, as in "seq 000123". The padding consists of "x", so
      // "seq " occurs once per line.
      const int seq = std::stoi(text->substr(pos + 4, 6));
      if (previous >= 0) {
        // A file lost between two reads would show as a jump forward, a file read twice as a step
        // back.
        ASSERT_EQ(seq, previous + 1) << "after read " << reads;
      }
      previous = seq;
      pos += 4;
    }
  }
  writer.join();
}

TEST(LogUpload, TailStartsAtWholeLine) {
  EXPECT_EQ(keep_log_tail("abc\ndef\n", 100), "abc\ndef\n");
  // The last 6 bytes are "f\nghi\n". They begin inside a line, so the text starts after the first
  // line feed.
  EXPECT_EQ(keep_log_tail("abc\ndef\nghi\n", 6), "ghi\n");
  EXPECT_EQ(keep_log_tail("abcdefgh", 3), "fgh");            // no line feed: from the cut
  EXPECT_EQ(keep_log_tail("aaaa\xC3\xA4zz", 3), "zz");          // cut inside "ä": next boundary
}

TEST(LogUpload, ReadsOldestFirstAndCutsToFourMiB) {
  TempFolder temp;
  // With its line feed each line has 1024 bytes, and 1465 of them pass 1,500,000. The three files
  // hold about 4.5 million bytes against a limit of 4,194,304, so some 306,000 bytes go from the
  // front, all from the oldest file.
  const std::string line(1023, 'x');
  std::string file_text;
  while (file_text.size() < 1'500'000) file_text += line + "\n";
  { std::ofstream(temp.path() / "quarn.2.log", std::ios::binary) << "OLDEST\n" << file_text; }
  { std::ofstream(temp.path() / "quarn.1.log", std::ios::binary) << file_text; }
  { std::ofstream(temp.path() / "quarn.log", std::ios::binary) << file_text << "token=abc\n"; }
  const auto text = read_log_for_upload(temp.path());
  ASSERT_TRUE(text.has_value());
  // Measured on the finished text: the redaction at its end makes it 7 bytes longer, from "abc" to
  // "[entfernt]".
  EXPECT_LE(text->size(), kMaxUploadLogBytes);
  EXPECT_EQ(text->find("OLDEST"), std::string::npos);
  EXPECT_EQ(text->substr(0, 1024), line + "\n");
  EXPECT_TRUE(text->ends_with("token=[entfernt]\n"));
}

TEST(LogUpload, MissingFilesSkippedInvalidUtf8Replaced) {
  TempFolder temp;
  { std::ofstream(temp.path() / "quarn.log", std::ios::binary) << "a\xFF" "b\xE2\x82" "c\xC3\xA4"; }
  const auto text = read_log_for_upload(temp.path());
  ASSERT_TRUE(text.has_value());
  // The lone 0xFF and the cut-off sequence E2 82 each become one replacement character, not one
  // per byte; the complete "ä" stays. The literals are split because "b" and "c" are hex digits
  // and would extend the escape before them.
  EXPECT_EQ(*text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xC3\xA4");
  // A folder that does not exist counts as an empty log, not as a failure.
  const auto empty = read_log_for_upload(temp.path() / "none");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  // A folder in place of a file is a read failure.
  std::filesystem::create_directory(temp.path() / "quarn.1.log");
  // One unreadable entry fails the whole read, although quarn.log beside it could still be read.
  EXPECT_FALSE(read_log_for_upload(temp.path()).has_value());
}

// Names of log files are not trusted to be log files. Each read runs beside the test,
// which waits generously and then opens the FIFO itself to release a read stuck in it.
TEST(LogUpload, RefusesWhatIsNotARegularFile) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& outside)> plant;
    std::errc error;
  };
  // Links are refused as links, without a look at their target, so the dangling one gives the same
  // error and is not skipped as a missing file. The cases are spread over all three file names.
  const std::vector<Case> cases = {
      {"link to a file", "quarn.log",
       [](const auto& file, const auto& outside) {
         { std::ofstream(outside / "elsewhere.txt") << "fremde Zeile\n"; }
         std::filesystem::create_symlink(outside / "elsewhere.txt", file);
       },
       std::errc::too_many_symbolic_link_levels},
      {"link to nowhere", "quarn.1.log",
       [](const auto& file, const auto& outside) { std::filesystem::create_symlink(outside / "missing", file); },
       std::errc::too_many_symbolic_link_levels},
      {"FIFO", "quarn.2.log", [](const auto& file, const auto&) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
       std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder logs;
    TempFolder outside;
    { std::ofstream(logs.path() / "quarn.log", std::ios::app) << "eigene Zeile\n"; }
    const auto planted = logs.path() / c.file;
    // Makes room in the case that replaces quarn.log itself and does nothing in the others, where
    // the regular log stays beside the planted entry.
    std::filesystem::remove(planted);
    c.plant(planted, outside.path());
    auto read = std::async(std::launch::async, [&] { return read_log_for_upload(logs.path()); });
    if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // A waiting reader lets this open succeed, and the close then gives it end of file, so that
      // get() below can return. Without a reader O_NONBLOCK makes the open fail at once instead of
      // blocking the test.
      const int writer = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read was still waiting on " << c.file << " after 60 s";
    }
    const auto text = read.get();
    if (text.has_value()) {
      ADD_FAILURE() << "read instead: " << text->substr(0, 200);
      continue;
    }
    EXPECT_EQ(text.error(), c.error) << text.error().message();
  }
}

// The soft address-space limit of this process, lowered for a scope to what it uses
// now plus `headroom`: an allocation beyond that fails instead of taking the machine's
// memory (a sparse file costs no disk, but read whole it costs its size in memory).
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(std::uint64_t headroom) {
    getrlimit(RLIMIT_AS, &saved_);
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t used_kib = 0;
    while (std::getline(status, line)) {
      // The text after the seven characters of "VmSize:" is blanks, a number and "kB"; stoull
      // skips the blanks and stops after the number.
      if (line.starts_with("VmSize:")) used_kib = std::stoull(line.substr(7));
    }
    rlimit capped = saved_;
    // With 200,000 KiB in use and 512 MiB of headroom the limit is 204,800,000 + 536,870,912 =
    // 741,670,912 bytes. Only the soft limit changes, so the destructor may raise it again without
    // privileges.
    capped.rlim_cur = used_kib * 1024 + headroom;
    // Stays false if the usage could not be read or the limit not set; the destructor then
    // restores nothing.
    active_ = used_kib > 0 && setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressSpaceCap() {
    if (active_) setrlimit(RLIMIT_AS, &saved_);
  }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

TEST(LogUpload, ReadsOnlyTheEndOfAHugeFile) {
  TempFolder logs;
  // 3 GiB is six times the headroom given below, so reading the file whole cannot succeed.
  constexpr std::uint64_t kHuge = 3ULL << 30;
  {
    const auto path = logs.path() / "quarn.1.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string first = "erste Zeile\n";
    const std::string last = "vorletzte Zeile\nletzte Zeile\n";
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHuge)), 0);  // a hole: no disk used
    // Written so that its last byte is the file's last one: the 29 bytes start at 3 GiB - 29, and
    // the size stays as ftruncate set it.
    ASSERT_EQ(::pwrite(fd, last.data(), last.size(), static_cast<off_t>(kHuge - last.size())),
              static_cast<ssize_t>(last.size()));
    ::close(fd);
  }
  { std::ofstream(logs.path() / "quarn.log") << "neu\n"; }
  // Declared outside the block, so that the result outlives the cap and the checks run under the
  // normal limit.
  std::expected<std::string, std::error_code> text;
  {
    AddressSpaceCap cap(512ULL << 20);
    ASSERT_TRUE(cap.active());
    text = read_log_for_upload(logs.path());
  }
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // The last 4 MiB of the big file begin inside its long second line (the hole, then
  // "vorletzte Zeile"); the upload begins after it, with the first whole line, as the
  // cut of the joined text would.
  EXPECT_EQ(*text, "letzte Zeile\nneu\n");
}

}  // namespace
}  // namespace quarn::app
