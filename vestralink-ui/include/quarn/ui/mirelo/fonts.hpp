#pragma once

// The kit's font registry. ImGui 1.86 rasterises a font once per size, so every size
// and weight the kit draws is baked into the atlas up front; widgets then ask for the
// interface font at a size and weight and get the baked face (the nearest size when a
// size was not baked).
//
// Medium weight: the interface font Inter is a variable font upstream, but ImGui 1.86's
// FreeType builder opens every face at its default instance and offers no way to set a
// variation axis. Debian's fonts-inter ships the static instances instead; its
// Inter-Medium.otf is the "wght" 500 instance, so medium text uses that file.

#include <imgui.h>

#include <cstdint>
#include <span>

namespace quarn::ui::mirelo {

enum class FontWeight : std::uint8_t { Regular, Medium };

// The font files' bytes. They are borrowed: the atlas reads them when it is built and
// its fonts keep pointing into them, so they must outlive the atlas.
struct FontSources {
  std::span<const unsigned char> inter_regular;
  std::span<const unsigned char> inter_medium;
  std::span<const unsigned char> arabic;  // merged into every proportional face
  std::span<const unsigned char> hebrew;  // merged into every proportional face
  std::span<const unsigned char> mono;
};

// The sizes baked per weight (points, before the scale).
inline constexpr float kRegularSizes[] = {11.0F, 12.0F, 13.0F, 14.0F, 16.0F, 20.0F, 23.0F, 24.0F};
inline constexpr float kMediumSizes[] = {12.0F, 13.0F, 14.0F, 16.0F};
inline constexpr float kMonoSize = 13.0F;

// Clears the atlas, adds every kit face at `scale` (pixels per point), selects the
// FreeType builder and builds the atlas. The 14-point regular face becomes the
// default font (first in the atlas). Returns false when a font could not be loaded.
bool build_kit_fonts(ImFontAtlas& atlas, const FontSources& sources, float scale);

// The baked face for `size` points (the nearest baked size of that weight).
// Before build_kit_fonts it answers ImGui's current font.
ImFont* kit_font(float size, FontWeight weight = FontWeight::Regular);
ImFont* mono_font();

// Pushes the face for a scope.
class FontScope {
 public:
  explicit FontScope(float size, FontWeight weight = FontWeight::Regular);
  explicit FontScope(ImFont* font);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
};

}  // namespace quarn::ui::mirelo
