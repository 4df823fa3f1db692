#pragma once

// The lists and edit rules behind the event editor's pickers and source cards: the
// pre-roll entries, which sources and channels may be removed, the sources' languages
// and the shown glossary of a translation route, the channel layouts of a local device and the switch of a
// source's kind, and the duplicate name rule.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/app/runtime/runtime_snapshot.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/event_config.hpp"
#include "quarn/protocol/glossary.hpp"

namespace quarn::app::administration {

using core::Uuid;

inline constexpr std::uint8_t kMaxPrerollSeconds = 10;
inline constexpr std::uint16_t kAddedChannelLimit = 32;
inline constexpr std::size_t kMaxDuplicateNameBytes = 200;

struct PrerollEntry {
  std::uint8_t seconds = 0;
  std::string text;
  friend bool operator==(const PrerollEntry&, const PrerollEntry&) = default;
};
// "Kein Vorlauf", "1 Sekunde", "2 Sekunden" … "10 Sekunden".
std::array<PrerollEntry, kMaxPrerollSeconds + 1> preroll_entries();
// The closed field: "Kein Vorlauf" for 0, else "{} Sekunden" (also for 1).
std::string preroll_closed_text(std::uint8_t seconds);

// A source stays while a channel's route, a video source's original audio, an ingest
// template or the original-source choice uses it.
bool source_removable(const event_config::EventConfig& config, const Uuid& source_id);
// A channel stays while a video source lists it.
bool channel_removable(const event_config::EventConfig& config, const Uuid& channel_id);

using SourceLanguages = UuidMap<std::string>;
SourceLanguages source_languages_by_id(const std::vector<event_config::InputSource>& sources);
// "{name} · v{version}", "Zugeordnetes Glossar · noch nicht geladen" or "Kein Glossar".
std::string glossary_shown_text(const std::vector<protocol::GlossarySummary>& glossaries,
                                const std::optional<Uuid>& glossary_id);

enum class ChannelLayout : std::uint8_t { Mono, Stereo, MixedMono };
inline constexpr std::array<ChannelLayout, 3> kChannelLayouts = {ChannelLayout::Mono, ChannelLayout::Stereo,
                                                                 ChannelLayout::MixedMono};
std::string_view channel_layout_text(ChannelLayout layout);
ChannelLayout channel_layout_of(const event_config::InputSource& source);
// Applies a layout to a local source: the format, lists cut to the count and filled
// with (first channel + 1) mod 32 (0 for an empty list) and gain 1.0. True when the
// source changed.
bool apply_channel_layout(event_config::InputSource& source, ChannelLayout layout);
// Changes a source's kind: lists emptied, mono; a local source starts on channel 0
// at unity gain. Nothing when the kind is already that.
bool set_source_kind(event_config::InputSource& source, event_config::InputKind kind);
// Sets a network source's format and its template's channel count (2 stereo, 1 mono).
bool set_network_output_format(event_config::InputSource& source, std::vector<event_config::IngestTemplate>& templates,
                               event_config::OutputFormat format);


// At most 200 bytes, something left after trimming, no control character.
bool duplicate_name_acceptable(std::string_view name);

}  // namespace quarn::app::administration
