// The encoder access dialog driven like an operator would, against a fake runtime:
// loading, the save and removal confirmations, closing with and without changes, the
// copy buttons through a clipboard double, and the start of a network input.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/encoder/encoder_access_dialog.hpp"
#include "quarn/app/encoder/network_input_start.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "clipboard_double.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using event_config::ImportProfile;
using testing::WindowFixture;

using testing::FakeClipboard;

// Builds a listening access with one TLS source. The caller passes the source id so that it can
// match a source of the event's configuration, and an empty password leaves the password field
// untouched.
std::shared_ptr<const protocol::EncoderAccess> sample_access(std::string_view password, const Uuid& source) {
  auto access = std::make_shared<protocol::EncoderAccess>();
  if (!password.empty()) access->password = core::SecretString(password);
  access->listening = true;
  protocol::EncoderSource s;
  s.source_id = source;
  s.label = "Predigt";
  s.server_host = "icecast.example.org";
  s.server_port = 8443;
  s.tls = true;
  s.mountpoint = "/predigt.mp3";
  s.username = "source";
  access->sources.push_back(s);
  return access;
}

// Starts with a signed-in, idle snapshot and a dialog whose data has already arrived. The
// constructor opens the dialog, takes its request off the channel and answers it through load, so
// a test begins with the password "geheim-12345" both saved and in the draft.
struct EncoderFixture : WindowFixture {
  EncoderFixture() {
    snapshot() = testing::idle_signed_in();
    clipboard = std::make_shared<FakeClipboard>();
    // The clipboard double has to be in place before a copy button is pressed. The fixture keeps
    // its own pointer to it, so tests can read what was copied or make copying fail.
    app.clipboard = ClipboardService(clipboard);
    open_encoder_access(app);
    // Taking the opening request here keeps it out of later counts: a test that expects one
    // command means its own.
    const auto opened = sent();
    EXPECT_EQ(count_of<command::Encoder>(opened), 1U);
    load("geheim-12345");
  }
  EncoderAccessDialog& dialog() { return *app.encoder_access; }
  const protocol::EventSpace& space() { return snapshot().event_spaces->front(); }

  // The runtime's answer to the dialog's request: the access for its space and revision.
  void load(std::string_view password) {
    EncoderAccessView view;
    view.access = sample_access(password, space().config.sources.front().id);
    // Space, revision and scope are copied from the dialog, so the view is the answer to exactly
    // what it asked for.
    view.event_space_id = dialog().space_id;
    view.revision = dialog().space_revision;
    view.scope = dialog().scope;
    // The whole view is replaced below, so a network start already reported has to be carried over
    // or it would be lost.
    if (snapshot().encoder_access) view.network_start = snapshot().encoder_access->network_start;
    snapshot().encoder_access = std::move(view);
    answer(true);
  }
  void answer(bool succeeded, std::optional<std::string> error = std::nullopt) {
    // The marker bears the id of the dialog's current request, so a request must have been made
    // before an answer can count for it.
    snapshot().encoder_result = succeeded ? ResultMarker::succeeded(dialog().request_id)
                                          : ResultMarker::failed(dialog().request_id);
    // Without an error argument this also clears the text left by an earlier failure.
    snapshot().error_text = std::move(error);
    snapshot().busy = false;  // the runtime is done with the command
    frame();
    frame();
  }
  // Writes the draft directly instead of typing it, then draws twice so that the records read
  // afterwards show widgets drawn with the new draft.
  void set_draft(std::string_view text) {
    dialog().password_draft = core::SecretString(text);
    frame();
    frame();
  }
  // Takes everything sent so far and keeps only the encoder commands. The others are dropped, and
  // a second call returns only what was sent after the first.
  std::vector<command::Encoder> encoder_commands() {
    std::vector<command::Encoder> out;
    for (RuntimeCommand& c : sent()) {
      if (auto* e = std::get_if<command::Encoder>(&c)) out.push_back(std::move(*e));
    }
    return out;
  }
  // A pop-up that just opened is placed once its size is known: a few frames before
  // its buttons stay where the records say.
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }
  bool enabled(std::string_view button) { return ui.get(button, ui::WidgetRole::Button).enabled; }
  // Where the widget stands in the frame's records (drawing order); the record count
  // when it is missing, so that a missing widget fails an order check.
  std::size_t record_index(std::string_view name) {
    const auto& records = ui.records();
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].name == name) return i;
    }
    ADD_FAILURE() << "no record \"" << name << "\"\n" << ui.describe_records();
    return records.size();
  }

  std::shared_ptr<FakeClipboard> clipboard;
};

