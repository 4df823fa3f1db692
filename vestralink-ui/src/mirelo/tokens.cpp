/*
 * Does arithmetic on packed colours, channel by channel, and holds the one UI scale that all
 * contexts share.
 */
#include "quarn/ui/mirelo/tokens.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::ui::mirelo {
namespace {

float g_scale = 1.0F;

// Rounds, then limits to a byte: 300 becomes 255.
std::uint32_t channel(float value) {
  return static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

// Alpha is multiplied too: 255 at factor 0.5 becomes 128.
ImU32 scaled(ImU32 colour, float factor) {
  return rgb((channel(static_cast<float>(red_of(colour)) * factor) << 16) |
                 (channel(static_cast<float>(green_of(colour)) * factor) << 8) |
                 channel(static_cast<float>(blue_of(colour)) * factor),
             channel(static_cast<float>(alpha_of(colour)) * factor));
}

// The inputs' alpha is ignored. From 0 to 200 at 0.25 gives 50.
ImU32 mix(ImU32 from, ImU32 to, float t) {
  auto one = [t](std::uint32_t a, std::uint32_t b) {
    return channel(static_cast<float>(b) * t + static_cast<float>(a) * (1.0F - t));
  };
  return rgb((one(red_of(from), red_of(to)) << 16) | (one(green_of(from), green_of(to)) << 8) |
             one(blue_of(from), blue_of(to)));
}

// Rejects NaN, infinity, zero and negatives, since callers divide by scale().
void set_scale(float scale) { g_scale = (std::isfinite(scale) && scale > 0.0F) ? scale : 1.0F; }

float scale() { return g_scale; }

}  // namespace quarn::ui::mirelo
