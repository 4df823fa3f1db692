#pragma once

// The one rule set an event configuration must pass before it is saved, sent,
// streamed or compared. Every check is a pure function: it never changes its input
// and reports the fixed English message of the first rule that fails (the listener
// information rules answer in German, passed through unchanged); later rules are not
// evaluated.

#include <string_view>

#include "quarn/event_config/event_config.hpp"
#include "quarn/event_config/ingest_template.hpp"
#include "quarn/event_config/notice_checks.hpp"
#include "quarn/event_config/text_rules.hpp"

namespace quarn::event_config {

// Pre-roll, listener information, list sizes, sources, listener channels, the
// original source, then video sources and ingest templates.
CheckResult validate_event_config(const EventConfig& config);

// The rules on `video_sources` and `ingest_templates`; meaningful only once every
// earlier rule of validate_event_config has passed.
CheckResult validate_media_inputs(const EventConfig& config);

// True when the settings are invalid: the general limits, then what the profile
// requires of container, encryption, payload type, latency and MPEG-TS ids.
bool check_import_settings(const ImportSettings& settings);

// True when the mount point is invalid: 2 to 128 bytes of letters, digits, "-", ".",
// "_" and "/", beginning with "/", without empty, "." or ".." segments and not under
// "/admin/".
bool check_icecast_mountpoint(std::string_view mountpoint);

// True when the SRT origin is invalid: an "srt" URL with a host and an explicit
// non-zero port, no credentials, no path beyond "/", no query or fragment, at most
// 2048 bytes without white space or control characters, and a valid stream id.
bool check_fetch_origin(const FetchInput& fetch);

// True when the stream id is not 1 to 512 bytes or contains a control character.
bool check_stream_id(std::string_view stream_id);

}  // namespace quarn::event_config