TEST(EncoderAccessDialog, LoadFillsDraftAndSavedAndTheFooterFollowsTheDraft) {
  EncoderFixture f;
  EXPECT_TRUE(f.dialog().loaded);
  EXPECT_EQ(f.dialog().password_draft.expose(), "geheim-12345");
  EXPECT_FALSE(f.dialog().draft_changed());
  // The loaded password is valid, so the button is off here only because nothing has changed.
  EXPECT_FALSE(f.enabled("Speichern …"));
  EXPECT_NE(f.ui.find("Port: 8443 · TLS"), nullptr) << f.ui.describe_records();

  struct Case {
    std::string draft;
    bool savable;
  };
  // The accepted length runs from 10 to 79: 9 and 80 fail, the two ends pass. The next two drafts
  // have 11 characters, so they fail for the space and the umlaut and not for their length. The
  // empty draft is savable because it asks to remove the access.
  const Case cases[] = {{std::string(9, 'a'), false}, {std::string(10, 'a'), true}, {std::string(79, 'a'), true},
                        {std::string(80, 'a'), false}, {"mit blank12", false},        {"äbcdefghijk", false},
                        {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draft);
    f.set_draft(c.draft);
    EXPECT_EQ(f.enabled("Speichern …"), c.savable);
    // The hint and the button must agree: the hint shows exactly when the draft cannot be saved.
    EXPECT_EQ(f.ui.find("Bitte ein gültiges Encoder-Passwort eingeben.") != nullptr, !c.savable);
  }
}

TEST(EncoderAccessDialog, AnAccessNotListeningAndWithoutSourcesShowsBothNotesAndNoRow) {
  EncoderFixture f;
  // sample_access returns a pointer to const, so the test copies the object to be able to change
  // it.
  auto access = std::make_shared<protocol::EncoderAccess>(*sample_access("geheim-12345", Uuid::new_v4()));
  access->listening = false;
  access->sources.clear();
  f.snapshot().encoder_access->access = access;
  f.frame();
  f.frame();
  // This checks the order as well as the presence of both notes. A missing first note yields the
  // record count and fails the comparison; a missing second one would pass it, and is reported by
  // the failure that record_index adds itself.
  EXPECT_LT(f.record_index(
                "Der Icecast-Eingang ist derzeit nicht erreichbar. Host und Port werden angezeigt, sobald der Server "
                "bereit ist."),
            f.record_index("Keine Icecast-Vorlage vorhanden. Zuerst unter Netzwerkeingänge einrichten und speichern."));
  EXPECT_EQ(f.ui.find("Verbindungsdaten kopieren", ui::WidgetRole::Button), nullptr);
}

