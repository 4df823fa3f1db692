/*
 * Draws the window for an event's encoder access: connection data of its Icecast inputs, one
 * shared password and the start of further network inputs. encoder_access_dialog is meant to run
 * in every frame while the window is open. It turns clicks into a request, and the dialog then
 * waits until a snapshot carries an outcome with the same request id, which sync_encoder_outcome
 * takes over. Scope, event id and revision, held in the dialog, decide whether a snapshot's
 * encoder record belongs to it. The preview functions at the end take the server's place by
 * writing sample answers straight into the snapshot.
 */
#include "quarn/app/encoder/encoder_access_dialog.hpp"

#include <imgui.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "quarn/app/app/action_guards.hpp"
#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/encoder/network_input_start.hpp"
#include "quarn/app/runtime/encoder_commands.hpp"
#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "quarn/event_config/config_lookups.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "quarn/ui/said_text.hpp"

namespace quarn::app {

namespace {

namespace palette = ui::mirelo::palette;
using event_config::ImportProfile;
using ui::mirelo::pt;

constexpr float kDialogWidth = 680.0F;
constexpr std::size_t kPasswordChars = 79;
constexpr std::string_view kNotAvailable = "Nicht verfügbar";

void line(std::string_view l) { ui::said_label(l, 14.0F, palette::kText); }
void note(std::string_view l) { ui::said_help(l); }
void section_label(std::string_view label) {
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  ui::said_label(label, 12.0F, palette::kMuted);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
}

// The result points into the snapshot's list, so it must not be kept longer than that list. It is
// null both when no list is loaded and when the id is not in it.
const protocol::EventSpace* space_in_list(const RuntimeSnapshot& s, const Uuid& id) {
  if (!s.event_spaces) return nullptr;
  const auto found = std::find_if(s.event_spaces->begin(), s.event_spaces->end(),
                                  [&](const protocol::EventSpace& space) { return space.id == id; });
  return found == s.event_spaces->end() ? nullptr : &*found;
}

// The snapshot's encoder record describes exactly this dialog's session, space and revision.
bool view_is_ours(const EncoderAccessDialog& d, const RuntimeSnapshot& s) {
  // All three must match. If the dialog holds revision 4 and the record was loaded for revision 5,
  // the record is treated as foreign and its connection data is not shown.
  return s.encoder_access && s.encoder_access->scope == d.scope && s.encoder_access->event_space_id == d.space_id &&
         s.encoder_access->revision == d.space_revision;
}

std::string_view format_label(event_config::IcecastFormat format) {
  switch (format) {
    case event_config::IcecastFormat::Mp3: return "MP3";
    case event_config::IcecastFormat::AacLc: return "AAC-LC";
    case event_config::IcecastFormat::OggFlac: return "Ogg / FLAC";
    case event_config::IcecastFormat::OggVorbis: return "Ogg / Vorbis";
  }
  return {};
}

// A snapshot without a profile list accepts no profile at all, the same as an empty list.
bool profile_accepted(const RuntimeSnapshot& s, ImportProfile profile) {
  return s.network_ingest_profiles &&
         std::find(s.network_ingest_profiles->begin(), s.network_ingest_profiles->end(), profile) !=
             s.network_ingest_profiles->end();
}

// The returned view may point into `sources`, which therefore has to outlive it. An unknown source
// and a source with an empty label both get the general name.
std::string_view source_label(const std::vector<event_config::InputSource>& sources, const Uuid& id) {
  const auto found =
      std::ranges::find_if(sources, [&](const event_config::InputSource& source) { return source.id == id; });
  if (found == sources.end() || found->label.empty()) return "Netzwerkeingang";
  return found->label;
}

void encoder_password_section(EncoderAccessDialog& d, std::string_view title, bool enabled,
                              const EncoderDialogEnvironment& env) {
  section_label(title);
  // Fixed before the widgets run, because BeginDisabled and EndDisabled below must stay paired
  // even if a widget changes the dialog in between. Nothing can be typed until a server state is
  // loaded, as there would be no saved password to compare the draft with.
  const bool editable = d.loaded && enabled;
  if (!editable) ImGui::BeginDisabled();
  ui::password_input(d.password_draft, d.reveal_password, "Encoder-Passwort", kPasswordChars);
  ui::checkbox_field(d.reveal_password, "Passwort anzeigen");
  const bool can_copy = !d.password_draft.empty();
  // What gets copied is the draft as it stands, saved or not. It goes through copy_secret with the
  // frame's time, which starts the countdown for taking it off the clipboard; plain copy would
  // leave it there.
  if (ui::action_button("Passwort kopieren", ui::ButtonTone::Secondary, can_copy).clicked && can_copy &&
      !env.clipboard->copy_secret(d.password_draft.expose(), env.now)) {
    d.message = "Das Passwort konnte nicht kopiert werden.";
  }
  if (!editable) ImGui::EndDisabled();
  note("10–79 sichtbare ASCII-Zeichen, ohne Leerzeichen. Leer lassen, um den festen Zugang zu entfernen. "
       "Berechtigte Mitglieder der Organisation können ihn lesen.");
  note("Ein eingerichteter Encoder kann selbst eine Übertragung starten. Nach einem ausdrücklichen Ende gilt "
       "eine Ruhezeit von 60 Sekunden; nach 15 Minuten ohne Encoder endet die Übertragung automatisch.");
}

void icecast_access(EncoderAccessDialog& d, const protocol::EncoderAccess* access, const EncoderDialogEnvironment& env) {
  if (access == nullptr) {
    note(d.idle() ? "Noch kein bestätigter Serverstand verfügbar."
                  : "Verbindungsdaten werden vom Server geladen …");
    return;
  }
  if (!access->listening) {
    note("Der Icecast-Eingang ist derzeit nicht erreichbar. Host und Port werden angezeigt, sobald der Server bereit "
         "ist.");
  }
  if (access->sources.empty()) {
    note("Keine Icecast-Vorlage vorhanden. Zuerst unter Netzwerkeingänge einrichten und speichern.");
  }
  for (const protocol::EncoderSource& source : access->sources) {
    // The source id's raw bytes form the ImGui id, since the copy button has the same label in
    // each section and would otherwise clash. The overload with a begin and an end pointer is
    // needed: the bytes are not text and may contain zeros.
    const char* id = reinterpret_cast<const char*>(source.source_id.bytes().data());
    ImGui::PushID(id, id + source.source_id.bytes().size());
    encoder_connection_section(source.label, source, d.message, *env.clipboard);
    ImGui::PopID();
  }
}

void further_network_inputs(const EncoderAccessBody& body, const EncoderDialogEnvironment& env,
                            std::optional<Uuid>& start) {
  if (body.network_inputs.empty()) return;
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
  ui::separator_line();
  note("Weitere Netzwerkeingänge: RTMP, SRT und RTP starten hier einzeln. Zugangsdaten werden bei jedem Start "
       "neu ausgestellt und nur einmal angezeigt.");
  for (const event_config::IngestTemplate* input : body.network_inputs) {
    const ImportProfile profile = input->settings.profile;
    // `start` is handed on by address, so a section can report its source id there. The request
    // itself is made later, after the operator has confirmed it in encoder_access_dialog.
    const NetworkStartContext context{.profile = profile,
                                      .profile_accepted = profile_accepted(*body.snapshot, profile),
                                      .dialog = body.dialog,
                                      .ingest_template = input,
                                      .enabled = body.can_act,
                                      .start_requested = &start,
                                      .issued = body.issued,
                                      .clipboard = env.clipboard,
                                      .now = env.now,
                                      .zone = env.zone};
    network_input_start_section(source_label(*body.sources, input->source_id), input->source_id, context);
  }
}

// The first match wins: a running request hides the note about unsaved changes, and that note
// hides the loaded state. An empty result means that the footer gets no status at all.
std::string_view footer_status(const EncoderAccessDialog& d) {
  if (!d.idle()) return "Wird bestätigt …";
  if (d.draft_changed()) return "Ungespeicherte Änderungen";
  if (d.loaded) return "Serverstand geladen";
  return {};
}

// Takes the first template of the source. Without an event or a matching template the answer is
// the Icecast profile, so callers always get a value and cannot tell this fallback from a real
// match.
ImportProfile source_profile(const protocol::EventSpace* space, const Uuid& source_id) {
  if (space) {
    for (const auto& t : space->config.ingest_templates) {
      if (t.source_id == source_id) return t.settings.profile;
    }
  }
  return ImportProfile::IcecastListen;
}

}  // namespace

// Ends the wait once the snapshot holds the outcome of this dialog's latest request. An outcome
// with another id, such as a late answer to an earlier request, is ignored and the dialog goes on
// waiting.
void sync_encoder_outcome(EncoderAccessDialog& d, const RuntimeSnapshot& s) {
  if (d.idle()) return;
  const ResultMarker& outcome = s.encoder_result;
  if (outcome.outcome == ResultMarker::kNoOutcome || outcome.request_id != d.request_id) return;
  d.request_state = kEncoderIdle;
  const bool ours = view_is_ours(d, s);
  const bool has_access = s.encoder_access && s.encoder_access->access;
  // A success for another session, event or revision is handled like a failure, because its
  // password must not end up in this draft. If the snapshot still has access data, the draft
  // stays, so that a failed save does not cost the operator the typed password. Without access
  // data both copies are cleared and the password field locks until the next load.
  if (outcome.outcome == ResultMarker::kFailed || !ours) {
    if (!has_access) {
      d.password_draft.clear();
      d.saved_password.clear();
      d.loaded = false;
      d.reveal_password = false;
    }
    d.message = s.error_text ? *s.error_text : std::string(kEncoderActionNotConfirmed);
    return;
  }
  if (!has_access) return;
  const auto& password = s.encoder_access->access->password;
  // Draft and saved copy are set to the same value, so nothing counts as unsaved afterwards. A
  // server state without a password gives an empty draft, which is still a loaded state.
  d.password_draft = password ? *password : core::SecretString();
  d.saved_password = d.password_draft;
  d.loaded = true;
}

// Binds a new dialog to the account, event and revision of this moment; later snapshots are
// measured against them. There is no dialog without an account, without a selected event, or when
// the selected event is missing from the list.
std::optional<EncoderAccessDialog> new_encoder_access_dialog(const RuntimeSnapshot& s) {
  if (!s.account || !s.selected_event_space_id) return std::nullopt;
  const protocol::EventSpace* space = space_in_list(s, *s.selected_event_space_id);
  if (!space) return std::nullopt;
  EncoderAccessDialog dialog;
  dialog.scope = SessionScope{s.server_key, s.account->id};
  dialog.space_id = space->id;
  dialog.space_revision = space->revision;
  return dialog;
}

// Builds the request and also puts the dialog into its waiting state, so the result has to be
// sent: a dropped request would leave the dialog waiting for an outcome that does not come. The
// fresh id makes outcomes of earlier requests ineffective. The revision is read from the dialog
// here, so a caller that wants a newer one must set it first.
command::Encoder encoder_access_request(EncoderAccessDialog& dialog, EncoderAction action) {
  dialog.request_id = Uuid::new_v4();
  // The action's kind is read before the action is moved into the command below.
  dialog.request_state =
      std::holds_alternative<encoder_action::SavePassword>(action) ? kEncoderWaitingSave : kEncoderWaitingOther;
  dialog.message.reset();
  return command::Encoder{dialog.scope, std::move(action), dialog.space_id, dialog.space_revision, dialog.request_id};
}

bool encoder_draft_valid(const core::SecretString& draft) {
  // An empty draft is valid because saving it means removing the fixed access.
  return draft.empty() || encoder_password_acceptable(draft.expose());
}

std::optional<std::string> encoder_connection_copy_text(const protocol::EncoderSource& source) {
  // Host and port are needed together; if one is missing there is no text, and the copy button is
  // disabled instead of handing out half an address.
  if (!source.server_host || !source.server_port) return std::nullopt;
  return fmt::format("Server: {}\nPort: {}\nTLS: {}\nMountpoint: {}\nBenutzername: {}", *source.server_host,
                     *source.server_port, source.tls ? "true" : "false", source.mountpoint, source.username);
}

void encoder_connection_section(std::string_view label, const protocol::EncoderSource& source,
                                std::optional<std::string>& message, ClipboardService& clipboard) {
  section_label(label);
  line(fmt::format("Server: {}", source.server_host ? std::string_view(*source.server_host) : kNotAvailable));
  line(fmt::format("Port: {} · {}",
                   source.server_port ? std::to_string(*source.server_port) : std::string(kNotAvailable),
                   source.tls ? "TLS" : "Ohne TLS"));
  line(fmt::format("Mountpoint: {}", source.mountpoint));
  line(fmt::format("Benutzername: {}", source.username));
  line(fmt::format("Format: {}", format_label(source.format)));
  const std::optional<std::string> copy = encoder_connection_copy_text(source);
  if (ui::action_button("Verbindungsdaten kopieren", ui::ButtonTone::Secondary, copy.has_value()).clicked && copy &&
      !clipboard.copy(*copy)) {
    message = "Die Verbindungsdaten konnten nicht kopiert werden.";
  }
}

// Draws the scrolling part and only collects clicks. encoder_access_dialog acts on them after the
// modal has ended, so the data shown here does not change while it is being drawn.
EncoderBodyClicks encoder_access_body(const EncoderAccessBody& body, const EncoderDialogEnvironment& env) {
  EncoderAccessDialog& d = *body.dialog;
  EncoderBodyClicks clicks;
  icecast_access(d, body.access, env);
  further_network_inputs(body, env, clicks.start);
  ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
  ui::separator_line();
  // Taken before the password field is drawn, as is body.password_valid. A character typed in this
  // frame therefore affects the hints and the check button from the next frame on.
  const bool changed = d.draft_changed();
  if (changed && !can_edit_inputs(*body.snapshot)) {
    note("Zum Speichern bitte zuerst die lokale Audioaufnahme, Wiedergabe und laufende Exporte beenden.");
  }
  encoder_password_section(d, "Gemeinsames Encoder-Passwort", body.can_act, env);
  if (changed && !body.password_valid) note("Bitte ein gültiges Encoder-Passwort eingeben.");
  if (d.message) note(*d.message);
  // A check reloads the server state and clears the draft, so it is offered only while there is
  // nothing unsaved to lose.
  const bool check_enabled = body.can_act && !changed;
  clicks.check_requested =
      ui::action_button("Serverstand prüfen", ui::ButtonTone::Secondary, check_enabled).clicked && check_enabled;
  return clicks;
}

// Works through the steps in a fixed order and returns at most one request per call. Each open
// question takes the whole frame and returns early, so the main window is not drawn beneath it.
// Whatever a click sets in `d` at the end, such as a confirmation, shows its effect in the next
// call.
EncoderDialogResult encoder_access_dialog(EncoderAccessDialog& d, const RuntimeSnapshot& s,
                                          const EncoderDialogEnvironment& env) {
  EncoderDialogResult result;
  // 1. Another session or another (or vanished) event: the dialog goes.
  const protocol::EventSpace* selected = space_in_list(s, d.space_id);
  // Here the dialog closes without asking, even with unsaved input, since the draft belongs to an
  // event or session that is no longer current. Below this point `selected` is not null.
  if (!session_scope_matches(d.scope, s) || s.selected_event_space_id != d.space_id || !selected) {
    result.request = encoder_access_request(d, encoder_action::Close{});
    result.close = true;
    return result;
  }
  // 2. The outcome of the request this dialog waits for.
  sync_encoder_outcome(d, s);
  // 3. A question about saving is out of date once the event changed.
  const bool space_changed = selected->revision != d.space_revision;
  // The question would otherwise lead to a save with the old revision. The draft itself is kept,
  // and saving stays disabled until a server check takes over the new revision.
  if (space_changed) d.save_confirmation = false;
  // Computed after the outcome was taken over, so a request answered in this snapshot frees the
  // controls in the same frame.
  const bool enabled = !s.busy && d.idle();

  if (d.discard_confirmation) {
    const ui::ConfirmResult answer =
        ui::confirm_dialog({.id = "discard-encoder",
                            .title = "Eingaben verwerfen?",
                            .body = "Das Encoder-Passwort wurde noch nicht gespeichert.",
                            .cancel_label = "Weiter bearbeiten",
                            .confirm_label = "Verwerfen und schließen"});
    if (answer.cancelled) d.discard_confirmation = false;
    if (answer.confirmed) {
      result.request = encoder_access_request(d, encoder_action::Close{});
      result.close = true;
    }
    return result;
  }
  if (d.save_confirmation) {
    // The empty draft chooses between two meanings of the same action: removing the access or
    // setting a new password. The texts follow it, while the request below is built the same way
    // for both.
    const bool removes = d.password_draft.empty();
    const ui::ConfirmResult answer = ui::confirm_dialog(
        {.id = "save-encoder",
         .title = removes ? "Encoderzugang entfernen?" : "Encoder-Passwort speichern?",
         .body = removes ? "Der feste Zugang gilt anschließend nicht mehr für neue Verbindungen. Bereits "
                           "verbundene Encoder laufen weiter."
                         : "Das Passwort gilt bei der nächsten Anmeldung des Encoders. Bereits verbundene Encoder "
                           "laufen weiter. Passe die Zugangsdaten auch im Encoder an.",
         .cancel_label = "Weiter bearbeiten",
         .confirm_label = removes ? "Zugang entfernen" : "Passwort speichern"});
    if (answer.cancelled) d.save_confirmation = false;
    if (answer.confirmed) {
      d.save_confirmation = false;
      // The request carries the access record next to the new password. If the record disappeared
      // while the question was open, nothing is sent and the dialog returns to the main window
      // with the draft intact.
      if (s.encoder_access && s.encoder_access->access) {
        result.request =
            encoder_access_request(d, encoder_action::SavePassword{d.password_draft, s.encoder_access->access});
      }
    }
    return result;
  }
  if (d.start_confirmation) {
    const ui::ConfirmResult answer = ui::confirm_dialog(
        {.id = "start-network-input",
         .title = "Netzwerkeingang starten?",
         .body = "Der Server stellt neue Zugangsdaten aus und startet den Empfang. Bisherige Zugangsdaten dieses "
                 "Eingangs gelten danach nicht mehr; ein verbundener Encoder muss die neuen übernehmen. Ist noch "
                 "keine Übertragung offen, wird sie geöffnet.",
         .cancel_label = "Abbrechen",
         .confirm_label = "Eingang starten"});
    if (answer.cancelled) d.start_confirmation.reset();
    if (answer.confirmed) {
      // Copied out first, because the reset destroys the stored id and the request still needs it.
      const Uuid source_id = *d.start_confirmation;
      d.start_confirmation.reset();
      result.request = encoder_access_request(
          d, build_start_network_input(d, source_id, source_profile(selected, source_id)));
    }
    return result;
  }

  // 7. The main window.
  EncoderBodyClicks clicks;
  ui::FooterResult footer;
  bool close_asked = false;
  if (ui::begin_modal("encoder-access", ui::dialog_look(kDialogWidth))) {
    {
      // The surrounding block ends this scope object before end_modal is called; the nesting has
      // to stay that way round.
      const ui::DialogBodyScope body = ui::dialog_body_frame(kDialogWidth);
      ImGui::PushFont(ui::mirelo::kit_font(16.0F, ui::mirelo::FontWeight::Medium));
      ui::said_label("Encoderzugang", 16.0F, palette::kText);
      ImGui::PopFont();
      note(fmt::format("{} · Fester Icecast-Zugang für externe Encoder", selected->title));
      if (space_changed) {
        note("Die Veranstaltungsvorlage wurde geändert. Dein Entwurf bleibt erhalten. Zum Laden der aktuellen "
             "Verbindungsdaten zuerst die Eingaben verwerfen und den Serverstand prüfen.");
      }
      const float display_height = ImGui::GetIO().DisplaySize.y;
      // Keeps 250 points of the display height free for what surrounds the scrolling area, but
      // gives that area at least 160. With pt at a scale of 1, a display 900 high leaves 650,
      // while one of 380 would leave 130 and gets 160.
      const float inner = std::max(display_height - pt(250.0F), pt(160.0F));
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0F, 0.0F, 0.0F, 0.0F));
      if (ImGui::BeginChild("encoder-access-content", ImVec2(0.0F, inner))) {
        const bool ours = view_is_ours(d, s);
        // The plain pointers refer to data owned by the snapshot and the dialog, so the body is
        // good for this frame only. `ours` is tested first because it proves that s.encoder_access
        // has a value.
        const EncoderAccessBody body{
            .access = ours && d.loaded && s.encoder_access->access ? s.encoder_access->access.get() : nullptr,
            .dialog = &d,
            .network_inputs = event_config::filter_source_entries(selected->config),
            .sources = &selected->config.sources,
            .snapshot = &s,
            .can_act = enabled,
            .password_valid = encoder_draft_valid(d.password_draft),
            .issued = ours ? s.encoder_access->network_start.get() : nullptr};
        clicks = encoder_access_body(body, env);
      }
      // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
      // condition, as does the matching PopStyleColor.
      ImGui::EndChild();
      ImGui::PopStyleColor();
      // Asked again after the body was drawn, so the footer already reflects what was typed in
      // this frame.
      const bool changed = d.draft_changed();
      const bool access_present = view_is_ours(d, s) && s.encoder_access->access;
      const std::string_view status = footer_status(d);
      footer = ui::dialog_footer(ui::FooterSpec{
          .secondary_label = "Schließen",
          .status = status.empty() ? std::nullopt : std::optional<std::string_view>(status),
          .primary_label = "Speichern …",
          .primary_enabled = enabled && can_edit_inputs(s) && !space_changed && d.loaded && access_present &&
                             changed && encoder_draft_valid(d.password_draft),
          .secondary_enabled = d.idle(),
          .show_discard = enabled && changed});
    }
    close_asked = ui::end_modal(false);
  }
  // 8. What the operator asked for, in this order.
  if (footer.primary_clicked) d.save_confirmation = true;
  if (footer.discard_clicked) {
    d.password_draft = d.saved_password;
    d.reveal_password = false;
  }
  // While a request is pending, closing is ignored. Otherwise an unchanged draft closes at once,
  // and a changed one first brings up the question about discarding.
  if ((footer.secondary_clicked || close_asked) && d.idle()) {
    if (!d.draft_changed()) {
      result.request = encoder_access_request(d, encoder_action::Close{});
      result.close = true;
      return result;
    }
    d.discard_confirmation = true;
  }
  if (clicks.start) d.start_confirmation = clicks.start;
  if (clicks.check_requested) {
    // The new revision must be in place before the request is built, since the request copies it.
    // With the dialog at 4 and the event at 5, the load goes out with 5, and an answer for 5 then
    // passes view_is_ours; with 4 the dialog would stay out of date.
    d.space_revision = selected->revision;
    d.password_draft.clear();
    d.saved_password.clear();
    d.loaded = false;
    d.reveal_password = false;
    result.request = encoder_access_request(d, encoder_action::Load{});
  }
  return result;
}

