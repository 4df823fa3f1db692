#pragma once

#include <string_view>

namespace quarn::ui {

// The accessible name of the header's close button.
inline constexpr std::string_view kPopupCloseName = "Pop-up schließen";

// The first row of a dialog: the title (20 px, wrapping within the width less 44) and,
// top right, the close button "×" that closes the pop-up it sits in.
void popup_header(std::string_view title);

}  // namespace quarn::ui