TEST(EncoderAccessDialog, FurtherInputsStandAboveThePasswordAndTheCheckWaitsForAnUneditedPassword) {
  EncoderFixture f;
  // Adds the preview's network inputs to the snapshot while the dialog is already open, so the
  // open dialog must pick them up by itself.
  demo_encoder_sources(f.snapshot());
  f.frame();
  f.frame();
  EXPECT_LT(f.record_index("Mischpult RTMP"), f.record_index("Encoder-Passwort"));
  EXPECT_LT(f.record_index("Encoder-Passwort"), f.record_index("Serverstand prüfen"));

  // Counts the refusal sentence in the records of the latest frame, so a frame has to be drawn
  // after a change before calling it again.
  const auto refusals = [&] {
    std::size_t n = 0;
    for (const ui::WidgetInfo& w : f.ui.records()) {
      n += w.name == "Der verbundene Server empfängt dieses Profil derzeit nicht." ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(refusals(), 1U) << "only the RTP input's profile is not offered";
  // A missing list is not read as permission: the count rises from one refused input to all three.
  f.snapshot().network_ingest_profiles.reset();
  f.frame();
  EXPECT_EQ(refusals(), 3U) << "without the server's list no profile is offered";

  EXPECT_TRUE(f.enabled("Serverstand prüfen"));
  f.set_draft("ein-anderes-passwort");
  EXPECT_FALSE(f.enabled("Serverstand prüfen")) << "an edited, valid password";
  // Typing the saved password again makes the draft unchanged, which is enough to allow the check
  // once more.
  f.set_draft("geheim-12345");
  EXPECT_TRUE(f.enabled("Serverstand prüfen"));
}

TEST(EncoderAccessDialog, SavingAsksFirstAndAnEmptyDraftAsksToRemove) {
  struct Case {
    std::string draft;
    std::string_view title;
    std::string_view confirm;
  };
  // A changed draft and an empty one share the same button and the same command; only the question
  // and its confirm button differ. Each case gets a fresh fixture, so the failure answered at the
  // end of the first does not reach the second.
  for (const Case& c : {Case{"neues-passwort-1", "Encoder-Passwort speichern?", "Passwort speichern"},
                        Case{"", "Encoderzugang entfernen?", "Zugang entfernen"}}) {
    SCOPED_TRACE(c.title);
    EncoderFixture f;
    f.set_draft(c.draft);
    f.ui.click("Speichern …", f.draw(), ui::WidgetRole::Button);
    f.settle();
    EXPECT_TRUE(f.dialog().save_confirmation);
    // The first click only raises the question. Nothing may be sent until the confirm button is
    // pressed.
    EXPECT_TRUE(f.encoder_commands().empty());
    EXPECT_NE(f.ui.find(c.confirm, ui::WidgetRole::Button), nullptr) << f.ui.describe_records();
    f.ui.click(c.confirm, f.draw(), ui::WidgetRole::Button);
    const auto sent = f.encoder_commands();
    ASSERT_EQ(sent.size(), 1U);
    const auto* save = std::get_if<encoder_action::SavePassword>(&sent[0].action);
    ASSERT_NE(save, nullptr);
    // For the removal case this is the empty text: SavePassword with an empty password is the
    // removal request.
    EXPECT_EQ(save->password.expose(), c.draft);
    // Compares the pointers, so the command must hold the very object the operator saw and not an
    // equal copy.
    EXPECT_EQ(save->shown, f.snapshot().encoder_access->access) << "the access as shown, shared";
    EXPECT_EQ(f.dialog().request_state, kEncoderWaitingSave);

    // A failure keeps the draft and shows the runtime's text.
    f.answer(false, "Konflikt");
    EXPECT_EQ(f.dialog().password_draft.expose(), c.draft);
    EXPECT_EQ(f.dialog().message, "Konflikt");
  }
}

TEST(EncoderAccessDialog, ASaveQuestionClosesWhenTheEventChanges) {
  EncoderFixture f;
  f.set_draft("neues-passwort-1");
  f.ui.click("Speichern …", f.draw(), ui::WidgetRole::Button);
  f.frame();
  ASSERT_TRUE(f.dialog().save_confirmation);
  // The list is shared and const, so a new revision is made by copying it, raising the number and
  // putting a new list into the snapshot.
  auto spaces = *f.snapshot().event_spaces;
  spaces.front().revision += 1;
  f.snapshot().event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(spaces);
  f.frame();
  f.frame();
  // The question was asked about the earlier revision, so it must not stay open to be confirmed
  // against the new one. Saving is also blocked, although the draft is valid and changed.
  EXPECT_FALSE(f.dialog().save_confirmation);
  EXPECT_FALSE(f.enabled("Speichern …"));
  EXPECT_NE(f.ui.find("Die Veranstaltungsvorlage wurde geändert. Dein Entwurf bleibt erhalten. Zum Laden der "
                      "aktuellen Verbindungsdaten zuerst die Eingaben verwerfen und den Serverstand prüfen."),
            nullptr);
}

TEST(EncoderAccessDialog, ClosingUnchangedSendsCloseAndChangedAsksFirst) {
  {
    EncoderFixture f;
    f.ui.click("Schließen", f.draw(), ui::WidgetRole::Button);
    const auto sent = f.encoder_commands();
    ASSERT_EQ(sent.size(), 1U);
    // Closing is reported to the runtime too, with a Close command.
    EXPECT_TRUE(std::holds_alternative<encoder_action::Close>(sent[0].action));
    EXPECT_FALSE(f.app.encoder_access);
  }
  EncoderFixture f;
  f.set_draft("anderes-passwort");
  f.ui.press_key(ImGuiKey_Escape, f.draw());
  f.settle();
  ASSERT_TRUE(f.app.encoder_access);
  EXPECT_TRUE(f.dialog().discard_confirmation);
  // Escape on a changed draft only raises the question: the dialog stays, and Close goes out after
  // the discard is confirmed.
  EXPECT_TRUE(f.encoder_commands().empty());
  f.ui.click("Verwerfen und schließen", f.draw(), ui::WidgetRole::Button);
  const auto sent = f.encoder_commands();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<encoder_action::Close>(sent[0].action));
  EXPECT_FALSE(f.app.encoder_access);
}

TEST(EncoderAccessDialog, AnotherSelectedEventClosesTheDialogWithClose) {
  EncoderFixture f;
  // A fresh random id stands for some other event, so the open dialog no longer belongs to the
  // selected one.
  f.snapshot().selected_event_space_id = Uuid::new_v4();
  f.frame();
  EXPECT_FALSE(f.app.encoder_access);
  const auto sent = f.encoder_commands();
  // Nobody pressed a button here, yet the runtime must still get its Close, exactly once.
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<encoder_action::Close>(sent[0].action));
}

