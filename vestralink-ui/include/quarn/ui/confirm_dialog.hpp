#pragma once

#include <string_view>

namespace quarn::ui {

// One question whether to discard, save or remove something. The texts are borrowed.
struct ConfirmSpec {
  std::string_view id;  // kebab-case identity of the pop-up, e.g. "shared-glossary-remove"
  std::string_view title;
  std::string_view body;
  std::string_view cancel_label;
  std::string_view confirm_label;
  bool confirm_enabled = true;
};

struct ConfirmResult {
  bool confirmed = false;
  bool cancelled = false;
};

inline constexpr float kConfirmDialogWidth = 500.0F;

// Draws the confirmation for this frame (the caller calls it every frame while the
// question is open). Cancel is the green primary button and gets the keyboard focus in
// the first frame of each appearance; confirm is the dark secondary button.
ConfirmResult confirm_dialog(const ConfirmSpec& spec);

}  // namespace quarn::ui
