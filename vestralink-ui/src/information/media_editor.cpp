/*
 * Edits the video sources and network transport templates of an event draft in ImGui. video_picker
 * and transport_picker rebuild their candidate lists from the config on each call, bring the
 * stored selection into line with them and draw the editor of the selected entry. Plain field
 * edits go straight into the config, while replacing or removing an existing template and removing
 * a video are first stored as pending_change in MediaEditor. media_confirmations asks about that
 * change and apply_media_change carries it out, reporting a failure through editor.message. RTMP
 * coupling ties a video to an audio input and limits what can be edited or removed.
 */
#include "quarn/ui/information/media_editor.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "quarn/event_config/config_edits.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/information/information_editor.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/navigation_list.hpp"

namespace quarn::ui {

namespace {

using event_config::EventConfig;
using event_config::ImportContainer;
using event_config::ImportProfile;
using event_config::IngestTemplate;
using event_config::InputKind;
using event_config::VideoSource;

// The order here is the order of the rows in the profile select, since profile_rows walks these
// arrays.
constexpr std::array kAudioProfiles{ImportProfile::IcecastListen,  ImportProfile::RtpRawOpus,
                                    ImportProfile::RtpOpus,        ImportProfile::RtpMpa,
                                    ImportProfile::SrtListenAudio, ImportProfile::SrtFetchAudio,
                                    ImportProfile::RtmpListen,     ImportProfile::RtmpsListen};
constexpr std::array kVideoProfiles{ImportProfile::RtpRawVp8, ImportProfile::SrtListenVp8};

// One entry of a picker, holding copies so that it stays valid when the config's vectors change.
// The video flag decides which profiles are offered and whether a coupling is looked up.
struct Candidate {
  Uuid id;
  std::string label;
  bool video = false;
};

// Returns a pointer into config.ingest_templates, or null when the source has none. Adding or
// removing templates can invalidate it, so it has to be fetched again after such a change.
IngestTemplate* template_of(EventConfig& config, const Uuid& source_id) {
  for (IngestTemplate& ingest : config.ingest_templates) {
    if (ingest.source_id == source_id) return &ingest;
  }
  return nullptr;
}

const VideoSource* video_of(const EventConfig& config, const Uuid& id) {
  for (const VideoSource& video : config.video_sources) {
    if (video.id == id) return &video;
  }
  return nullptr;
}

// Searches only the inputs, not the video sources; an id that is not found yields the fallback
// text.
std::string input_label(const EventConfig& config, const Uuid& id, std::string_view fallback) {
  for (const event_config::InputSource& source : config.sources) {
    if (source.id == id) return source.label;
  }
  return std::string(fallback);
}

// Keeps the candidates' order, which makes the first candidate the default in keep_selection.
std::vector<Uuid> ids_of(const std::vector<Candidate>& candidates) {
  std::vector<Uuid> ids;
  for (const Candidate& c : candidates) ids.push_back(c.id);
  return ids;
}

// The select of a page's candidates, with the navigation list as its pop-up.
void candidate_select(std::string_view salt, std::string_view name, std::string_view list_id,
                      std::string_view empty_text, std::string_view none_text, const std::vector<Candidate>& candidates,
                      std::optional<Uuid>& selection) {
  std::string shown(none_text);
  std::vector<NavigationEntry> entries;
  for (const Candidate& c : candidates) {
    entries.push_back(NavigationEntry{c.id.to_string(), c.label});
    if (selection && c.id == *selection) shown = c.label;
  }
  // Holds the string that the string_view handed to the navigation list points into, so it must
  // live until the select has been drawn.
  const std::optional<std::string> current = selection ? std::optional(selection->to_string()) : std::nullopt;
  select_field(salt, name, shown, INFINITY, 36.0F, 14.0F, [&] {
    const std::optional<std::string> picked = navigation_list(NavigationList{
        .id = list_id,
        .entries = entries,
        .empty_text = empty_text,
        .selected = current ? std::optional<std::string_view>(*current) : std::nullopt,
    });
    if (!picked) return;
    // Entries carry their ids as text, so the pick is parsed back; text that is no valid id clears
    // the selection.
    const auto id = Uuid::parse(*picked);
    selection = id ? std::optional(*id) : std::nullopt;
    ImGui::CloseCurrentPopup();
  });
}

// Select field over a fixed table of values and labels. It returns true only when a different
// value was picked, so callers can rebuild dependent state without wiping it on a repeated choice.
// A value missing from the table shows an empty label.
template <class Value, std::size_t N>
bool enum_select(std::string_view salt, std::string_view name, Value& value,
                 const std::array<std::pair<Value, std::string_view>, N>& rows) {
  std::string_view shown;
  for (const auto& [v, text] : rows) {
    if (v == value) shown = text;
  }
  bool changed = false;
  select_field(salt, name, shown, INFINITY, 36.0F, 14.0F, [&] {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // choice_entry stands first because it draws the row; with the comparison in front, the row
      // of the current value would vanish.
      if (choice_entry(rows[i].second, rows[i].first == value, static_cast<int>(i)) && rows[i].first != value) {
        value = rows[i].first;
        changed = true;
      }
    }
  });
  return changed;
}

// Edits an integer of another type through the 32-bit number field. The result is clamped before
// it is narrowed, so with limits 0 and 127 an input of 300 is stored as 127 and cannot wrap. A
// value left unedited is not touched.
template <class Int>
void bounded_number(std::string_view name, Int& value, std::int32_t minimum, std::int32_t maximum,
                    std::string_view suffix, float width) {
  std::int32_t shown = static_cast<std::int32_t>(value);
  if (number_field(name, shown, minimum, maximum, 1.0, suffix, width).changed) {
    value = static_cast<Int>(std::clamp(shown, minimum, maximum));
  }
}

// Ticking sets the start value and shows the number field at once; unticking discards the number,
// so a later tick begins at the start value again.
void optional_number(std::string_view title, std::optional<std::uint16_t>& value, std::uint16_t start,
                     std::int32_t minimum, std::int32_t maximum) {
  bool on = value.has_value();
  if (checkbox_field(on, title).changed) {
    if (on) {
      value = start;
    } else {
      value.reset();
    }
  }
  if (value) bounded_number(title, *value, minimum, maximum, "", 140.0F);
}

void video_original_and_timing(VideoSource& video, const EventConfig& config) {
  editor_section_caption("Originalton und Zeit");
  muted_label("Zugehöriger Originalton");
  // A coupling found here locks the choice of original audio and ends the function before the
  // timing part, because the coupling is edited at the network input.
  const std::optional<Uuid> coupling = video_coupling_source(config, video.id);
  const bool had_original = video.original_audio_source_id.has_value();
  const std::string shown = video.original_audio_source_id
                                ? input_label(config, *video.original_audio_source_id, "Ohne Originalton")
                                : std::string("Ohne Originalton");
  ImGui::BeginDisabled(coupling.has_value());
  select_field("video-original", "Originalton der Videoquelle", shown, INFINITY, 36.0F, 14.0F, [&] {
    if (choice_entry("Ohne Originalton", !video.original_audio_source_id, 0)) video.original_audio_source_id.reset();
    for (std::size_t i = 0; i < config.sources.size(); ++i) {
      const event_config::InputSource& source = config.sources[i];
      // Row 0 is the entry for no original, so source 0 takes row 1.
      if (choice_entry(source.label, video.original_audio_source_id == source.id, static_cast<int>(i) + 1)) {
        video.original_audio_source_id = source.id;
      }
    }
  });
  ImGui::EndDisabled();
  // The timing goes when the link to the original audio is removed in this frame. Changing to
  // another input keeps it.
  if (had_original && !video.original_audio_source_id) video.timing.reset();
  if (coupling) {
    help_text(fmt::format("Über RTMP mit {} gekoppelt. Die Kopplung wird unter Netzwerkeingänge bearbeitet.",
                          input_label(config, *coupling, "Audio")));
    return;
  }
  if (!video.original_audio_source_id) return;
  muted_label("Zeitzuordnung");
  enum class Timing : std::uint8_t { None, SenderReports, Offset };
  // Flattens the optional variant into three choices: unset, sender reports or offset. Whatever is
  // set and is not sender reports counts as an offset, so a further alternative in the variant
  // would need its own case here.
  Timing timing = !video.timing ? Timing::None
                  : std::holds_alternative<event_config::SenderReports>(*video.timing) ? Timing::SenderReports
                                                                                      : Timing::Offset;
  static constexpr std::array<std::pair<Timing, std::string_view>, 3> kTimings{
      {{Timing::None, "Ohne feste Zuordnung"},
       {Timing::SenderReports, "RTP-Senderberichte"},
       {Timing::Offset, "Fester Zeitversatz"}}};
  // Acts only on a real change, so choosing the fixed offset again does not put an entered 250 ms
  // back to 0.
  if (enum_select("video-timing", "Zeitzuordnung der Videoquelle", timing, kTimings)) {
    if (timing == Timing::None) video.timing.reset();
    if (timing == Timing::SenderReports) video.timing = event_config::VideoTiming{event_config::SenderReports{}};
    if (timing == Timing::Offset) video.timing = event_config::VideoTiming{event_config::TimingOffset{0}};
  }
  if (video.timing) {
    if (auto* offset = std::get_if<event_config::TimingOffset>(&*video.timing)) {
      number_field("Video-Zeitversatz", offset->offset_ms, -60000, 60000, 1.0, " ms", 140.0F);
      help_text("Zulässiger Zeitversatz: \u221260.000 bis +60.000 ms.");  // U+2212 minus sign
    }
  }
}

void video_source_parts(MediaEditor& editor, EventConfig& config, VideoSource& video) {
  editor_section_caption("Videoquelle");
  muted_label("Name");
  text_input(video.label, "Name der Videoquelle", INFINITY, 200);
  editor_section_caption("Zuhörerzuordnung");
  if (config.channels.empty()) {
    help_text("Zuerst Sprachkanäle für diese Veranstaltung anlegen.");
  } else {
    for (const event_config::ListenerChannel& channel : config.channels) {
      const std::string key = channel.id.to_string();
      ImGui::PushID(key.c_str());
      bool on = std::ranges::find(video.listener_channels, channel.id) != video.listener_channels.end();
      if (checkbox_field(on, channel.label, channel.language).changed) {
        // Erasing first keeps the id unique in the list; a newly ticked channel is then added at
        // the end.
        std::erase(video.listener_channels, channel.id);
        if (on) video.listener_channels.push_back(channel.id);
      }
      ImGui::PopID();
    }
  }
  video_original_and_timing(video, config);
  const bool removable = video_source_removable(config, video.id);
  if (frameless_button("Videoquelle entfernen …", removable)) {
    editor.pending_change = MediaChange{MediaChangeKind::RemoveVideo, std::nullopt, video.id};
  }
  // Must stay right after the button, because the hover test looks at the item drawn last.
  if (!removable) disabled_hover_text("Zuerst die Transportvorlage oder RTMP-Kopplung entfernen.");
}

void transport_profile_section(MediaEditor& editor, EventConfig& config, const Candidate& candidate) {
  editor_section_caption("Transportvorlage");
  muted_label("Profil");
  IngestTemplate* ingest = template_of(config, candidate.id);
  const std::optional<ImportProfile> current = ingest ? std::optional(ingest->settings.profile) : std::nullopt;
  const auto rows = profile_rows(candidate.video, editor.offered_profiles);
  // Two levels are needed: the outer optional tells whether a row was picked in this frame, the
  // inner one is empty for the row without a transport template.
  std::optional<std::optional<ImportProfile>> picked;
  select_field("ingest-profile", "Transportprofil", import_profile_label(current), INFINITY, 36.0F, 14.0F, [&] {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (choice_entry(import_profile_label(rows[i]), rows[i] == current, static_cast<int>(i))) picked = rows[i];
    }
  });
  // A stored profile that the server does not offer is missing from the rows but still shown as
  // the current one, hence this hint. With no offer list set, nothing is said, and Icecast is
  // exempt as in profile_rows.
  if (current && *current != ImportProfile::IcecastListen && editor.offered_profiles &&
      std::ranges::find(*editor.offered_profiles, *current) == editor.offered_profiles->end()) {
    help_text("Dieses Profil empfängt der verbundene Server derzeit nicht. Für kommende Übertragungen "
              "bitte ein angebotenes Profil wählen.");
  }
  // One row means that only the entry without a template is left.
  if (candidate.video && rows.size() == 1) {
    help_text("Der verbundene Server empfängt derzeit keine eigenen Videotransporte. Video kann über RTMP an "
              "einen Audioeingang gekoppelt werden.");
  }
  // Applied after the select has been drawn, as this can add a template. The video choices and the
  // template pointer below are fetched afresh for that reason.
  if (picked) pick_profile(editor, config, candidate.id, *picked);
  const std::vector<Uuid> choices =
      event_config::rtmp_video_source_choices(config.video_sources, candidate.id, config.ingest_templates);
  ingest = template_of(config, candidate.id);
  if (ingest) {
    ingest_settings_fields(*ingest, choices, config);
  } else {
    help_text("Für diese Quelle wird beim Start kein eigener Netzwerkeingang vorbereitet.");
  }
}

}  // namespace

