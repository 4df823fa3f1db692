#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::app {

struct ControlRoomApp;

// The design-preview pages that exist so far, by exact (case-sensitive) name.
std::span<const std::string_view> preview_page_names();

// Runs the page of that name once; an unknown name does nothing. `scroll` and `column`
// are the gallery pages' options. True when a page ran.
bool open_preview_page(ControlRoomApp& app, std::string_view page, const std::optional<std::string>& scroll,
                       const std::optional<std::string>& column);

// Building blocks of the pages.
void preview_inputs(ControlRoomApp& app);
void preview_sending(ControlRoomApp& app);
void preview_login(ControlRoomApp& app, bool setup);
// The sign-in card after a refused sign-in: its message line over the button.
void preview_login_refused(ControlRoomApp& app);
void preview_statistics_ai(ControlRoomApp& app);
void preview_statistics_charts(ControlRoomApp& app);
void preview_update_offer(ControlRoomApp& app, bool confirm);
void preview_update_auto(ControlRoomApp& app);
void preview_connection_test(ControlRoomApp& app, bool running);
void preview_connection_test_low(ControlRoomApp& app);

}  // namespace quarn::app