TEST(EncoderAccessDialog, CopyButtonsPutExactBytesAndTheSecretIsClearedLater) {
  EncoderFixture f;
  f.ui.click("Verbindungsdaten kopieren", f.draw(), ui::WidgetRole::Button);
  // The whole text is compared: one line per value, no line break at the end, and no password in
  // it.
  EXPECT_EQ(f.clipboard->content,
            "Server: icecast.example.org\nPort: 8443\nTLS: true\nMountpoint: /predigt.mp3\nBenutzername: source");

  f.ui.click("Passwort kopieren", f.draw(), ui::WidgetRole::Button);
  EXPECT_EQ(f.clipboard->content, "geheim-12345");
  // Moves the fixture's clock instead of waiting. The clearing happens in the next frame, so
  // without that frame the secret would still be there.
  f.clock += kSecretClipboardLifetime;
  f.frame();
  EXPECT_EQ(f.clipboard->content, "");

  // From here on the double refuses to copy, and the two buttons must each report it with their
  // own sentence.
  f.clipboard->fail = true;
  f.ui.click("Verbindungsdaten kopieren", f.draw(), ui::WidgetRole::Button);
  f.frame();
  EXPECT_EQ(f.dialog().message, "Die Verbindungsdaten konnten nicht kopiert werden.");
  f.ui.click("Passwort kopieren", f.draw(), ui::WidgetRole::Button);
  EXPECT_EQ(f.dialog().message, "Das Passwort konnte nicht kopiert werden.");

  f.set_draft("");
  // An empty draft leaves nothing to copy.
  EXPECT_FALSE(f.enabled("Passwort kopieren"));
}