std::string_view import_profile_label(std::optional<ImportProfile> profile) {
  if (!profile) return "Keine Transportvorlage";
  switch (*profile) {
    case ImportProfile::IcecastListen: return "Icecast · Encoder";
    case ImportProfile::RtpRawOpus: return "RTP · Opus (roh)";
    case ImportProfile::RtpOpus: return "RTP · Opus";
    case ImportProfile::RtpMpa: return "RTP · MPEG-Audio";
    case ImportProfile::SrtListenAudio: return "SRT · Audio empfangen";
    case ImportProfile::SrtFetchAudio: return "SRT · Audio abrufen";
    case ImportProfile::RtmpListen: return "RTMP · Audio / Video";
    case ImportProfile::RtmpsListen: return "RTMPS · Audio / Video";
    case ImportProfile::RtpRawVp8: return "RTP · VP8";
    case ImportProfile::SrtListenVp8: return "SRT · VP8";
  }
  return "Keine Transportvorlage";
}

std::string_view container_label(ImportContainer container) {
  switch (container) {
    case ImportContainer::Auto: return "Automatisch";
    case ImportContainer::MpegTs: return "MPEG-TS";
    case ImportContainer::RtpOpus: return "RTP / Opus";
    case ImportContainer::RtpMpa: return "RTP / MPEG-Audio";
    case ImportContainer::RtpVp8: return "RTP / VP8";
    case ImportContainer::Flv: return "FLV";
    case ImportContainer::Icecast: return "Icecast";
  }
  return "Automatisch";
}

