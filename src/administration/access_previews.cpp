/*
 * Puts the duplicate dialog and the event editor into fixed states with sample content for
 * previews. The functions open the dialogs through the same calls as the application and then fill
 * in the state behind them, so the normal drawing code shows the result. A preview of the editor
 * is chosen by page name from a table.
 */
#include <string>

#include "quarn/app/administration/access_dialogs.hpp"
#include "quarn/app/administration/event_editor_draft.hpp"
#include "quarn/app/administration/event_editor_lists.hpp"
#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/event_config/config_edits.hpp"

namespace quarn::app::administration {

namespace {

// `name` is what the caller asks for, `page` the editor page it opens. `add` tells entries on the
// same page apart: "channels" and "channel-add" both open page 2.
struct EditorPreview {
  std::string_view name;
  std::uint8_t page = 0;
  bool add = false;
};

constexpr EditorPreview kEditorPreviews[] = {
    {"events", 0, false},          {"access", 3, false},           {"sources", 1, false},
    {"channels", 2, false},        {"channel-add", 2, true},       {"listener-contact", 4, false},
    {"notice-templates", 5, false}, {"video-sources", 6, false},    {"network-inputs", 7, false},
};

// Leaves the translations empty, so the notice has its main text alone.
event_config::NoticeTemplate sample_notice(std::string label, std::string text) {
  return event_config::NoticeTemplate{std::move(label), event_config::LocalizedText{std::move(text), {}}};
}

// Sample content the demo event lacks, kept as the saved state so the pages show
// "Gespeichert" rather than unsaved changes.
void add_sample_content(EventEditorDraft& draft) {
  event_config::EventConfig& config = draft.config;
  config.listener_contact = event_config::ContactDetails{
      event_config::LocalizedText{"Bei Tonproblemen hilft das Technikteam am Eingang.", {{"en", "Ask the tech team at the entrance."}}},
      "+49 30 1234567", "technik@example.org", "https://example.org/hilfe"};
  config.notice_templates = {sample_notice("Pause", "Wir machen eine kurze Pause. Es geht gleich weiter."),
                             sample_notice("Technische Störung", "Wir beheben gerade eine Störung.")};
  // The demo event may have no sources or channels, so every use of a first or second entry is
  // guarded.
  if (!config.sources.empty()) {
    set_source_kind(config.sources.front(), event_config::InputKind::Network);
    event_config::set_source_ingest_profile(config, config.sources.front().id,
                                            event_config::ImportProfile::SrtListenAudio);
    if (config.sources.size() > 1) {
      event_config::InputSource& local = config.sources[1];
      local.input_kind = event_config::InputKind::Device;
      local.input_channels = {0, 1};
      local.gains = {1.0F, 1.0F};
      local.output_format = event_config::OutputFormat::Stereo;
    }
  }
  // The new source is taken from the end of the list, which is valid only if adding it succeeded.
  if (const auto video = event_config::add_video_source(config)) {
    event_config::VideoSource& source = config.video_sources.back();
    source.label = "Bühne";
    if (!config.channels.empty()) source.listener_channels.push_back(config.channels.front().id);
    if (!config.sources.empty()) source.original_audio_source_id = config.sources.front().id;
    source.timing = event_config::VideoTiming{event_config::TimingOffset{120}};
  }
  // Has to stay last: the saved text is compared with the draft, so an edit made after it would
  // show as unsaved.
  if (draft.event_id) draft.saved_text = editor_snapshot_text(draft);
}

}  // namespace

// Without `copied` this stops at the open form. Otherwise the source event is copied and given a
// new id and the drafted title, and setting the result switches the dialog to its second page.
void preview_duplicate_event(ControlRoomApp& app, bool copied) {
  open_duplicate_event(app);
  if (!copied || !app.duplicate) return;
  protocol::DuplicatedEventSpace copy;
  copy.space = app.duplicate->source;
  copy.space.id = Uuid::new_v4();
  copy.space.title = app.duplicate->draft_name;
  copy.access_code = core::SecretString("KQZB27");
  app.duplicate->result = std::move(copy);
}

// Builds the result with a code and then removes it, which leads the dialog to its text for public
// access.
void preview_duplicate_result(ControlRoomApp& app) {
  preview_duplicate_event(app, true);
  if (app.duplicate && app.duplicate->result) app.duplicate->result->access_code.reset();
}

void preview_event_editor(ControlRoomApp& app, std::string_view page) {
  if (!app.preview) return;
  // The pages are shown editable: nothing of the demo's audio is running here.
  app.preview->stream_status.status.clear();
  // An unknown page name opens nothing.
  for (const EditorPreview& preview : kEditorPreviews) {
    if (preview.name != page) continue;
    open_event_editor(app, app.preview->selected_event_space_id, preview.page, preview.add);
    // The view for adding a channel keeps the draft as it was opened, without sample content.
    if (app.event_editor && !preview.add) add_sample_content(*app.event_editor);
    return;
  }
}

}  // namespace quarn::app::administration
