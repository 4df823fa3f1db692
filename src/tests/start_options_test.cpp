/*
 * Checks how command-line arguments become start options, at three levels. A table drives
 * read_start_options with whole argument lists, option_value is tested for the lookup of one
 * option, and parse_float_option for the number grammar. The number parser accepts infinities and
 * NaN as values, while read_start_options replaces them, like zero and negative sizes, with the
 * defaults of 1480 by 920.
 */
#include "quarn/app/app/start_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarn::app {
namespace {

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;  // without the program path
  float width;
  float height;
  std::optional<std::string> screenshot;
  bool demo;
};

TEST(StartOptions, CommandLineTable) {
  // An option's value is simply the next argument, whatever it looks like. In "--width --height
  // --height 800" the width's text is "--height", which does not parse, so 1480 stays; the first
  // "--height" is followed by the second one, so the height stays 920 and the 800 is not used.
  const std::vector<OptionsCase> cases = {
      {"no arguments", {}, 1480.0F, 920.0F, std::nullopt, false},
      {"both sizes", {"--width", "1600.5", "--height", "900"}, 1600.5F, 900.0F, std::nullopt, false},
      {"unparsable width", {"--width", "abc"}, 1480.0F, 920.0F, std::nullopt, false},
      {"width last", {"--width"}, 1480.0F, 920.0F, std::nullopt, false},
      {"joined form", {"--width=1600"}, 1480.0F, 920.0F, std::nullopt, false},
      {"first occurrence", {"--width", "1200", "--width", "1300"}, 1200.0F, 920.0F, std::nullopt, false},
      {"first is last counts absent", {"--height", "700", "--height"}, 1480.0F, 700.0F, std::nullopt, false},
      {"screenshot takes --demo", {"--screenshot", "--demo"}, 1480.0F, 920.0F, "--demo", true},
      {"empty screenshot", {"--screenshot", ""}, 1480.0F, 920.0F, "", false},
      {"value may look like an option", {"--width", "--height", "--height", "800"}, 1480.0F, 920.0F, std::nullopt,
       false},
      {"case sensitive", {"--Width", "1600", "--DEMO"}, 1480.0F, 920.0F, std::nullopt, false},
      {"demo anywhere", {"--width", "1500", "--demo"}, 1500.0F, 920.0F, std::nullopt, true},
      {"width with exponent", {"--width", "1.6e3"}, 1600.0F, 920.0F, std::nullopt, false},
      {"negative takes the default", {"--width", "-5"}, 1480.0F, 920.0F, std::nullopt, false},
      {"zero takes the default", {"--width", "0", "--height", "-0"}, 1480.0F, 920.0F, std::nullopt, false},
      {"nan takes the default", {"--width", "nan", "--height", "-NaN"}, 1480.0F, 920.0F, std::nullopt, false},
      {"infinite takes the default", {"--width", "inf", "--height", "1e50"}, 1480.0F, 920.0F, std::nullopt, false},
      {"small positive kept for the shell to clamp", {"--height", "1e-3"}, 1480.0F, 0.001F, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"/usr/bin/quarn"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const StartOptions options = read_start_options(args);
    // The comparison is exact, so "1e-3" has to parse to the same float as the literal 0.001F.
    EXPECT_EQ(options.width, c.width);
    EXPECT_EQ(options.height, c.height);
    // An empty string is a given value and differs from nullopt, which stands for an absent
    // option.
    EXPECT_EQ(options.screenshot, c.screenshot);
    EXPECT_EQ(options.demo, c.demo);
  }
}

TEST(StartOptions, ProgramPathIsSearchedToo) {
  // The value sits at index 1 here, so the search has to start at index 0 to find "--width".
  const std::vector<std::string> args = {"--width", "1234"};
  EXPECT_EQ(read_start_options(args).width, 1234.0F);
}

TEST(StartOptions, OptionValue) {
  const std::vector<std::string> args = {"quarn", "--page", "mirelo", "--scroll", "x", "--page", "other", "--column"};
  EXPECT_EQ(option_value(args, "--page"), "mirelo");
  EXPECT_EQ(option_value(args, "--scroll"), "x");
  // An option in last place has no next argument and counts as having no value.
  EXPECT_EQ(option_value(args, "--column"), std::nullopt);
  EXPECT_EQ(option_value(args, "--missing"), std::nullopt);
}

TEST(StartOptions, ParseFloatGrammar) {
  struct Case {
    const char* text;
    std::optional<float> expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Overflow is no parse failure: "1e50" gives infinity, whereas surrounding spaces and leftover
  // characters reject the whole text.
  const std::vector<Case> cases = {
      {"0", 0.0F},        {"1480", 1480.0F},   {"+12.5", 12.5F},  {"-0.25", -0.25F}, {"1.", 1.0F},
      {".5", 0.5F},       {"1e3", 1000.0F},    {"1E-2", 0.01F},   {"2.5e+1", 25.0F}, {"inf", inf},
      {"-Infinity", -inf}, {"INF", inf},       {"1e50", inf},     {"", std::nullopt}, {".", std::nullopt},
      {"e5", std::nullopt}, {"1e", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"abc", std::nullopt}, {"nan(1)", std::nullopt},
      {"infinit", std::nullopt}, {"++1", std::nullopt}, {"1.2.3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_float_option(c.text), c.expected);
  }
  // NaN compares unequal to itself, so these texts cannot go into the table above and need isnan.
  for (const char* nan_text : {"nan", "NaN", "-nan", "+NAN"}) {
    SCOPED_TRACE(nan_text);
    const auto value = parse_float_option(nan_text);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
  }
}

}  // namespace
}  // namespace quarn::app