// Lists the profiles a source may be given, led by the entry for no template. An unset offer means
// no filter, while an empty one leaves only Icecast for audio and nothing but the first entry for
// video. If RtpOpus and SrtListenVp8 are offered, audio gets none, IcecastListen and RtpOpus, and
// video gets none and SrtListenVp8.
std::vector<std::optional<ImportProfile>> profile_rows(bool video,
                                                       const std::optional<std::vector<ImportProfile>>& offered) {
  std::vector<std::optional<ImportProfile>> rows{std::nullopt};
  // The label table's order: the audio profiles, then the video ones.
  const auto add = [&](ImportProfile profile) {
    if (profile == ImportProfile::IcecastListen || !offered || std::ranges::find(*offered, profile) != offered->end()) {
      rows.emplace_back(profile);
    }
  };
  if (video) {
    for (const ImportProfile profile : kVideoProfiles) add(profile);
  } else {
    for (const ImportProfile profile : kAudioProfiles) add(profile);
  }
  return rows;
}

// Returns the id of the source whose RTMP template carries this video, or nullopt. The first match
// wins.
std::optional<Uuid> video_coupling_source(const EventConfig& config, const Uuid& video_id) {
  for (const IngestTemplate& ingest : config.ingest_templates) {
    if (!ingest.rtmp) continue;
    // get_if yields null for an audio-only mode, so such a template is passed over.
    if (const auto* coupled = std::get_if<event_config::AudioVideo>(&ingest.rtmp->mode);
        coupled && coupled->video_source_id == video_id) {
      return ingest.source_id;
    }
  }
  return std::nullopt;
}

