#pragma once

// The component gallery of the design preview: every domain widget on one page with
// sample data, so it can be looked at and operated without a server, an event or
// audio. Nothing on the page sends a command or touches a file; an interaction only
// changes the gallery's own state or its status line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/event_config/event_config.hpp"
#include "quarn/ui/archive/archive_list.hpp"
#include "quarn/ui/glossary/glossary_editor.hpp"
#include "quarn/ui/glossary/glossary_limit_editor.hpp"
#include "quarn/ui/information/information_editor.hpp"
#include "quarn/ui/information/media_editor.hpp"
#include "quarn/ui/mirelo/gallery.hpp"
#include "quarn/ui/team/team_view.hpp"

namespace quarn::ui {

struct ComponentGallery {
  std::optional<std::size_t> chart_selection;
  GlossaryEditor glossary_editor;
  std::string event_name;
  std::string notice_text;
  std::string status_line;
  mirelo::KitGalleryState kit_state;
  std::string navigation_selection;
  ArchiveList archive_filter;
  TeamView team_filter;
  event_config::EventConfig sample_config;
  std::optional<GlossaryLimitEditor> limit_editor;
  InformationEditor information_editor;
  MediaEditor media_editor;
  std::uint32_t demo_tab = 0;
  double playback_position = 42.0;
  std::uint32_t caption_state = 0;
  float gain_factor = 1.0F;
  float content_width = 680.0F;  // points
  std::int32_t time_offset_ms = 0;
  bool archive_release = false;
  bool downloads_allowed = false;
  bool confirm_open = false;
  bool playback_playing = false;
  bool one_time_code_open = false;
  std::uint8_t preroll_seconds = 3;
};

inline constexpr float kGalleryWidth = 680.0F;
inline constexpr float kGalleryNarrowWidth = 280.0F;
// The limit the gallery's glossary editors work with.
inline constexpr std::uint64_t kGalleryContextLimit = kDefaultGlossaryLimit;
// The file the glossary import gets in place of a file dialog: "Friede", a tab, "Мир".
inline constexpr std::string_view kGallerySampleFileName = "Begriffe-Beispiel.tsv";
inline constexpr std::string_view kGallerySampleFileText = "Friede\tМир";

// A gallery with the sample values every run starts from.
ComponentGallery sample_gallery_state();

// The whole page for one frame in the current window: its dialogs, heading, subtitle
// and the scrolling sections.
void component_gallery_page(ComponentGallery& gallery);

// The scrolling content: the sections in their fixed order and the status line.
void showcase_body(ComponentGallery& gallery);

// One row of frameless tabs; a click sets `selected` to the tab's value. The selected
// tab is underlined.
void gallery_tab_strip(std::string_view id_salt, std::span<const std::pair<std::uint32_t, std::string_view>> tabs,
                       std::uint32_t& selected);

// A compact drag field over a float: `step` per dragged point, `suffix` after the
// number, at most `width` points wide.
void number_step(float& value, std::string_view name, float minimum, float maximum, float step,
                 std::string_view suffix, float width);

}  // namespace quarn::ui
