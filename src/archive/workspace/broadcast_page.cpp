/*
 * Draws the page of one broadcast: heading and dates, then either the reason why its archive
 * cannot be used or two tabs with audio tracks and transcripts. The tab functions read the archive
 * detail, whose parts may each be absent, failed or loaded, and enable their buttons from that
 * state and the page flags. A click only stores a value in the shared action, where a later one
 * replaces it; nothing is played, loaded or saved here. The line helpers at the end also serve the
 * workspace around the page.
 */
#include "broadcast_page.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "quarn/protocol/archive_checks.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/tab_strip.hpp"

namespace quarn::app::archive {

namespace {

namespace palette = ui::mirelo::palette;
namespace text_size = ui::mirelo::text_size;
using ui::mirelo::pt;
using protocol::RecordingKind;

// Matches the 1024 in the warnings below. A list of exactly this length is treated as possibly cut
// off, because a complete list of that size looks the same.
constexpr std::size_t kTrackListLimit = 1024;
// Once this many text recordings are loaded, the button for more is disabled and the list is
// declared incomplete. The number is repeated in the warning text.
constexpr std::size_t kTextListLimit = 4096;

void heading(std::string_view text, float size) {
  ui::label_str(text, size, palette::kText);
  ui::record_last_item(ui::WidgetRole::Label, text);
}
void muted(std::string_view text) { muted_line(text); }
void amber(std::string_view text) { amber_line(text); }
void plain(std::string_view text) { heading(text, text_size::kBody); }

bool button(std::string_view label, bool enabled) {
  // The second test ensures that a disabled button never yields an action, whatever the widget
  // reports.
  return ui::action_button(label, ui::ButtonTone::Dark, enabled).clicked && enabled;
}

// A row of buttons that wraps when the next one does not fit.
void next_in_row() {
  ImGui::SameLine();
  // NewLine undoes the SameLine when fewer than 110 units remain, so the next button starts a new
  // row.
  if (ImGui::GetContentRegionAvail().x < pt(110.0F)) ImGui::NewLine();
}

// Keeps equally labelled buttons of different entries apart in ImGui. The id is hashed as a byte
// range, so zero bytes inside it do not cut it short. Each call needs a matching PopID.
void scope_for(const core::Uuid& id) {
  const auto& bytes = id.bytes();
  const char* p = reinterpret_cast<const char*>(bytes.data());
  ImGui::PushID(p, p + bytes.size());
}

// The pointer refers into the broadcast's configuration and is null when the id is not listed
// there; callers then fall back to other text.
const event_config::ListenerChannel* channel_of(const protocol::Event& broadcast, const core::Uuid& id) {
  for (const auto& channel : broadcast.config.channels) {
    if (channel.id == id) return &channel;
  }
  return nullptr;
}
const event_config::InputSource* source_of(const protocol::Event& broadcast, const core::Uuid& id) {
  for (const auto& source : broadcast.config.sources) {
    if (source.id == id) return &source;
  }
  return nullptr;
}

// Null covers both media information that has not arrived and a failed request; broadcast_page
// tells the two apart itself where it matters.
const protocol::MediaAvailability* confirmed_media(const protocol::ArchiveDetail& detail) {
  if (!detail.media || !detail.media->has_value()) return nullptr;
  return &**detail.media;
}

// The three buttons need different confirmations: listening needs segments for this kind of track,
// MP3 needs playback jobs as well, and SRT needs recording captions but no segments. All of them
// need stored material and no pending request or running save.
void track_actions(const protocol::ArchiveDetail& detail, const ArchiveTrack& track, bool stored,
                   const PageFlags& flags, std::optional<ArchiveAction>& action) {
  const protocol::MediaAvailability* media = confirmed_media(detail);
  const bool usable = !flags.save_running && !flags.waiting && media && stored;
  // Inputs and outputs are confirmed separately, so a server may offer one kind of track and not
  // the other.
  const bool segments = media && (track.kind == RecordingKind::Input ? media->source_segments : media->output_segments);
  if (button("Anhören", usable && segments)) {
    action = archive_action::Play{static_cast<std::uint8_t>(track.kind), track.track_id, detail.broadcast.id};
  }
  next_in_row();
  // usable already implies media, so the pointer is only dereferenced when it is set.
  if (button("MP3 speichern", usable && segments && media->playback_jobs)) {
    action = archive_action::Save{detail.broadcast.id, ArchiveExportKind::Mp3, track};
  }
  next_in_row();
  if (button("SRT speichern", usable && media->recording_captions)) {
    action = archive_action::Save{detail.broadcast.id, ArchiveExportKind::Srt, track};
  }
  // Refers to the item drawn last, the SRT button, so it must directly follow it. The flag shows
  // the hint on a disabled button too.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s",
                      "Bestätigte Phrasen auf der Audiozeitachse speichern. Unvollständige Sprachausgaben "
                      "können noch nicht ausgesprochene Textteile enthalten.");
  }
}