// A video can go only when nothing in ingest_templates refers to it, neither a template of its own
// nor a coupling; otherwise a template would keep the id of a video that no longer exists.
bool video_source_removable(const EventConfig& config, const Uuid& video_id) {
  const bool own_template = std::ranges::any_of(config.ingest_templates,
                                                [&](const IngestTemplate& t) { return t.source_id == video_id; });
  return !own_template && !video_coupling_source(config, video_id);
}

// Keeps a selection that still exists and otherwise falls back to the first candidate: with B
// selected and only A and C left, A is selected. An empty list clears it.
void keep_selection(std::optional<Uuid>& selection, const std::vector<Uuid>& candidates) {
  if (selection && std::ranges::find(candidates, *selection) != candidates.end()) return;
  selection = candidates.empty() ? std::nullopt : std::optional(candidates.front());
}

// Giving a profile to a source without a template is done at once, since there are no settings to
// lose. Replacing or removing an existing template only sets pending_change and waits for the
// answer in media_confirmations.
void pick_profile(MediaEditor& editor, EventConfig& config, const Uuid& source_id, std::optional<ImportProfile> picked) {
  const IngestTemplate* ingest = template_of(config, source_id);
  const std::optional<ImportProfile> current = ingest ? std::optional(ingest->settings.profile) : std::nullopt;
  // Also covers no template and none picked, so the branch below always has a profile.
  if (picked == current) return;
  if (!ingest) {
    if (!event_config::set_source_ingest_profile(config, source_id, picked)) editor.message = std::string(kTemplateNotCreated);
    return;
  }
  editor.pending_change = picked ? MediaChange{MediaChangeKind::ChangeProfile, picked, source_id}
                                 : MediaChange{MediaChangeKind::RemoveTemplate, std::nullopt, source_id};
}

