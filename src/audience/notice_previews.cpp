// The design-preview pages of the notice dialog: the sample broadcast without a notice,
// and with a published notice that ends in a quarter of an hour and two templates.

#include <chrono>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/audience/audience_notice_dialog.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

namespace {

constexpr std::int64_t kSampleNoticeAge = 5 * 60;
constexpr std::int64_t kSampleNoticeLeft = 15 * 60;

}  // namespace

void preview_listener_notice(ControlRoomApp& app, bool with_current) {
  if (!app.preview) return;
  RuntimeSnapshot& preview = *app.preview;
  if (with_current && preview.broadcast) {
    const core::Timestamp now = core::Timestamp::now();
    preview.broadcast->listener_notice = protocol::EventNotice{
        sample_id(90),
        {"Nach dem Gottesdienst gibt es Kaffee im Gemeindesaal.", {{"en", "Coffee is served in the hall."}}},
        core::Timestamp{now.seconds - kSampleNoticeAge, 0},
        core::Timestamp{now.seconds + kSampleNoticeLeft, 0},
        preview.account ? std::optional<Uuid>(preview.account->id) : std::nullopt,
        std::nullopt};
    preview.broadcast->config.notice_templates = {
        {"Kollekte", {"Die heutige Kollekte ist für die Jugendarbeit bestimmt.", {}}},
        {"Kaffee", {"Nach dem Gottesdienst gibt es Kaffee im Gemeindesaal.", {}}}};
  }
  open_audience_notice(app);
}

}  // namespace quarn::app
