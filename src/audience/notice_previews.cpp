// The design-preview pages of the notice dialog: the sample broadcast without a notice,
// and with a notice published just now that ends in ten minutes.

#include <chrono>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/audience/audience_notice_dialog.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

namespace {

constexpr std::int64_t kSampleNoticeLeft = 10 * 60;

}  // namespace

void preview_listener_notice(ControlRoomApp& app, bool with_current) {
  if (!app.preview) return;
  RuntimeSnapshot& preview = *app.preview;
  if (with_current && preview.broadcast) {
    const core::Timestamp now = core::Timestamp::now();
    preview.broadcast->listener_notice =
        protocol::EventNotice{Uuid::new_v4(),
                              {"Nach dem Gottesdienst laden wir zum gemeinsamen Essen ein.", {}},
                              now,
                              core::Timestamp{now.seconds + kSampleNoticeLeft, now.nanos},
                              preview.account ? std::optional<Uuid>(preview.account->id) : std::nullopt,
                              std::nullopt};
  }
  open_audience_notice(app);
}

}  // namespace quarn::app