void audio_tab(const protocol::ArchiveDetail& detail, const PageFlags& flags, std::optional<ArchiveAction>& action) {
  const protocol::Event& broadcast = detail.broadcast;
  heading("Sprachkanäle", text_size::kBody);
  // Three states: a failed request shows its error, a loaded list its tracks, and an absent one
  // nothing below the heading.
  if (detail.outputs && !detail.outputs->has_value()) {
    amber(core::error_kind_message(detail.outputs->error()));
  } else if (detail.outputs) {
    const auto& outputs = **detail.outputs;
    if (outputs.size() == kTrackListLimit) {
      amber("Der Server liefert höchstens 1024 Sprachspuren. Diese Liste ist möglicherweise unvollständig.");
    }
    if (outputs.empty()) muted("Keine gespeicherten Sprachspuren.");
    for (const auto& recording : outputs) {
      scope_for(recording.id);
      const auto* channel = channel_of(broadcast, recording.channel_id);
      plain(channel ? fmt::format("{} · {}", channel->label, channel->language)
                    : fmt::format("Sprachkanal {}", recording.channel_id.to_string()));
      muted(fmt::format("{} gespeichert · {} Abschnitte · {}", track_duration_text(recording.recorded_samples),
                        recording.stored_segments, recording.channels == 2 ? "Stereo" : "Mono"));
      // Compares the recorded amount with the span it should fill. From sample 0 to 480000 with
      // 432000 recorded, 48000 samples or one second are missing, and the gap line appears even
      // when both counters are 0. Without both ends this test is skipped.
      const bool short_of_range = recording.first_sample && recording.last_sample &&
                                  recording.recorded_samples < *recording.last_sample - *recording.first_sample;
      if (recording.dropped_frames > 0 || recording.failed_segments > 0 || short_of_range) {
        amber(fmt::format("Lücken · {} verworfene Frames · {} fehlgeschlagene Abschnitte",
                          recording.dropped_frames, recording.failed_segments));
      }
      // An open track is only marked as such; its buttons depend on stored segments, not on
      // closing.
      if (!recording.closed_at) muted("Die Spur ist noch nicht geschlossen.");
      track_actions(detail, ArchiveTrack{RecordingKind::Output, recording.id}, recording.stored_segments > 0, flags,
                    action);
      ui::separator_line();
      ImGui::PopID();
    }
  }

  heading("Originaleingänge", text_size::kBody);
  if (detail.inputs && !detail.inputs->has_value()) {
    amber(core::error_kind_message(detail.inputs->error()));
  } else if (detail.inputs) {
    const auto& inputs = **detail.inputs;
    muted(fmt::format("{} angenommene Frames · {} gespeicherte Abschnitte", inputs.health.ingest_accepted_frames,
                      inputs.health.stored_segments));
    // These counters cover the inputs as a whole; gaps of a single track are found below from its
    // own sample range.
    if (inputs.health.dropped_frames > 0 || inputs.health.failed_segments > 0) {
      amber(fmt::format("{} verworfene Frames · {} fehlgeschlagene Abschnitte", inputs.health.dropped_frames,
                        inputs.health.failed_segments));
    }
    if (inputs.tracks.size() == kTrackListLimit) {
      amber("Der Server liefert höchstens 1024 Eingangsspuren. Diese Liste ist möglicherweise unvollständig.");
    }
    if (inputs.tracks.empty()) muted("Keine gespeicherten Eingangsspuren.");
    for (const auto& track : inputs.tracks) {
      scope_for(track.id);
      const auto* source = source_of(broadcast, track.source_id);
      plain(source ? std::string_view(source->label) : std::string_view("Originaleingang"));
      muted(fmt::format("{} gespeichert · {} Abschnitte · {}", track_duration_text(track.recorded_samples),
                        track.segment_count, track.channels == 2 ? "Stereo" : "Mono"));
      // Same comparison as for the outputs, but an input track has both ends at hand: 0 to 96000
      // with 95000 recorded is reported as a gap.
      if (track.recorded_samples < track.last_sample - track.first_sample) {
        amber("Die gespeicherte Spur enthält Lücken.");
      }
      track_actions(detail, ArchiveTrack{RecordingKind::Input, track.id}, track.segment_count > 0, flags, action);
      ui::separator_line();
      ImGui::PopID();
    }
  }
  muted("Die Zeiten stammen aus gespeicherten Samples mit 48 kHz. Metadaten belegen keine hörbare Wiedergabe.");
}