// The design preview's three network sources in the snapshot, then the dialog.
struct NetworkFixture : EncoderFixture {
  NetworkFixture() {
    // The base class has already opened a dialog on the plain sample. It is dropped and opened
    // again below, after the snapshot has its network sources.
    app.encoder_access.reset();
    // Tall enough that every start section lies inside the dialog's scroll area.
    ui.set_display_size(ImVec2(1280.0F, 2400.0F));
    demo_encoder_sources(snapshot());
    // load carries an existing network start over into its new view, so it has to be cleared first
    // for the tests to begin with no input started.
    snapshot().encoder_access->network_start.reset();
    // The caller's passphrase is asked only for an encrypted SRT fetch.
    auto spaces = *snapshot().event_spaces;
    for (auto& t : spaces.front().config.ingest_templates) {
      if (t.settings.profile == ImportProfile::SrtFetchAudio) t.settings.encryption = event_config::StreamEncryption::Aes128;
    }
    snapshot().event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(spaces));
    open_encoder_access(app);
    // Discards the second opening request, for the same reason as in the base fixture.
    sent();
    load("geheim-12345");
  }
  // Looks the label up in the configuration in use. An unknown label gives a default id, which
  // would then match no section.
  Uuid source(std::string_view label) {
    for (const auto& s : snapshot().config_in_use->sources) {
      if (s.label == label) return s.id;
    }
    return {};
  }
  // "Eingang starten …" of the n-th section (0: RTMP, 1: SRT, 2: RTP).
  const ui::WidgetInfo* start_button(std::size_t n) {
    // The sections share one button label, so they are told apart by their place in the list. Null
    // means there are fewer than n + 1 such buttons.
    const auto all = ui.find_all("Eingang starten …", ui::WidgetRole::Button);
    return n < all.size() ? all[n] : nullptr;
  }
};

TEST(EncoderAccessDialog, NetworkStartNeedsAcceptedProfileValidInputAndNoUnsavedPassword) {
  NetworkFixture f;
  // Checking the last of the three sections first makes the dereferences of the earlier ones below
  // valid as well.
  ASSERT_NE(f.start_button(2), nullptr) << f.ui.describe_records();
  EXPECT_TRUE(f.start_button(0)->enabled) << "RTMP is accepted";
  EXPECT_FALSE(f.start_button(2)->enabled) << "RTP is not accepted by the sample server";
  EXPECT_NE(f.ui.find("Der verbundene Server empfängt dieses Profil derzeit nicht."), nullptr);

  f.set_draft("anderes-passwort");
  // The event's own profile is accepted, so the unsaved password alone blocks the start; putting
  // the saved one back lifts it.
  EXPECT_FALSE(f.start_button(0)->enabled) << "unsaved password change";
  f.set_draft("geheim-12345");
  EXPECT_TRUE(f.start_button(0)->enabled);

  // RTP accepted too: its sender decides.
  f.snapshot().network_ingest_profiles->push_back(ImportProfile::RtpOpus);
  f.frame();
  EXPECT_FALSE(f.start_button(2)->enabled) << "no sender yet";
  f.dialog().network_inputs[f.source("Saal RTP")].rtp_sender = "192.0.2.10:5004";
  // Hexadecimal input is accepted: 0x1F is 1 × 16 + 15, the 31 expected in the command below.
  f.dialog().network_inputs[f.source("Saal RTP")].ssrc = "0x1F";
  f.frame();
  EXPECT_TRUE(f.start_button(2)->enabled);

  const ui::WidgetInfo* rtp = f.start_button(2);
  // A click by name could not tell the three equal buttons apart, so the middle of the wanted one
  // is computed and clicked.
  f.ui.click(ImVec2((rtp->min.x + rtp->max.x) / 2, (rtp->min.y + rtp->max.y) / 2), f.draw());
  f.settle();
  ASSERT_TRUE(f.dialog().start_confirmation);
  // The label without the dots belongs to the confirmation; the one with dots only raises it.
  f.ui.click("Eingang starten", f.draw(), ui::WidgetRole::Button);
  const auto sent = f.encoder_commands();
  ASSERT_EQ(sent.size(), 1U);
  const auto* start = std::get_if<encoder_action::StartNetworkInput>(&sent[0].action);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->source_id, f.source("Saal RTP"));
  ASSERT_TRUE(start->rtp_sender);
  EXPECT_EQ(start->rtp_sender->port, 5004);
  EXPECT_EQ(start->rtp_sender->ssrc, 31U);
  // An RTP start names its sender and carries no SRT passphrase.
  EXPECT_FALSE(start->srt_text);
}

