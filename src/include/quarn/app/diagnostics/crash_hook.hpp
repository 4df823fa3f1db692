#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "quarn/core/time.hpp"

namespace quarn::app {

class DiagnosticLogger;

// The crash record: ERROR "Absturz in {location}: {payload}" with the target
// "vestralink_quarn_native::panic", then a flush. Used by panic() and the terminate
// handler; the fatal-signal handler writes a line prepared in advance instead.
void log_panic(std::string_view location, std::string_view payload);

// Puts the crash hook in front of the hooks installed now: std::set_terminate (an
// uncaught exception: location "std::terminate", payload its what() text) and the
// fatal signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL (location the signal's
// name). Each records the crash once and then hands over to the previous hook.
void install_crash_hook(DiagnosticLogger& logger);

// Ends the process on a broken invariant: records "Absturz in file:line: message"
// and aborts.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// "YYYY-MM-DDThh:mm:ss.mmmZ" into `out` (24 bytes) without allocation or locks, for
// the signal handler. Returns the number of bytes written.
std::size_t format_millis_signal_safe(core::Timestamp ts, char* out);

}  // namespace quarn::app
