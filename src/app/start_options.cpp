#include "quarn/app/app/start_options.hpp"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quarn::app {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The grammar alone: strtof would also take leading white space, hexadecimal forms,
// "nan(...)" and a trailing rest, none of which count here.
bool is_decimal_float(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::string_view rest = text.substr(i);
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
      equals_ignoring_case(rest, "nan")) {
    return true;
  }
  std::size_t int_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

float window_extent_option(std::span<const std::string> args, std::string_view name, float fallback) {
  const auto text = option_value(args, name);
  if (!text) return fallback;
  const auto value = parse_float_option(*text);
  // A size that is not a finite positive number (nan, inf, 0, negative) would only be
  // clamped to some edge by the window shell: the default is what the operator gets.
  if (!value || !std::isfinite(*value) || *value <= 0.0F) return fallback;
  return *value;
}

std::optional<std::string> option_value(std::span<const std::string> args, std::string_view name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

std::optional<float> parse_float_option(std::string_view text) {
  if (!is_decimal_float(text)) return std::nullopt;
  // The C locale, whatever the process locale says about the decimal point.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string copy(text);
  char* end = nullptr;
  const float value = strtof_l(copy.c_str(), &end, c_locale);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

StartOptions read_start_options(std::span<const std::string> args) {
  StartOptions options;
  options.width = window_extent_option(args, "--width", kDefaultWidth);
  options.height = window_extent_option(args, "--height", kDefaultHeight);
  options.screenshot = option_value(args, "--screenshot");
  options.demo = std::find(args.begin(), args.end(), "--demo") != args.end();
  return options;
}

std::vector<std::string> collect_arguments(int argc, char** argv) {
  // Linux hands arguments over as bytes; they are kept as they are (no conversion
  // and no refusal), since every use compares them byte for byte or passes a path on.
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(std::max(argc, 0)));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

}  // namespace quarn::app
