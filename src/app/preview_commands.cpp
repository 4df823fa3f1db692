// The design preview's answers: every command is applied to the preview snapshot on the
// spot, so each screen can be clicked through without a server or sound devices.
// Commands with a dialog waiting on a result marker get an outcome (refusals are
// simulated there); everything that would touch audio or the server is only
// acknowledged with the preview notice.
//
// One `answer` per variant that the preview does something with; each returns whether
// the preview notice is due.

#include <concepts>
#include <string>
#include <string_view>
#include <variant>

#include "quarn/app/app/command_dispatch.hpp"
#include "quarn/app/archive/archive_preview.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/audience/audience_notice_draft.hpp"
#include "quarn/app/encoder/encoder_access_dialog.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/app/statistics/preview.hpp"

namespace quarn::app {

namespace {

constexpr std::string_view kPreviewChannelNotAdded =
    "Gestaltungsvorschau · Der Kanal wird nicht am Server hinzugefügt.";

ResultMarker marker(const Uuid& request_id, bool succeeded) {
  return succeeded ? ResultMarker::succeeded(request_id) : ResultMarker::failed(request_id);
}

// Audio, broadcast, selection, session and administration commands: nothing happens
// but the notice. Named one by one, so that a new command gets its own answer instead
// of falling in here unseen.
template <class Payload>
concept NoticeOnly =
    std::same_as<Payload, command::Login> || std::same_as<Payload, command::Restore> ||
    std::same_as<Payload, command::Select> || std::same_as<Payload, command::Preview> ||
    std::same_as<Payload, command::RefreshDevices> || std::same_as<Payload, command::StopPreview> ||
    std::same_as<Payload, command::Gain> || std::same_as<Payload, command::ForgetInput> ||
    std::same_as<Payload, command::Start> || std::same_as<Payload, command::StartWithInputs> ||
    std::same_as<Payload, command::StartAfterConnection> || std::same_as<Payload, command::Stop> ||
    std::same_as<Payload, command::Monitor> || std::same_as<Payload, command::Route> ||
    std::same_as<Payload, command::ParticipantLink> || std::same_as<Payload, command::Logout> ||
    std::same_as<Payload, command::Shutdown> || std::same_as<Payload, command::Pipeline> ||
    std::same_as<Payload, command::Admin> || std::same_as<Payload, command::Duplicate> ||
    std::same_as<Payload, command::DiagnosticUpload>;

template <NoticeOnly Payload>
bool answer(RuntimeSnapshot& /*preview*/, const Payload& /*payload*/) {
  return true;
}

// Adding a channel to the running broadcast is a server action the preview refuses;
// loading the dialog's data succeeds with the catalogues the preview already has.
bool answer(RuntimeSnapshot& preview, const command::LiveTranslation& payload) {
  if (payload.channel) {
    preview.live_translation_result = ResultMarker::failed(payload.request_id);
    preview.error_text = std::string(kPreviewChannelNotAdded);
    return false;
  }
  const bool supported = !preview.live_translation || preview.live_translation->live_translation_supported;
  LiveTranslationDialog context;
  context.scope = payload.scope;
  context.event_space_id = payload.event_space_id;
  context.broadcast_id = payload.broadcast_id;
  context.live_translation_supported = supported;
  context.catalog_loaded = true;
  context.checked = true;
  preview.live_translation = context;
  preview.live_translation_result = ResultMarker::succeeded(payload.request_id);
  return false;
}

bool answer(RuntimeSnapshot& preview, const command::Audience& payload) {
  preview_audience_command(preview, payload);
  return false;
}

bool answer(RuntimeSnapshot& preview, const command::Encoder& payload) {
  preview_encoder_apply(preview, payload);
  return false;
}

bool is_loaded_glossary(const RuntimeSnapshot& preview, const Uuid& glossary_id) {
  const auto& open = preview.glossary_desk.open;
  return open && open->summary.id == glossary_id;
}

// Only loading the list and looking at the loaded glossary succeed; the preview keeps
// no older versions, so the loaded copy stands in for any version of it. Changes fail.
bool answer(RuntimeSnapshot& preview, const command::Glossary& payload) {
  GlossaryState& desk = preview.glossary_desk;
  bool succeeded = false;
  if (std::holds_alternative<glossary_action::Load>(payload.action)) {
    succeeded = true;
  } else if (const auto* open = std::get_if<glossary_action::Open>(&payload.action)) {
    succeeded = is_loaded_glossary(preview, open->glossary_id);
    // An opened glossary is shown as it stands, as after a live open.
    if (succeeded) desk.version_view.reset();
  } else if (const auto* version = std::get_if<glossary_action::OpenVersion>(&payload.action)) {
    succeeded = is_loaded_glossary(preview, version->glossary_id);
    if (succeeded) desk.version_view = desk.open;
  }
  preview.glossary_result = marker(payload.request_id, succeeded);
  return true;
}

bool answer(RuntimeSnapshot& preview, const command::Team& payload) {
  const bool dismiss = std::holds_alternative<team_action::ForgetSetupCode>(payload.action);
  if (dismiss) preview.issued_setup_code.reset();
  preview.team_result = marker(payload.request_id, dismiss || std::holds_alternative<team_action::Load>(payload.action));
  return true;
}

// Never confirmed: no password changes in the preview, and the session goes on.
bool answer(RuntimeSnapshot& preview, const command::Password& payload) {
  PasswordResult result;
  result.server_key = payload.server_key;
  result.request_id = payload.request_id;
  result.account_id = payload.account_id;
  result.outcome = ResultMarker::kFailed;
  result.signed_out = false;
  preview.password_result = std::move(result);
  return true;
}

bool answer(RuntimeSnapshot& preview, const command::Archive& payload) {
  archive::archive_demo_state(preview, payload, core::Timestamp::now());
  return false;
}

bool answer(RuntimeSnapshot& preview, const command::Statistics& payload) {
  preview_statistics_report(preview, payload);
  return false;
}

bool answer(RuntimeSnapshot& preview, const command::Connection& payload) {
  preview_connection_result(preview, payload);
  return false;
}

}  // namespace

bool apply_preview_command(RuntimeSnapshot& preview, RuntimeCommand& command) {
  return std::visit([&preview](const auto& payload) { return answer(preview, payload); }, command);
}

}  // namespace quarn::app
