#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

inline constexpr float kDefaultWidth = 1480.0F;
inline constexpr float kDefaultHeight = 920.0F;

// What the entry takes from the command line.
struct StartOptions {
  float width = kDefaultWidth;
  float height = kDefaultHeight;
  std::optional<std::string> screenshot;
  bool demo = false;
};

// The argument after the first argument equal to `name` (whole, byte for byte; the
// program path is searched too), or none when `name` does not occur or is the last
// argument. Later occurrences are never looked at.
std::optional<std::string> option_value(std::span<const std::string> args, std::string_view name);

// Decimal floating-point text (optional sign, digits, fraction, exponent, or "inf",
// "infinity", "nan" in any letter case) as a 32-bit float; none when it does not
// parse. No range check: values beyond float range become infinite or zero.
std::optional<float> parse_float_option(std::string_view text);

// The window size option `name`: its value when it parses as a finite positive number,
// else (absent, unparsable, nan, infinite, zero or negative) `fallback`.
float window_extent_option(std::span<const std::string> args, std::string_view name, float fallback);

// width, height, screenshot and demo from the whole argument list (program path first).
StartOptions read_start_options(std::span<const std::string> args);

// The process arguments as texts.
std::vector<std::string> collect_arguments(int argc, char** argv);

}  // namespace quarn::app