void apply_media_change(MediaEditor& editor, EventConfig& config, const MediaChange& change) {
  switch (change.kind) {
    case MediaChangeKind::None: return;
    case MediaChangeKind::ChangeProfile:
    case MediaChangeKind::RemoveTemplate:
      // RemoveTemplate carries an empty profile, which is why both kinds can share this call.
      if (!event_config::set_source_ingest_profile(config, change.id, change.profile)) {
        editor.message = std::string(kMediaChanged);
      }
      return;
    case MediaChangeKind::RemoveVideo:
      // Something may have been given to the video source since the question was asked.
      if (!video_of(config, change.id) || !video_source_removable(config, change.id)) {
        editor.message = std::string(kMediaChanged);
        return;
      }
      event_config::remove_video_source(config.video_sources, change.id);
      return;
  }
}

// Program and audio PID are kept only for Auto and MpegTs, the containers for which their fields
// are shown. Switching to RtpOpus and back therefore leaves both unset.
void set_container(event_config::ImportSettings& settings, ImportContainer container) {
  settings.container = container;
  if (container != ImportContainer::Auto && container != ImportContainer::MpegTs) {
    settings.program.reset();
    settings.audio_pid.reset();
  }
}

// Video is told by the two VP8 profiles; a channel count other than 2 reads as mono. RtpOpus with
// 2 channels gives "Audio · Stereo".
std::string transport_summary(const IngestTemplate& ingest) {
  const bool video =
      ingest.settings.profile == ImportProfile::RtpRawVp8 || ingest.settings.profile == ImportProfile::SrtListenVp8;
  return fmt::format("{} · {}", video ? "Video" : "Audio", ingest.settings.channels == 2 ? "Stereo" : "Mono");
}

