#pragma once

// The AI tab of the statistics report: notes on the measurements, usage per broadcast
// and model, delay distributions per channel, and the single AI segments with their
// pager, picker and detail. The segment list is built once per loaded report.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/app/statistics/report_view.hpp"
#include "quarn/app/statistics/statistics_workspace.hpp"
#include "quarn/protocol/statistics.hpp"
#include "quarn/protocol/statistics_ai.hpp"

namespace quarn::app {

inline constexpr std::size_t kSegmentPageSize = 50;
inline constexpr std::size_t kSegmentReadLimit = 50'000;

std::string format_marked_count(std::uint64_t value, bool marked);  // "{} · unvollständig"
std::string format_ms_offset(std::optional<std::uint64_t> milliseconds);  // "{:.3} s"
// "%d.%m.%Y %H:%M:%S.mmm" in Europe/Berlin; none or beyond the calendar: "Nicht erfasst".
std::string format_unix_ms(std::optional<std::uint64_t> milliseconds);
std::string segment_position_text(const protocol::Segment& segment);  // "10.000–15.000 s"
std::string_view segment_status_label(std::string_view status);
std::string segment_summary_line(const protocol::Segment& segment);
SegmentKey segment_key(const protocol::Segment& segment);

StatRows stats_ai_call_rows(std::span<const protocol::Usage> usage);
StatRows stats_ai_token_rows(std::span<const protocol::Usage> usage);
StatRows stats_ai_audio_rows(std::span<const protocol::Usage> usage);
StatRows stats_ai_latency_rows(std::span<const protocol::Latency> latency);
StatRows stats_segment_rows(std::span<const protocol::Segment> page);
StatRows segment_step_rows(const protocol::Segment& segment);

// Rebuilds the list when `report` is not the object it was built from: page 0, no
// selection.
void refresh_segment_list(SegmentListState& state, const std::shared_ptr<const protocol::Report>& report);
// ⌈n / 50⌉.
std::uint64_t segment_page_count(std::size_t segments);

void statistics_ai_tab(const protocol::Report& report);
void segment_list_view(SegmentListState& state, const std::shared_ptr<const protocol::Report>& report);
void segment_detail_ui(const protocol::Segment& segment);

}  // namespace quarn::app
