#pragma once

// Small drawing pieces the glossary page and pop-ups share. Texts that come from the
// server or a file are drawn as text only, never used as ImGui ids or formats.

#include <imgui.h>

#include <string_view>

namespace quarn::app::glossary_widgets {

inline constexpr float kNoteSize = 11.0F;

// A label of `size` points, recorded for the accessibility records.
void text(std::string_view line, float size, ImU32 colour);
void note(std::string_view line);     // 11 pt, muted grey
void warning(std::string_view line);  // amber
void heading(std::string_view line, float size);

// A plain button drawn by the kit; false while disabled.
bool button(std::string_view label, bool enabled);

// A selectable line whose text may come from outside: the text is drawn, the ImGui id
// is the caller's id scope. True when clicked while enabled.
bool text_selectable(std::string_view text, bool selected, bool enabled, float height = 0.0F);

}  // namespace quarn::app::glossary_widgets