void video_picker(MediaEditor& editor, EventConfig& config) {
  std::vector<Candidate> candidates;
  for (const VideoSource& video : config.video_sources) candidates.push_back(Candidate{video.id, video.label, true});
  keep_selection(editor.video_selection, ids_of(candidates));
  candidate_select("video-picker", "Videoquelle", "video-list", "Keine Videoquelle vorhanden.", "Videoquelle wählen",
                   candidates, editor.video_selection);
  if (frameless_button("+ Videoquelle", config.video_sources.size() < 2)) {
    // The new id is not among the candidates built above, yet the loop below searches the config
    // and already shows its editor in this frame.
    if (const auto added = event_config::add_video_source(config)) editor.video_selection = *added;
  }
  if (config.video_sources.size() >= 2) help_text("Bis zu zwei Videoquellen pro Veranstaltung.");
  if (!editor.video_selection) {
    help_text("Noch keine Videoquelle vorhanden.");
    return;
  }
  for (VideoSource& video : config.video_sources) {
    if (video.id != *editor.video_selection) continue;
    const std::string key = video.id.to_string();
    ImGui::PushID(key.c_str());
    video_source_parts(editor, config, video);
    ImGui::PopID();
    return;
  }
}

void transport_picker(MediaEditor& editor, EventConfig& config) {
  std::vector<Candidate> candidates;
  for (const event_config::InputSource& source : config.sources) {
    if (source.input_kind == InputKind::Network) candidates.push_back(Candidate{source.id, source.label, false});
  }
  // Coupled videos are listed too, although their transport is edited at the audio input.
  for (const VideoSource& video : config.video_sources) candidates.push_back(Candidate{video.id, video.label, true});
  keep_selection(editor.input_selection, ids_of(candidates));
  candidate_select("transport-picker", "Netzwerkeingang", "transport-list", "Keine Netzwerkquelle vorhanden.",
                   "Eingang wählen", candidates, editor.input_selection);
  if (!editor.input_selection) {
    help_text("Zuerst einen Netzwerkeingang oder eine Videoquelle anlegen.");
    return;
  }
  // The result is used without an end check, so the selection must be one of the candidates.
  // keep_selection sees to this earlier in the call, and candidate_select lists only those
  // entries.
  const auto selected = std::ranges::find_if(candidates, [&](const Candidate& c) { return c.id == *editor.input_selection; });
  if (selected->video) {
    if (const std::optional<Uuid> coupling = video_coupling_source(config, selected->id)) {
      // The coupling source is missing from the candidates if it is not a network input, hence the
      // fallback wording.
      const auto source = std::ranges::find_if(candidates, [&](const Candidate& c) { return c.id == *coupling; });
      help_text(fmt::format(
          "Diese Videoquelle erhält ihren Transport über {}. Die Kopplung wird am Audioeingang bearbeitet.",
          source != candidates.end() ? source->label : std::string("den Originalton")));
      return;
    }
  }
  const Candidate candidate = *selected;
  // Ids taken from the source keep the widget state apart when another entry is selected.
  const std::string key = candidate.id.to_string();
  ImGui::PushID(key.c_str());
  transport_profile_section(editor, config, candidate);
  ImGui::PopID();
  help_text("Die Vorlage gilt für kommende Übertragungen. Zugangsdaten und laufende Verbindungen werden beim "
            "Speichern nicht verändert.");
}