TEST(EncoderAccessDialog, AnSrtPassphraseTravelsOnceAndTheIssuedSecretIsShownWithItsCopy) {
  NetworkFixture f;
  const Uuid srt = f.source("Übersetzerkabine SRT");
  // The default SRT fetch template encrypts: the caller's passphrase field is there.
  ASSERT_NE(f.ui.find("SRT-Passphrase der Gegenstelle", ui::WidgetRole::TextField), nullptr)
      << f.ui.describe_records();
  // Four characters are too few and keep the start button off; the twelve below are enough.
  f.dialog().network_inputs[srt].srt_passphrase = core::SecretString("kurz");
  f.frame();
  EXPECT_FALSE(f.start_button(1)->enabled);
  f.dialog().network_inputs[srt].srt_passphrase = core::SecretString("lang-genug-1");
  f.frame();
  ASSERT_TRUE(f.start_button(1)->enabled);
  // Raises the question directly instead of clicking the section's button, which is why the button
  // was checked to be enabled just before.
  f.dialog().start_confirmation = srt;
  f.settle();
  f.ui.click("Eingang starten", f.draw(), ui::WidgetRole::Button);
  const auto sent = f.encoder_commands();
  ASSERT_EQ(sent.size(), 1U);
  const auto& start = std::get<encoder_action::StartNetworkInput>(sent[0].action);
  ASSERT_TRUE(start.srt_text);
  EXPECT_EQ(start.srt_text->expose(), "lang-genug-1");
  // The passphrase now lives in the command only. A field that kept it would offer it again for
  // the next start.
  EXPECT_TRUE(f.dialog().network_inputs[srt].srt_passphrase.empty()) << "wiped once sent";

  // The issued start has to be in the snapshot before the request is answered, so that the frames
  // drawn by answer already show it.
  f.snapshot().encoder_access->network_start =
      std::make_shared<const NetworkInputStart>(demo_network_start(srt, ImportProfile::SrtFetchAudio));
  f.answer(true);
  EXPECT_NE(f.ui.find("Stream-ID: beispiel-stream-01"), nullptr) << f.ui.describe_records();
  f.ui.click("SRT-Passphrase kopieren", f.draw(), ui::WidgetRole::Button);
  EXPECT_EQ(f.clipboard->content, "Beispiel-Geheim1");
  const auto& buttons = f.ui.find_all("Verbindungsdaten kopieren", ui::WidgetRole::Button);
  ASSERT_FALSE(buttons.empty());
  // Several sections offer a button with this label. The last one found is that of the started
  // input, and it is clicked by position for the same reason as the start buttons.
  const ui::WidgetInfo* copy = buttons.back();
  f.ui.click(ImVec2((copy->min.x + copy->max.x) / 2, (copy->min.y + copy->max.y) / 2), f.draw());
  ASSERT_TRUE(f.clipboard->content);
  // The port line says "Ohne TLS" for this input, where the Icecast sample says TLS.
  EXPECT_TRUE(f.clipboard->content->starts_with("Server: ingest.beispiel.invalid\nPort: 9000 · Ohne TLS\n"))
      << *f.clipboard->content;
  // The secret has a copy button of its own, so the general connection data must not carry it
  // along.
  EXPECT_EQ(f.clipboard->content->find("Beispiel-Geheim1"), std::string::npos) << "the secret stays out";
}

}  // namespace
}  // namespace quarn::app
