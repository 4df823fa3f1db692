#pragma once

// The page of one archived broadcast inside the archive workspace: its state and dates,
// whether its archive can be used, its tracks and confirmed texts, and the buttons that
// play, page through texts and save. It only reads the snapshot and stores at most one
// chosen action.

#include <optional>

#include "quarn/app/archive/archive_workspace.hpp"
#include "quarn/protocol/archive_detail.hpp"

namespace quarn::app::archive {

// The texts and checks the page and the workspace share.
struct PageFlags {
  bool waiting = false;
  bool save_running = false;
};

// The page's kinds of line, each also reported to the accessibility records: muted
// (11 px, #a1a1a6), amber (#ecc170) and plain text.
void muted_line(std::string_view text);
void amber_line(std::string_view text);
void plain_line(std::string_view text);

// "{:02}:{:02}:{:02}" of max(samples, 0) at 48 kHz; the hours grow past two digits.
std::string track_duration_text(std::int64_t samples);

// The German status text of a broadcast ("Abgelaufen" once its period is over).
std::string_view broadcast_status_text(const protocol::Event& broadcast, const core::Timestamp& now);

void broadcast_page(const protocol::ArchiveDetail& detail, ArchiveWorkspace& context, const PageFlags& flags,
                    const core::Timestamp& now, const core::TimeZone& zone, std::optional<ArchiveAction>& action);

}  // namespace quarn::app::archive