// Shows one loaded page of chunks. Both buttons request a new page for the same text recording and
// rely on the id scope that text_tab has opened around this call.
void text_page(const protocol::ArchiveChunks& page, const core::Uuid& broadcast_id, const PageFlags& flags,
               std::optional<ArchiveAction>& action) {
  muted("Bestätigte Servertexte in Empfangsreihenfolge. Die Anzeige stellt keine Satz- oder Wort-Audio-Zuordnung "
        "her.");
  for (const auto& chunk : page.items) {
    // Any kind other than "original" is labelled as a translation.
    muted(fmt::format("{} · {} · Abschnitt {}", chunk.kind == "original" ? "Original" : "Übersetzung",
                      chunk.language, chunk.ordinal));
    plain(chunk.text);
    ImGui::Dummy(ImVec2(0.0F, pt(6.0F)));
  }
  // Remembers whether a button precedes the next one. Without it next_in_row would pull the second
  // button up beside the spacer of the last chunk.
  bool in_row = false;
  // A set after means that this page was requested from a later point, so only then is there a way
  // back to the beginning, requested with no ordinal.
  if (page.after) {
    if (button("Zum Textanfang", !flags.waiting)) {
      action = archive_action::LoadTextChunks{TextChunkKind::Original, broadcast_id, page.text_recording_id,
                                              std::nullopt};
    }
    in_row = true;
  }
  // The test for items protects back() below, whose ordinal marks where to continue: a page ending
  // with ordinal 40 sends 40.
  if (page.more && !page.items.empty()) {
    if (in_row) next_in_row();
    if (button("Nächste Textabschnitte", !flags.waiting)) {
      action = archive_action::LoadTextChunks{TextChunkKind::Original, broadcast_id, page.text_recording_id,
                                              page.items.back().ordinal};
    }
  }
  ui::separator_line();
}

