#include "quarn/ui/mirelo/fonts.hpp"

#include <imgui_freetype.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace quarn::ui::mirelo {
namespace {

constexpr std::size_t kRegularCount = std::size(kRegularSizes);
constexpr std::size_t kMediumCount = std::size(kMediumSizes);

struct Registry {
  std::array<ImFont*, kRegularCount> regular{};
  std::array<ImFont*, kMediumCount> medium{};
  ImFont* mono = nullptr;
};

Registry g_registry;

// Latin with its extensions, Greek and Cyrillic, punctuation (… · – — „ “), arrows and the symbols the
// screens use; the fallbacks contribute the Arabic and Hebrew blocks with their
// presentation forms.
const ImWchar* latin_ranges() {
  static const ImWchar ranges[] = {
      0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
      0x0300, 0x036F,  // combining marks
      0x0370, 0x052F,  // Greek and Cyrillic (glossary terms, channel and language names)
      0x1E00, 0x1EFF,  // Latin Extended Additional
      0x2000, 0x206F,  // General Punctuation
      0x20A0, 0x20CF,  // currency signs
      0x2100, 0x21FF,  // letter-like symbols, arrows
      0x2200, 0x22FF,  // mathematical operators
      0x2500, 0x25FF,  // box drawing, geometric shapes
      0,
  };
  return ranges;
}

const ImWchar* arabic_ranges() {
  static const ImWchar ranges[] = {0x0600, 0x06FF, 0x0750, 0x077F, 0x08A0, 0x08FF, 0xFB50, 0xFDFF, 0xFE70, 0xFEFF, 0};
  return ranges;
}

const ImWchar* hebrew_ranges() {
  static const ImWchar ranges[] = {0x0590, 0x05FF, 0xFB1D, 0xFB4F, 0};
  return ranges;
}

std::uint32_t read_u32(std::span<const unsigned char> d, std::size_t at) {
  return at + 4 <= d.size() ? (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
                                  (std::uint32_t{d[at + 2]} << 8) | d[at + 3]
                            : 0;
}
std::int32_t read_16(std::span<const unsigned char> d, std::size_t at, bool is_signed) {
  if (at + 2 > d.size()) return 0;
  const auto raw = static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
  return is_signed ? static_cast<std::int16_t>(raw) : raw;
}

// The line height of a face in ems (hhea ascender − descender over head's units per
// em), or 0 when the tables are not found. FreeType sizes a face so that this line
// height fills the requested pixels; a face with tall lines (Noto Sans Arabic, for its
// stacked marks) would otherwise draw its letters much smaller than Inter's.
double line_height_in_ems(std::span<const unsigned char> d) {
  const std::int32_t tables = read_16(d, 4, false);
  std::int32_t units_per_em = 0;
  std::int32_t line = 0;
  for (std::int32_t i = 0; i < tables; ++i) {
    const std::size_t record = 12 + static_cast<std::size_t>(i) * 16;
    const std::uint32_t tag = read_u32(d, record);
    const std::size_t offset = read_u32(d, record + 8);
    if (tag == 0x68656164) units_per_em = read_16(d, offset + 18, false);                            // "head"
    if (tag == 0x68686561) line = read_16(d, offset + 4, true) - read_16(d, offset + 6, true);        // "hhea"
  }
  return units_per_em > 0 && line > 0 ? static_cast<double>(line) / units_per_em : 0.0;
}

ImFont* add_face(ImFontAtlas& atlas, std::span<const unsigned char> data, float pixels, const ImWchar* ranges,
                 bool merge) {
  if (data.empty()) return nullptr;
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // borrowed bytes (see FontSources)
  config.MergeMode = merge;
  config.OversampleH = 1;
  config.OversampleV = 1;
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), pixels,
                                    &config, ranges);
}

ImFont* add_family(ImFontAtlas& atlas, std::span<const unsigned char> primary, const FontSources& sources,
                   float pixels) {
  ImFont* font = add_face(atlas, primary, pixels, latin_ranges(), false);
  if (font == nullptr) return nullptr;
  // The fallbacks get the primary face's em size, so their letters match its letters.
  const double primary_line = line_height_in_ems(primary);
  const auto matched = [&](std::span<const unsigned char> face) {
    const double line = line_height_in_ems(face);
    return primary_line > 0.0 && line > 0.0 ? static_cast<float>(pixels * line / primary_line) : pixels;
  };
  add_face(atlas, sources.arabic, matched(sources.arabic), arabic_ranges(), true);
  add_face(atlas, sources.hebrew, matched(sources.hebrew), hebrew_ranges(), true);
  return font;
}

template <std::size_t N>
ImFont* nearest(const std::array<ImFont*, N>& faces, const float (&sizes)[N], float size) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < N; ++i) {
    if (std::fabs(sizes[i] - size) < std::fabs(sizes[best] - size)) best = i;
  }
  return faces[best];
}

}  // namespace

bool build_kit_fonts(ImFontAtlas& atlas, const FontSources& sources, float scale) {
  atlas.Clear();
  g_registry = Registry{};
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = 0;
  bool ok = true;
  // The body face first: the atlas's first font is ImGui's default.
  constexpr std::size_t kBodyIndex = 3;
  static_assert(kRegularSizes[kBodyIndex] == 14.0F);
  g_registry.regular[kBodyIndex] = add_family(atlas, sources.inter_regular, sources, kRegularSizes[kBodyIndex] * scale);
  for (std::size_t i = 0; i < kRegularCount; ++i) {
    if (i == kBodyIndex) continue;
    g_registry.regular[i] = add_family(atlas, sources.inter_regular, sources, kRegularSizes[i] * scale);
  }
  for (std::size_t i = 0; i < kMediumCount; ++i) {
    // Without the medium file the regular face stands in.
    std::span<const unsigned char> medium = sources.inter_medium.empty() ? sources.inter_regular : sources.inter_medium;
    g_registry.medium[i] = add_family(atlas, medium, sources, kMediumSizes[i] * scale);
  }
  g_registry.mono = add_family(atlas, sources.mono, sources, kMonoSize * scale);
  for (ImFont* font : g_registry.regular) ok = ok && font != nullptr;
  for (ImFont* font : g_registry.medium) ok = ok && font != nullptr;
  ok = ok && g_registry.mono != nullptr && atlas.Build();
  if (!ok) g_registry = Registry{};
  return ok;
}

ImFont* kit_font(float size, FontWeight weight) {
  ImFont* font = weight == FontWeight::Medium ? nearest(g_registry.medium, kMediumSizes, size)
                                              : nearest(g_registry.regular, kRegularSizes, size);
  return font != nullptr ? font : ImGui::GetFont();
}

ImFont* mono_font() { return g_registry.mono != nullptr ? g_registry.mono : ImGui::GetFont(); }

FontScope::FontScope(float size, FontWeight weight) { ImGui::PushFont(kit_font(size, weight)); }
FontScope::FontScope(ImFont* font) { ImGui::PushFont(font != nullptr ? font : ImGui::GetFont()); }
FontScope::~FontScope() { ImGui::PopFont(); }

}  // namespace quarn::ui::mirelo
