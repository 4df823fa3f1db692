#pragma once

// Small pieces of the monitor controls and a channel's output section: the listen
// button, the output switch and the level slider. They draw and report; the callers
// decide what a click or a new value does.

#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

// A label of the monitor screens that also goes into the accessibility records, so the
// status it tells can be read out (and found by tests).
void monitor_label(std::string_view text, float size, ImU32 colour);
// An 11-point note in the muted colour, recorded like monitor_label.
void monitor_note(std::string_view text);
// Vertical space of `points`.
void monitor_space(float points);

// "■  Stopp" while listening, "Zurücksetzen" when a reset is offered, else "▶  Anhören".
std::string_view listen_button_text(bool listening, bool reset_offered);

// The full-width button; true on a click while enabled.
bool listen_button(bool enabled, bool listening, bool reset_offered);

// "Audio auf diesem Ausgang ausgeben", bound to the flag; true when it flipped.
bool output_enable_checkbox(bool enabled, bool& flag);

// What a dB slider did this frame. A drag changes `value` in every frame it moves, but
// is reported as committed only once, when the slider is let go after a change, so a
// drag becomes one command instead of one per frame.
struct SliderOutcome {
  bool held = false;       // the slider is being dragged or edited
  bool committed = false;  // it was let go after a change
};

// An integer slider from −60 to +6 with the unit " dB".
SliderOutcome db_slider(std::string_view id, std::string_view name, std::int16_t& value, bool enabled);

// The caption "Ausgangspegel" and the output level slider, enabled while the runtime
// is not busy.
SliderOutcome output_level_section(const RuntimeSnapshot& snapshot, std::string_view id, std::int16_t& level);

}  // namespace quarn::app