// Draws the parts that the template has: icecast, rtmp and fetch each appear only if set, followed
// by container, latency and encryption according to the profile. The ids in choices must belong to
// videos in config, because the label of the coupled one is read straight from the lookup.
void ingest_settings_fields(IngestTemplate& ingest, const std::vector<Uuid>& choices, const EventConfig& config) {
  using event_config::IcecastFormat;
  using event_config::StreamEncryption;
  event_config::ImportSettings& settings = ingest.settings;
  ImGui::Dummy(ImVec2(0.0F, mirelo::pt(8.0F)));
  if (ingest.icecast) {
    muted_label("Mountpoint");
    text_input(ingest.icecast->mountpoint, "Icecast-Mountpoint", INFINITY, 128);
    muted_label("Audioformat");
    static constexpr std::array<std::pair<IcecastFormat, std::string_view>, 4> kFormats{
        {{IcecastFormat::Mp3, "MP3"},
         {IcecastFormat::AacLc, "AAC-LC"},
         {IcecastFormat::OggFlac, "Ogg / FLAC"},
         {IcecastFormat::OggVorbis, "Ogg / Vorbis"}}};
    enum_select("icecast-format", "Icecast-Audioformat", ingest.icecast->format, kFormats);
    help_text("Der native Quarn-Sender verwendet MP3. Andere Formate benötigen einen passenden externen Encoder.");
  }
  if (ingest.rtmp) {
    const auto* coupled = std::get_if<event_config::AudioVideo>(&ingest.rtmp->mode);
    std::string shown = "Nur Audio";
    if (coupled && std::ranges::find(choices, coupled->video_source_id) != choices.end()) {
      shown = video_of(config, coupled->video_source_id)->label;
    }
    select_field("rtmp-video", "RTMP-Videokopplung", shown, INFINITY, 36.0F, 14.0F, [&] {
      if (choice_entry("Nur Audio", coupled == nullptr, 0)) ingest.rtmp->mode = event_config::AudioOnly{};
      for (std::size_t i = 0; i < choices.size(); ++i) {
        const VideoSource* video = video_of(config, choices[i]);
        const bool selected = coupled && coupled->video_source_id == choices[i];
        if (video && choice_entry(video->label, selected, static_cast<int>(i) + 1)) {
          ingest.rtmp->mode = event_config::AudioVideo{choices[i]};
        }
      }
    });
    help_text("Koppelbare Videoquellen haben diesen Originalton, keinen festen Zeitversatz und keine eigene "
              "Transportvorlage.");
  }
  if (ingest.fetch) {
    muted_label("SRT-Ursprung");
    text_input(ingest.fetch->url, "SRT-Ursprung", INFINITY, 2048);
    help_text("srt://Host:Port · ohne Zugangsdaten oder URL-Parameter.");
    // An unset id and an empty one are distinct: ticking stores an empty string, which makes the
    // text field below appear.
    bool stream_id = ingest.fetch->stream_id.has_value();
    if (checkbox_field(stream_id, "Stream-ID verwenden").changed) {
      if (stream_id) {
        ingest.fetch->stream_id = std::string();
      } else {
        ingest.fetch->stream_id.reset();
      }
    }
    if (ingest.fetch->stream_id) text_input(*ingest.fetch->stream_id, "SRT-Stream-ID", INFINITY, 512);
  }
  const ImportProfile profile = settings.profile;
  // For these profiles the container, payload type, latency and encryption fields are skipped.
  const bool plain = profile == ImportProfile::RtmpListen || profile == ImportProfile::RtmpsListen ||
                     profile == ImportProfile::IcecastListen;
  if (!plain) {
    if (profile == ImportProfile::SrtListenAudio || profile == ImportProfile::SrtFetchAudio) {
      muted_label("Container");
      static constexpr std::array<std::pair<ImportContainer, std::string_view>, 3> kContainers{
          {{ImportContainer::Auto, "Automatisch"},
           {ImportContainer::MpegTs, "MPEG-TS"},
           {ImportContainer::RtpOpus, "RTP / Opus"}}};
      // Edited as a copy and stored through set_container, so that switching to RTP / Opus also
      // clears program and audio PID.
      ImportContainer container = settings.container;
      enum_select("container", "Audio-Container", container, kContainers);
      set_container(settings, container);
    } else {
      help_text(fmt::format("Container: {}", container_label(settings.container)));
    }
    // Reads the container after the select above, so choosing RTP / Opus shows the payload type in
    // the same frame.
    if (settings.container == ImportContainer::RtpOpus || settings.container == ImportContainer::RtpVp8) {
      muted_label("RTP-Payload-Typ");
      // The RTP header gives the payload type 7 bits, hence 0 to 127.
      bounded_number("RTP-Payload-Typ", settings.payload_type, 0, 127, "", 100.0F);
    }
    muted_label("Transportlatenz");
    bounded_number("Transportlatenz", settings.latency_ms, 20, 3000, " ms", 140.0F);
    if (profile == ImportProfile::SrtListenAudio || profile == ImportProfile::SrtFetchAudio ||
        profile == ImportProfile::SrtListenVp8) {
      muted_label("Verschlüsselung");
      static constexpr std::array<std::pair<StreamEncryption, std::string_view>, 4> kEncryptions{
          {{StreamEncryption::None, "Ohne"},
           {StreamEncryption::Aes128, "AES-128"},
           {StreamEncryption::Aes192, "AES-192"},
           {StreamEncryption::Aes256, "AES-256"}}};
      enum_select("encryption", "SRT-Verschlüsselung", settings.encryption, kEncryptions);
      help_text("Die Vorlage speichert keine Passphrase. Verschlüsselte Eingänge benötigen einen "
                "gesondert eingerichteten Serverzugang.");
      // Must agree with the condition in set_container, or numbers could stay stored that no field
      // shows.
      if (settings.container == ImportContainer::Auto || settings.container == ImportContainer::MpegTs) {
        optional_number("MPEG-TS-Programm", settings.program, 1, 1, 65535);
        optional_number("Audio-PID", settings.audio_pid, 32, 32, 8190);
      }
    }
  }
  help_text(transport_summary(ingest));
}