void text_tab(const protocol::ArchiveDetail& detail, const PageFlags& flags, std::optional<ArchiveAction>& action) {
  const protocol::Event& broadcast = detail.broadcast;
  if (detail.texts && !detail.texts->has_value()) {
    amber(core::error_kind_message(detail.texts->error()));
    return;
  }
  const std::vector<protocol::TextRecording> none;
  // The empty vector gives the reference something to bind to when no texts have arrived, so the
  // empty test below covers both cases.
  const auto& texts = detail.texts ? **detail.texts : none;
  if (texts.empty()) {
    muted("Keine bestätigten Textaufnahmen verfügbar.");
    return;
  }
  for (const auto& text : texts) {
    scope_for(text.id);
    const auto* source = source_of(broadcast, text.source_id);
    const auto* channel = channel_of(broadcast, text.channel_id);
    // Falls back to the language when the configuration no longer lists the source or channel.
    plain(fmt::format("{} → {}", source ? source->label : text.source_language,
                      channel ? channel->label : text.target_language));
    muted(fmt::format("{} · {} Originaltexte → {} · {} Übersetzungen · {}", text.source_language,
                      text.original_chunks, text.target_language, text.translation_chunks,
                      text.closed_at ? "Geschlossen" : "Noch offen"));
    if (button("Texte ansehen", !flags.waiting)) {
      action = archive_action::LoadTextChunks{TextChunkKind::Original, broadcast.id, text.id, std::nullopt};
    }
    // Transcripts can be saved only once their recording is closed, whereas viewing the texts is
    // possible before that.
    const bool saveable = !flags.save_running && !flags.waiting && text.closed_at.has_value();
    next_in_row();
    if (button("Original als TXT", saveable && text.original_chunks > 0)) {
      action = archive_action::Save{broadcast.id, ArchiveExportKind::Txt, TranscriptTarget{text.id, TextSide::Original}};
    }
    next_in_row();
    if (button("Übersetzung als TXT", saveable && text.translation_chunks > 0)) {
      action =
          archive_action::Save{broadcast.id, ArchiveExportKind::Txt, TranscriptTarget{text.id, TextSide::Translation}};
    }
    ui::separator_line();
    // The detail holds chunks of one text recording at a time, so they appear under the entry they
    // belong to and opening another replaces them.
    if (detail.chunks && detail.chunks->text_recording_id == text.id) text_page(*detail.chunks, broadcast.id, flags, action);
    ImGui::PopID();
  }
  if (detail.texts_more) {
    const bool room = texts.size() < kTextListLimit;
    if (button("Weitere Textaufnahmen", room && !flags.waiting)) {
      // Continues from the last loaded recording; back() is valid because an empty list returned
      // above.
      action = archive_action::NextTextRecordings{broadcast.id, texts.back().id};
    }
    if (!room) {
      amber("4096 Textaufnahmen geladen. Weitere Aufnahmen werden in dieser Ansicht nicht geladen; die Liste ist "
            "unvollständig.");
    }
  }
}

}  // namespace

void muted_line(std::string_view text) {
  ui::label_str(text, text_size::kSmall, palette::kMuted);
  ui::record_last_item(ui::WidgetRole::Label, text);
}
void amber_line(std::string_view text) {
  ui::label_str(text, text_size::kCaption, palette::kWarning);
  ui::record_last_item(ui::WidgetRole::Label, text);
}
void plain_line(std::string_view text) {
  ui::label_str(text, text_size::kBody, palette::kText);
  ui::record_last_item(ui::WidgetRole::Label, text);
}

