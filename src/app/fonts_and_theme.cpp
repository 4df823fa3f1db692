#include "quarn/app/app/fonts_and_theme.hpp"

#include <imgui.h>

#include <span>

#include "embedded_fonts.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/theme.hpp"

namespace quarn::app {

namespace {

namespace mirelo = ui::mirelo;

TextFonts g_fonts;

std::span<const unsigned char> bytes(const unsigned char* data, std::size_t size) { return {data, size}; }

// The fonts built into the program, for the kit's font registry.
const mirelo::FontSources& embedded_sources() {
  static const mirelo::FontSources sources{
      bytes(fonts::inter, fonts::inter_size),
      bytes(fonts::inter_medium, fonts::inter_medium_size),
      bytes(fonts::noto_arabic, fonts::noto_arabic_size),
      bytes(fonts::noto_hebrew, fonts::noto_hebrew_size),
      bytes(fonts::dejavu_mono, fonts::dejavu_mono_size),
  };
  return sources;
}

void install(ImGuiContext* context, float scale) {
  // The same fonts, theme and scale helper as the headless test harness, so that the
  // window draws what the tests measured.
  mirelo::install_kit(context, embedded_sources(), scale);
  g_fonts.small = mirelo::kit_font(kSmallTextSize);
  g_fonts.body = mirelo::kit_font(kBodyTextSize);
  g_fonts.button = mirelo::kit_font(kButtonTextSize);
  g_fonts.heading = mirelo::kit_font(kHeadingTextSize);
  g_fonts.monospace = mirelo::mono_font();
}

}  // namespace

ImGuiStyle dark_style() { return mirelo::kit_style(); }

void apply_fonts_and_theme(ImGuiContext* context) { install(context, 1.0F); }

void set_zoom_factor(ImGuiContext* context, float zoom, float display_scale) {
  install(context, zoom * (display_scale > 0.0F ? display_scale : 1.0F));
}

const TextFonts& text_fonts() { return g_fonts; }

}  // namespace quarn::app