// Answers a request at once inside the preview snapshot. Each branch sets an outcome with the
// payload's request id, because sync_encoder_outcome would otherwise keep the dialog waiting. The
// error text of a failure becomes the dialog's message.
void preview_encoder_apply(RuntimeSnapshot& preview, const command::Encoder& payload) {
  const auto fail = [&](std::string_view text) {
    preview.error_text = std::string(text);
    preview.encoder_result = ResultMarker::failed(payload.request_id);
  };
  if (std::holds_alternative<encoder_action::Load>(payload.action)) {
    const protocol::EventSpace* space = space_in_list(preview, payload.event_space_id);
    auto access = std::make_shared<protocol::EncoderAccess>();
    access->password = core::SecretString("Beispiel-Pass-42");
    access->updated_at = core::Timestamp::now();
    access->listening = true;
    if (space) {
      for (const event_config::IngestTemplate& t : space->config.ingest_templates) {
        // Mountpoint and format come from the template's Icecast part, so templates without one
        // give no entry.
        if (!t.icecast) continue;
        protocol::EncoderSource source;
        source.source_id = t.source_id;
        source.label = "Predigt · Original";
        source.server_host = "icecast.beispiel.invalid";
        source.server_port = 8443;
        source.tls = true;
        source.mountpoint = t.icecast->mountpoint;
        source.username = "source";
        source.format = t.icecast->format;
        access->sources.push_back(std::move(source));
      }
    }
    EncoderAccessView view;
    // A reload keeps the data of a network input already started for the same event; for another
    // event it is dropped.
    if (preview.encoder_access && preview.encoder_access->event_space_id == payload.event_space_id) {
      view.network_start = preview.encoder_access->network_start;
    }
    view.access = std::move(access);
    // Event, revision and scope are taken from the request, so the record matches the dialog that
    // asked for it.
    view.event_space_id = payload.event_space_id;
    view.revision = payload.revision;
    view.scope = payload.scope;
    preview.encoder_access = std::move(view);
    preview.encoder_result = ResultMarker::succeeded(payload.request_id);
    return;
  }
  if (std::holds_alternative<encoder_action::SavePassword>(payload.action)) {
    fail(kPreviewPasswordNotSaved);
    return;
  }
  if (const auto* start = std::get_if<encoder_action::StartNetworkInput>(&payload.action)) {
    const protocol::EventSpace* space = space_in_list(preview, payload.event_space_id);
    // Start data can only be attached to an existing record. Without one the start still counts as
    // succeeded, but no access data appears.
    if (preview.encoder_access) {
      preview.encoder_access->network_start = std::make_shared<const NetworkInputStart>(
          demo_network_start(start->source_id, source_profile(space, start->source_id)));
    }
    preview.encoder_result = ResultMarker::succeeded(payload.request_id);
    return;
  }
  // Every other action, Close among them, ends with the record removed.
  preview.encoder_access.reset();
  preview.encoder_result = ResultMarker::succeeded(payload.request_id);
}

void preview_encoder_access(ControlRoomApp& app) {
  if (!app.preview || !app.preview->event_spaces || app.preview->event_spaces->empty()) return;
  RuntimeSnapshot& s = *app.preview;
  // The list is shared and read-only, so the template is added to a copy that then replaces it.
  // `config` refers into that copy, which is why config_in_use is set before the copy is moved
  // away.
  std::vector<protocol::EventSpace> spaces = *s.event_spaces;
  event_config::EventConfig& config = spaces.front().config;
  if (!config.sources.empty()) {
    config.ingest_templates.push_back(
        event_config::default_ingest_template(config.sources.front().id, 1, ImportProfile::IcecastListen));
  }
  s.config_in_use = config;
  s.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(std::move(spaces));
  open_encoder_access(app);
}

void preview_encoder_networks(ControlRoomApp& app) {
  if (!app.preview) return;
  demo_encoder_sources(*app.preview);
  open_encoder_access(app);
}

}  // namespace quarn::app