std::string track_duration_text(std::int64_t samples) {
  const std::int64_t s = std::max<std::int64_t>(samples, 0);
  // The divisors are an hour, a minute and a second in samples. 180000000 samples are 3750 seconds
  // and give 01:02:30; parts of a second are dropped.
  return fmt::format("{:02}:{:02}:{:02}", s / 172'800'000, (s / 2'880'000) % 60, (s / 48'000) % 60);
}

std::string_view broadcast_status_text(const protocol::Event& broadcast, const core::Timestamp& now) {
  // The deadline is tested before the status, so a broadcast still marked as archived reads as
  // expired from that very instant on.
  if (broadcast.expires_at && now >= *broadcast.expires_at) return "Abgelaufen";
  switch (broadcast.status) {
    case protocol::EventStatus::Prepared: return "Vorbereitet";
    case protocol::EventStatus::Live: return "Live";
    case protocol::EventStatus::Interrupted: return "Unterbrochen";
    case protocol::EventStatus::Finalizing: return "Nachbereitung";
    case protocol::EventStatus::Archived:
      return broadcast.archive_with_gaps == true ? "Abgeschlossen · Lücken" : "Abgeschlossen";
    case protocol::EventStatus::Expired: return "Abgelaufen";
  }
  // Reached only by a status value outside the cases above; the text is then empty.
  return {};
}

void broadcast_page(const protocol::ArchiveDetail& detail, ArchiveWorkspace& context, const PageFlags& flags,
                    const core::Timestamp& now, const core::TimeZone& zone, std::optional<ArchiveAction>& action) {
  const protocol::Event& broadcast = detail.broadcast;
  if (button("Zur Übersicht", !flags.waiting)) action = archive_action::ListBroadcasts{};
  heading(broadcast.title, text_size::kHeading);
  plain(fmt::format("{} · {}", protocol::archive_date_text(broadcast.started_at, zone),
                    broadcast_status_text(broadcast, now)));
  muted(fmt::format("Ende: {} · Archivfrist: {}", protocol::archive_date_text(broadcast.ended_at, zone),
                    protocol::archive_date_text(broadcast.expires_at, zone)));
  // Everything below depends on a usable archive, so this branch names the reason and returns
  // before tabs and buttons are drawn; the way back to the list was already offered above.
  if (!protocol::archive_is_available(broadcast, now)) {
    if ((broadcast.expires_at && now >= *broadcast.expires_at) || broadcast.status == protocol::EventStatus::Expired) {
      amber("Die Archivfrist ist abgelaufen. Medien und Texte sind nicht mehr abrufbar.");
    } else if (broadcast.status == protocol::EventStatus::Archived) {
      // Marked as archived and not past a known deadline, yet not available: the page reports the
      // confirmation as incomplete.
      amber("Der Server hat Abschluss und Archivfrist dieser Aufnahme nicht vollständig bestätigt.");
    } else {
      amber("Diese Übertragung ist noch nicht archiviert. Medien und Texte stehen nach dem Abschluss zur "
            "Verfügung.");
    }
    return;
  }
  if (broadcast.archive_with_gaps == true) amber("Die Aufnahme enthält gemeldete Lücken.");
  static constexpr ui::TabChoice kTabs[] = {{0, "Audiospuren"}, {1, "Transkripte"}};
  ui::tab_strip("archive-tabs", kTabs, context.tab);
  ui::separator_line();

  const bool failed = detail.media && !detail.media->has_value();
  // NotFound is left out because the muted line below already says that no media reader is
  // confirmed; other errors are shown in addition to it.
  if (failed && detail.media->error() != core::ErrorKind::NotFound) {
    amber(core::error_kind_message(detail.media->error()));
  }
  if (!confirmed_media(detail)) muted("Der Server bestätigt keinen konfigurierten Medienleser.");
  if (button("Archivpaket (ZIP) speichern", !flags.save_running && !flags.waiting && confirmed_media(detail))) {
    action = archive_action::Save{broadcast.id, ArchiveExportKind::Zip, WholeBroadcast{}};
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", "Verfügbare Audio- und Textspuren mit einer Übersicht über Lücken und "
                            "fehlende Inhalte speichern.");
  }
  ImGui::Dummy(ImVec2(0.0F, pt(8.0F)));
  // Any tab value other than 1 shows the audio tracks, including the 0 that a change of event
  // space sets.
  if (context.tab == 1) {
    text_tab(detail, flags, action);
  } else {
    audio_tab(detail, flags, action);
  }
}

}  // namespace quarn::app::archive
