// The media editor's rules: the profiles offered, what is applied at once and what
// waits for a confirmation, and the checks a confirmed change makes again.

#include "quarn/ui/information/media_editor.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <string>

#include "quarn/event_config/config_edits.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::ui {
namespace {

using event_config::EventConfig;
using event_config::ImportContainer;
using event_config::ImportProfile;
using event_config::InputKind;
using Profiles = std::vector<std::optional<ImportProfile>>;

// The starting point of the tests that edit a config: one network source, no video sources and no
// ingest templates. The network kind matters, since the same source switched to a device is
// refused a template.
EventConfig network_config() {
  EventConfig config;
  event_config::InputSource source;
  source.id = Uuid::new_v4();
  source.label = "Eingang 1";
  source.language = "de";
  source.input_kind = InputKind::Network;
  config.sources.push_back(source);
  return config;
}

// Calls profile_rows directly, with no editor or drawing. The expected lists also fix the order of
// the rows, and each starts with nullopt, the choice of no profile.
TEST(MediaEditor, ProfileRowsFollowTheKindAndWhatTheServerTakes) {
  const std::vector<ImportProfile> only_rtp_opus{ImportProfile::RtpOpus};
  struct Case {
    std::string name;
    bool video;
    // nullopt means the server has reported nothing, and then the full list for the kind is
    // expected. A list that is present narrows the rows: with only RtpOpus, audio keeps
    // IcecastListen and RtpOpus, while video keeps just the nullopt row.
    std::optional<std::vector<ImportProfile>> offered;
    Profiles rows;
  };
  const Case cases[] = {
      {"audio, server takes RTP Opus", false, only_rtp_opus,
       {std::nullopt, ImportProfile::IcecastListen, ImportProfile::RtpOpus}},
      {"video, server takes no video", true, only_rtp_opus, {std::nullopt}},
      {"audio, nothing reported", false, std::nullopt,
       {std::nullopt, ImportProfile::IcecastListen, ImportProfile::RtpRawOpus, ImportProfile::RtpOpus,
        ImportProfile::RtpMpa, ImportProfile::SrtListenAudio, ImportProfile::SrtFetchAudio, ImportProfile::RtmpListen,
        ImportProfile::RtmpsListen}},
      {"video, nothing reported", true, std::nullopt,
       {std::nullopt, ImportProfile::RtpRawVp8, ImportProfile::SrtListenVp8}},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_rows(c.video, c.offered), c.rows) << c.name;
}

// Follows one source through create, change, remove and refusal. pick_profile either edits the
// config itself or leaves the edit in pending_change, and apply_media_change then carries it out,
// so the config is checked both before and after that call.
TEST(MediaEditor, AProfileIsCreatedAtOnceButChangedOrRemovedOnlyAfterConfirmation) {
  EventConfig config = network_config();
  const Uuid source = config.sources[0].id;
  MediaEditor editor;
  pick_profile(editor, config, source, ImportProfile::RtpOpus);
  ASSERT_EQ(config.ingest_templates.size(), 1U) << "a first template needs no question";
  EXPECT_EQ(editor.pending_change.kind, MediaChangeKind::None);

  pick_profile(editor, config, source, ImportProfile::SrtListenAudio);
  EXPECT_EQ(editor.pending_change.kind, MediaChangeKind::ChangeProfile);
  EXPECT_EQ(config.ingest_templates[0].settings.profile, ImportProfile::RtpOpus);
  apply_media_change(editor, config, editor.pending_change);
  EXPECT_EQ(config.ingest_templates[0].settings.profile, ImportProfile::SrtListenAudio);

  // Cleared by hand so that the RemoveTemplate expected next can only come from the following
  // pick, not from the change applied above.
  editor.pending_change = {};
  pick_profile(editor, config, source, std::nullopt);
  EXPECT_EQ(editor.pending_change.kind, MediaChangeKind::RemoveTemplate);
  apply_media_change(editor, config, editor.pending_change);
  EXPECT_TRUE(config.ingest_templates.empty());

  // A device source cannot take a template: refused, with the message.
  config.sources[0].input_kind = InputKind::Device;
  // The template list is empty again, so this pick would create one at once as the first did; only
  // the device kind makes the difference.
  pick_profile(editor, config, source, ImportProfile::RtpOpus);
  EXPECT_EQ(editor.message, std::string(kTemplateNotCreated));
}

// The change is built by hand and applied after the config has moved on, as when a question stays
// open during another edit. apply_media_change must judge the config as it is now: with a template
// on the video source it keeps the source and sets a message.
TEST(MediaEditor, ConfirmedVideoRemovalChecksAgain) {
  EventConfig config = network_config();
  const Uuid video = event_config::add_video_source(config).value();
  MediaEditor editor;
  const MediaChange remove{MediaChangeKind::RemoveVideo, std::nullopt, video};
  // Meanwhile the video source got its own template: it stays.
  ASSERT_TRUE(event_config::set_source_ingest_profile(config, video, ImportProfile::RtpRawVp8));
  EXPECT_FALSE(video_source_removable(config, video));
  apply_media_change(editor, config, remove);
  EXPECT_EQ(config.video_sources.size(), 1U);
  EXPECT_EQ(editor.message, std::string(kMediaChanged));
  // Without it the removal goes through.
  ASSERT_TRUE(event_config::set_source_ingest_profile(config, video, std::nullopt));
  // Reset so that the last check shows a successful removal sets no message, rather than finding
  // the one from the refusal.
  editor.message.reset();
  apply_media_change(editor, config, remove);
  EXPECT_TRUE(config.video_sources.empty());
  EXPECT_FALSE(editor.message);
}

TEST(MediaEditor, ContainerAndSelectionRules) {
  event_config::ImportSettings settings;
  settings.container = ImportContainer::MpegTs;
  settings.program = 1;
  settings.audio_pid = 32;
  // Auto keeps the program and PID chosen under MpegTs; RtpOpus below must drop both.
  set_container(settings, ImportContainer::Auto);
  EXPECT_TRUE(settings.program && settings.audio_pid);
  set_container(settings, ImportContainer::RtpOpus);
  EXPECT_FALSE(settings.program || settings.audio_pid);

  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  // Starts on the second candidate, so the first check would fail if keep_selection simply took
  // the front of the list.
  std::optional<Uuid> selection = b;
  keep_selection(selection, {a, b});
  EXPECT_EQ(selection, b);
  keep_selection(selection, {a});
  EXPECT_EQ(selection, a) << "a vanished selection moves to the first candidate";
  keep_selection(selection, {});
  EXPECT_FALSE(selection);
}

// Clicks through the real picker. Drawing and clicking share one lambda, because a click has to
// run the same widgets that were laid out before it.
TEST(MediaEditor, VideoPageAddsUpToTwoSourcesNumberedByCount) {
  test_support::UiHarness ui{test_support::UiHarnessOptions{.window = false}};
  EventConfig config = network_config();
  MediaEditor editor;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 1200));
    ImGui::Begin("media", nullptr, ImGuiWindowFlags_NoDecoration);
    video_picker(editor, config);
    ImGui::End();
  };
  ui.frames(2, draw);
  ui.click("+ Videoquelle", draw, WidgetRole::Button);
  ui.click("+ Videoquelle", draw, WidgetRole::Button);
  ASSERT_EQ(config.video_sources.size(), 2U);
  // Draws once more with both sources in place, so that the button's state reflects the full list.
  ui.frames(1, draw);
  EXPECT_FALSE(ui.get("+ Videoquelle", WidgetRole::Button).enabled);
  // Leaves only "Video 2". The next add brings the count back to 2, so the new source is also
  // called "Video 2": labels can repeat, and only the id tells the two apart.
  event_config::remove_video_source(config.video_sources, config.video_sources[0].id);
  ui.frames(1, draw);
  ui.click("+ Videoquelle", draw, WidgetRole::Button);
  ASSERT_EQ(config.video_sources.size(), 2U);
  EXPECT_EQ(config.video_sources[0].label, "Video 2");
  EXPECT_EQ(config.video_sources[1].label, "Video 2") << "the number is the count after adding";
  // The selection moves to the source just added, compared by id because the labels are equal.
  EXPECT_EQ(editor.video_selection, config.video_sources[1].id);
}

}  // namespace
}  // namespace quarn::ui