// Has to be called each frame while a change is pending, since the dialog is drawn here. If
// neither button was pressed, the change stays pending.
void media_confirmations(MediaEditor& editor, EventConfig& config, bool allow_confirm) {
  if (editor.pending_change.kind == MediaChangeKind::None) return;
  ConfirmSpec spec{.id = "media-confirm", .cancel_label = "Weiter bearbeiten", .confirm_enabled = allow_confirm};
  switch (editor.pending_change.kind) {
    case MediaChangeKind::RemoveVideo:
      spec.title = "Videoquelle entfernen?";
      spec.body = "Die Videoquelle und ihre Zuhörerzuordnungen werden aus diesem Entwurf entfernt.";
      spec.confirm_label = "Entfernen";
      break;
    case MediaChangeKind::RemoveTemplate:
      spec.title = "Transportvorlage entfernen?";
      spec.body = "Der Eingang bleibt erhalten. Für kommende Übertragungen wird kein eigener "
                  "Netzwerktransport vorbereitet.";
      spec.confirm_label = "Entfernen";
      break;
    // ChangeProfile ends up here, as None has been handled above.
    default:
      spec.title = "Transportprofil wechseln?";
      spec.body = "Die bisherigen Transporteinstellungen werden durch die Vorgaben des gewählten Profils ersetzt. "
                  "Eine bestehende RTMP-Videokopplung wird dabei gelöst.";
      spec.confirm_label = "Profil wechseln";
      break;
  }
  const ConfirmResult answer = confirm_dialog(spec);
  if (answer.cancelled) {
    editor.pending_change = MediaChange{};
  } else if (answer.confirmed) {
    // Emptied before applying, so the question does not return even when the change fails and only
    // leaves a message.
    const MediaChange change = std::exchange(editor.pending_change, MediaChange{});
    apply_media_change(editor, config, change);
  }
}

}  // namespace quarn::ui
