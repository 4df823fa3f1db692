#include "quarn/app/diagnostics/crash_hook.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "quarn/app/diagnostics/diagnostic_log.hpp"

namespace quarn::app {

namespace {

struct FatalSignal {
  int number;
  const char* name;
  const char* description;
};

constexpr std::array<FatalSignal, 5> kFatalSignals = {{
    {SIGSEGV, "SIGSEGV", "segmentation fault"},
    {SIGABRT, "SIGABRT", "abort"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "floating-point exception"},
    {SIGILL, "SIGILL", "illegal instruction"},
}};

// Everything the signal handler touches is made before the first signal can arrive:
// the line up to the time stamp and the rest after it, per signal.
struct PreparedLine {
  std::string head;  // {"level":"ERROR","message":"...","run":"...","target":"panic","ts":"
  std::string tail;  // "}\n
};

std::array<PreparedLine, kFatalSignals.size()> g_prepared;
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};
std::terminate_handler g_previous_terminate = nullptr;
DiagnosticLogger* g_crash_logger = nullptr;
// One crash record per process: an abort after a recorded crash does not add another.
std::atomic<bool> g_crash_recorded{false};

void write_signal_safe(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_fatal_signal(int number, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  std::size_t index = 0;
  while (index < kFatalSignals.size() && kFatalSignals[index].number != number) ++index;
  if (index < kFatalSignals.size() && g_crash_logger != nullptr && !g_crash_recorded.exchange(true)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char ts[32];
    const std::size_t ts_size =
        format_millis_signal_safe({static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)}, ts);
    const PreparedLine& line = g_prepared[index];
    const int targets[2] = {g_crash_logger->stderr_fd(), g_crash_logger->crash_fd()};
    for (int fd : targets) {
      if (fd < 0) continue;
      // Three writes into an O_APPEND file can interleave with another thread's line;
      // the process is going down, and a readable record matters more than that risk.
      write_signal_safe(fd, line.head.data(), line.head.size());
      write_signal_safe(fd, ts, ts_size);
      write_signal_safe(fd, line.tail.data(), line.tail.size());
    }
  }
  // Hand over to the previous hook. A fault comes back when the instruction runs
  // again; a signal that was sent is raised again.
  if (index < kFatalSignals.size()) sigaction(number, &g_previous_actions[index], nullptr);
  if (info == nullptr || info->si_code <= 0) raise(number);
  errno = saved_errno;
}

void on_terminate() {
  std::string payload;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      payload = e.what();
    } catch (...) {
    }
  }
  log_panic("std::terminate", payload);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::size_t format_millis_signal_safe(core::Timestamp ts, char* out) {
  // Days to civil date (Howard Hinnant's algorithm), all in integers.
  std::int64_t days = ts.seconds / 86400;
  std::int64_t in_day = ts.seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    days -= 1;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const auto put = [&](std::size_t& pos, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[pos + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    pos += static_cast<std::size_t>(width);
  };
  std::size_t pos = 0;
  put(pos, year < 0 ? 0 : year % 10000, 4);
  out[pos++] = '-';
  put(pos, month, 2);
  out[pos++] = '-';
  put(pos, day, 2);
  out[pos++] = 'T';
  put(pos, in_day / 3600, 2);
  out[pos++] = ':';
  put(pos, in_day / 60 % 60, 2);
  out[pos++] = ':';
  put(pos, in_day % 60, 2);
  out[pos++] = '.';
  put(pos, ts.nanos / 1'000'000, 3);
  out[pos++] = 'Z';
  return pos;
}

void log_panic(std::string_view location, std::string_view payload) {
  if (g_crash_recorded.exchange(true)) return;
  log_record(LogLevel::Error, kTargetPanic, "Absturz in {}: {}", location, payload);
  flush_log();
}

void panic(std::string_view message, std::source_location where) {
  log_panic(fmt::format("{}:{}", where.file_name(), where.line()), message);
  std::abort();
}

void install_crash_hook(DiagnosticLogger& logger) {
  g_crash_logger = &logger;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    // The same line builder as every record, with a marker where the time goes.
    const std::string message = fmt::format("Absturz in {}: {}", kFatalSignals[i].name, kFatalSignals[i].description);
    const std::string line = format_log_line(LogLevel::Error, file_target(kTargetPanic), message, logger.run_id(), {});
    const std::string stamp = core::Timestamp{}.to_rfc3339_millis();
    const std::size_t at = line.rfind(stamp);
    g_prepared[i].head = line.substr(0, at);
    g_prepared[i].tail = line.substr(at + stamp.size());
  }

  // A small stack of its own for the handler, so that a stack overflow is recorded too.
  static std::vector<char> alternate_stack(64 * 1024);
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  sigaltstack(&stack, nullptr);

  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[i].number, &action, &g_previous_actions[i]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace quarn::app
