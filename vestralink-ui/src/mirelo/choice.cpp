/*
 * Implements controls for choosing: checkbox, radio button, switch, and two kinds of segmented
 * rows. The first three share one row function that handles size, interaction, recording and label
 * text and returns the rectangle in which each control paints its own glyph. The segmented rows
 * share a layout step, which fits the labels to the width, and a hit step, which settles the
 * selection before anything is painted. Values belong to the caller and are changed through
 * references; the one state kept here between frames is the switch's glide, held in ImGui's window
 * storage.
 */
#include "quarn/ui/mirelo/choice.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <numeric>

#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/painters.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui::mirelo {
namespace {

// Pixels left for the label after the glyph and a gap of 8 points. The floor of 40 points keeps
// the text from wrapping at almost no width in a narrow window.
float wrap_width_for(float glyph_width) {
  return std::max(ImGui::GetContentRegionAvail().x - pt(glyph_width) - pt(8.0F), pt(40.0F));
}

// A key of its own, seeded with the widget's id, so the glide does not share a storage slot with
// something kept under the id itself. The 0 makes ImGui read the string up to its terminator.
ImGuiID glide_key(ImGuiID id) { return ImHashStr("glide", 0, id); }

// An id for a row of segments: the labels' bytes, salted by the kind of row.
ImGuiID segments_id(std::span<const std::string_view> labels, std::string_view salt) {
  ImGuiID id = detail::text_id(salt);
  // Each hash seeds the next, so the order of the labels counts. A changed label gives the row and
  // all its segments new ids.
  for (std::string_view label : labels) id = ImHashData(label.data(), label.size(), id);
  return id;
}

ImDrawFlags segment_corners(std::size_t index, std::size_t count) {
  // Has to come first: a lone segment is also index 0 and would otherwise be rounded on the left
  // only.
  if (count == 1) return ImDrawFlags_RoundCornersAll;
  if (index == 0) return ImDrawFlags_RoundCornersLeft;
  if (index + 1 == count) return ImDrawFlags_RoundCornersRight;
  return ImDrawFlags_RoundCornersNone;
}

struct SegmentHit {
  ImRect rect;
  detail::Interaction item;
};

// Interactions first, then drawing: a click selects in this frame and every segment
// shows the new selection.
std::vector<SegmentHit> segment_hits(ImGuiID row_id, std::span<const std::string_view> labels,
                                     const std::vector<Segment>& segments, ImVec2 origin, float top, float height,
                                     std::size_t& selected, bool& changed) {
  std::vector<SegmentHit> hits;
  // Only origin's x is used; the vertical place comes from top and height, which lets tabs inset
  // its segments.
  float x = origin.x;
  const bool enabled = layout_enabled();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SegmentHit hit;
    hit.rect = ImRect(x, top, x + segments[i].width, top + height);
    x += segments[i].width;
    // The index, not the label, tells segments apart, so two equal labels in one row still get
    // different ids.
    const ImGuiID id = ImHashData(&i, sizeof i, row_id);
    hit.item.id = id;
    hit.item.rect = hit.rect;
    // ItemAdd registers the segment without moving the layout cursor; the callers have already
    // taken the space for the whole row.
    hit.item.visible = ImGui::ItemAdd(hit.rect, id);
    if (hit.item.visible) {
      hit.item.pressed = detail::button_behavior(hit.rect, id, &hit.item.hovered, &hit.item.held);
      hit.item.focused = detail::keyboard_focused(id);
    }
    if (hit.item.pressed && enabled) {
      // Pressing the segment that is already selected does not count as a change. In a disabled
      // layout neither the selection nor the flag is touched.
      changed = changed || selected != i;
      selected = i;
    }
    hits.push_back(hit);
  }
  // A second pass, because the checked state needs the final selection: with segment 0 selected
  // and 2 clicked, recording in the first loop would list both as checked.
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // Named by the whole label, also when the segment shows it cut.
    record_widget(WidgetInfo{.role = WidgetRole::Button,
                             .name = std::string(labels[i]),
                             .enabled = enabled,
                             .checked = selected == i,
                             .id = hits[i].item.id,
                             .min = hits[i].rect.Min,
                             .max = hits[i].rect.Max});
  }
  return hits;
}

void draw_segment_label(ImDrawList* draw, const ImRect& rect, const Segment& segment, bool bright) {
  ImFont* font = kit_font(text_size::kBody, FontWeight::Medium);
  const ImVec2 size = detail::text_size(font, segment.label);
  detail::draw_text(draw, font, ImVec2(rect.GetCenter().x - size.x * 0.5F, rect.GetCenter().y - size.y * 0.5F),
                    bright ? palette::kText : palette::kMuted, segment.label);
}

}  // namespace

ChoiceRow choice_row(float glyph_width, float glyph_height, std::string_view label, WidgetRole role, bool checked,
                     bool* toggles) {
  ImFont* font = kit_font(text_size::kBody);
  const ImVec2 text = detail::text_size(font, label, wrap_width_for(glyph_width));
  const ImVec2 size = choice_row_size(glyph_width, glyph_height, label);
  const detail::Interaction item = detail::interact(detail::text_id(label), size);
  const bool enabled = layout_enabled();
  ChoiceRow row;
  row.response = detail::to_response(item, enabled);
  // The caller's value is flipped within this frame, and the local copy follows so that the record
  // below already carries the new state. Radio buttons pass no pointer and skip this.
  if (toggles != nullptr && row.response.clicked) {
    *toggles = !*toggles;
    checked = *toggles;
    row.response.changed = true;
  }
  record_last_item(role, label, checked);
  // Glyph and text are both centred on the row, so the glyph sits at the middle of a label that
  // wraps to several lines.
  const float centre_y = item.rect.GetCenter().y;
  // The glyph rectangle is filled in even when the row is not visible; callers check
  // response.visible before painting.
  row.glyph_min = ImVec2(item.rect.Min.x, centre_y - pt(glyph_height) * 0.5F);
  row.glyph_max = ImVec2(item.rect.Min.x + pt(glyph_width), centre_y + pt(glyph_height) * 0.5F);
  if (item.visible) {
    detail::draw_text(ImGui::GetWindowDrawList(), font,
                      ImVec2(item.rect.Min.x + pt(glyph_width) + pt(8.0F), centre_y - text.y * 0.5F), palette::kText,
                      label, wrap_width_for(glyph_width));
  }
  return row;
}

// Glyph, 8 point gap and wrapped text side by side. The tallest of text, glyph and 20 points sets
// the height, so at scale 1 a 16 point glyph with a 17 pixel line still makes a row of 20.
ImVec2 choice_row_size(float glyph_width, float glyph_height, std::string_view label) {
  const ImVec2 text = detail::text_size(kit_font(text_size::kBody), label, wrap_width_for(glyph_width));
  return ImVec2(pt(glyph_width) + pt(8.0F) + text.x, std::max({text.y, pt(glyph_height), pt(20.0F)}));
}

Response checkbox(bool& value, std::string_view label) {
  // value goes in by copy for the record and by address for the toggle, so after this call it is
  // already the new state and the glyph is drawn to match.
  ChoiceRow row = choice_row(16.0F, 16.0F, label, WidgetRole::Checkbox, value, &value);
  if (row.response.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImRect glyph(row.glyph_min, row.glyph_max);
    const float radius = pt(4.0F);
    if (value) {
      draw->AddRectFilled(glyph.Min, glyph.Max, detail::styled(palette::kPrimary), radius);
      paint_icon(draw, glyph.GetCenter(), KitIcon::check, pt(14.0F), palette::kWhite);
    } else {
      draw->AddRect(glyph.Min, glyph.Max, detail::styled(palette::kInputBorder), radius, 0, pt(1.0F));
    }
    if (row.response.focused) detail::paint_focus_ring(draw, glyph, radius, palette::kSuccess);
  }
  return row.response;
}

// Does not change the selection itself: the caller reads clicked from the response and passes the
// new selected on its next call.
Response radio(bool selected, std::string_view label) {
  ChoiceRow row = choice_row(16.0F, 16.0F, label, WidgetRole::RadioButton, selected);
  if (row.response.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre = ImRect(row.glyph_min, row.glyph_max).GetCenter();
    if (selected) {
      draw->AddCircleFilled(centre, pt(8.0F), detail::styled(palette::kPrimary), 32);
      draw->AddCircleFilled(centre, pt(4.0F), detail::styled(palette::kWhite), 24);
    } else {
      // A 1 point stroke around radius 7.5 has its outer edge at 8, the radius of the filled
      // circle, so the glyph keeps its size when selected.
      draw->AddCircle(centre, pt(7.5F), detail::styled(palette::kInputBorder), 32, pt(1.0F));
    }
    if (row.response.focused) {
      // 3 points wide around 9.5, so the ring spans 8 to 11 and begins where the glyph ends.
      draw->AddCircle(centre, pt(9.5F), detail::styled(with_alpha(palette::kSuccess, percent_alpha(40))), 32, pt(3.0F));
    }
  }
  return row.response;
}

// Moves t towards 1 when on and towards 0 when off, by the share of the glide time that has
// passed. A quarter of that time takes 0.5 to 0.75 or to 0.25. The ends are clamped, so a long
// frame simply finishes the glide, and a negative time counts as none.
float advance_glide(float t, bool on, float delta_seconds) {
  const float step = std::max(delta_seconds, 0.0F) / kSwitchGlideSeconds;
  return on ? std::min(t + step, 1.0F) : std::max(t - step, 0.0F);
}

ImU32 switch_track_colour(float t) { return mix(palette::kInputBorder, palette::kPrimary, std::clamp(t, 0.0F, 1.0F)); }

// Knob centre in points from the track's left edge, 9 to 23. With a knob radius of 8 and a track
// 32 wide, that leaves a margin of 1 at either end.
float switch_knob_offset(float t) { return 9.0F + 14.0F * std::clamp(t, 0.0F, 1.0F); }

// Returns -1 while no glide has been stored for the id. The storage belongs to the current window,
// so this has to be called inside the window that shows the switch.
float switch_glide(ImGuiID id) { return ImGui::GetStateStorage()->GetFloat(glide_key(id), -1.0F); }

Response switch_(bool& value, std::string_view label) {
  // Runs before the glide step because a click flips value in here; the knob then starts moving in
  // the same frame.
  ChoiceRow row = choice_row(32.0F, 18.0F, label, WidgetRole::Checkbox, value, &value);
  // The glide lives in ImGui's per-window storage under the widget's id, so it follows
  // the value however it changed (a click or the caller).
  float* t = ImGui::GetStateStorage()->GetFloatRef(glide_key(row.response.id), -1.0F);
  // Negative is the marker for "not stored yet", which works because a running glide stays within
  // 0 to 1.
  if (*t < 0.0F) {
    *t = value ? 1.0F : 0.0F;  // first sight: no glide
  } else {
    *t = advance_glide(*t, value, ImGui::GetIO().DeltaTime);
  }
  // Asks for another frame while the knob is between its ends; at exactly 0 or 1 the requests
  // stop. The step and the request do not depend on visibility, so a switch scrolled out of view
  // also finishes its glide.
  if (*t > 0.0F && *t < 1.0F) request_redraw_within(0.0);
  if (row.response.visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImRect track(row.glyph_min, row.glyph_max);
    draw->AddRectFilled(track.Min, track.Max, detail::styled(switch_track_colour(*t)), pt(9.0F));
    draw->AddCircleFilled(ImVec2(track.Min.x + pt(switch_knob_offset(*t)), track.GetCenter().y), pt(8.0F),
                          detail::styled(palette::kText), 32);
    if (row.response.focused) detail::paint_outer_ring(draw, track, pt(9.0F), palette::kSuccess);
  }
  return row.response;
}

// Widths in points: each label plus 20 of padding if the sum fits, otherwise equal shares. Labels
// of 40, 60 and 100 need 60 + 80 + 120 = 260; with 240 available each segment gets 80. Spare space
// is not handed out.
std::vector<float> segment_widths(std::span<const float> label_widths, float available) {
  std::vector<float> widths;
  widths.reserve(label_widths.size());
  for (float w : label_widths) widths.push_back(w + 20.0F);
  const float sum = std::accumulate(widths.begin(), widths.end(), 0.0F);
  if (sum > available) {
    // The floor of 1 keeps the division defined for an empty list.
    const float share = available / static_cast<float>(std::max<std::size_t>(label_widths.size(), 1));
    std::fill(widths.begin(), widths.end(), share);
  }
  return widths;
}

std::vector<Segment> segment_layout(std::span<const std::string_view> labels, float available) {
  ImFont* font = kit_font(text_size::kBody, FontWeight::Medium);
  std::vector<float> label_widths;
  // Text is measured in pixels but segment_widths works in points, hence the division by the scale
  // here and pt() on the way back.
  for (std::string_view label : labels) label_widths.push_back(detail::text_size(font, label).x / scale());
  const std::vector<float> widths = segment_widths(label_widths, available / scale());
  std::vector<Segment> out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    Segment segment;
    segment.width = pt(widths[i]);
    // Equal shares do not cut every label: in segments of 80, a label of 40 needs only 60 and
    // stays whole, while one of 100 would need 120 and is shortened.
    const bool cut = widths[i] < label_widths[i] + 20.0F;
    // A shortened label may use all but 12 points of its segment instead of all but 20, so in one
    // of 80 it has 68. The floor of 1 keeps the width positive in very small segments.
    segment.label = cut ? detail::ellipsize(font, labels[i], std::max(segment.width - pt(12.0F), 1.0F))
                        : std::string(labels[i]);
    out.push_back(std::move(segment));
  }
  return out;
}

// Goes through the same layout as the drawing, so the space reserved equals the sum of the
// segments painted into it.
ImVec2 toggle_group_size(std::span<const std::string_view> labels, float available) {
  float sum = 0.0F;
  for (const Segment& s : segment_layout(labels, available)) sum += s.width;
  return ImVec2(sum, pt(32.0F));
}

Response toggle_group(std::span<const std::string_view> labels, std::size_t& selected) {
  // Has to be read before hover_only takes the row's space; the layout and the reserved size must
  // use the same figure.
  const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  const std::vector<Segment> segments = segment_layout(labels, available);
  const ImGuiID group_id = segments_id(labels, "toggle-group");
  const detail::Interaction group = detail::hover_only(toggle_group_size(labels, available));
  Response response = detail::to_response(group);
  // Replaces the id of the hover-only item with the row's own, the one the segment ids are derived
  // from.
  response.id = group_id;
  bool changed = false;
  const std::vector<SegmentHit> hits =
      segment_hits(group_id, labels, segments, group.rect.Min, group.rect.Min.y, pt(32.0F), selected, changed);
  response.changed = changed;
  // Returns only after the hits, so the selection and the widget records are up to date even when
  // the row is out of view.
  if (!group.visible) return response;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float radius = pt(10.0F);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const ImRect& r = hits[i].rect;
    const bool is_selected = selected == i;
    const ImDrawFlags corners = segment_corners(i, hits.size());
    if (is_selected) {
      draw->AddRectFilled(r.Min, r.Max, detail::styled(palette::kSelected), radius, corners);
    } else if (hits[i].item.hovered) {
      draw->AddRectFilled(r.Min, r.Max, detail::styled(palette::kRaised), radius, corners);
    }
    draw_segment_label(draw, r, segments[i], is_selected || hits[i].item.hovered);
    // The divider lies on the segment's own left edge and is drawn after its fill, which would
    // otherwise cover it. The first segment has the outer frame there instead.
    if (i > 0) draw->AddRectFilled(r.Min, ImVec2(r.Min.x + pt(1.0F), r.Max.y), detail::styled(palette::kHairline));
  }
  // Focus rings get a loop of their own: in the loop above, the fill of the next segment would be
  // painted over the ring's right side.
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].item.focused) {
      detail::paint_outer_ring(draw, hits[i].rect, radius, palette::kSuccess, segment_corners(i, hits.size()));
    }
  }
  draw->AddRect(group.rect.Min, group.rect.Max, detail::styled(palette::kHairline), radius, 0, pt(1.0F));
  return response;
}

Response tabs(std::span<const std::string_view> labels, std::size_t& selected, bool underline) {
  // Inset of the segments within the track. With 3 points on each side, they are 32 - 6 = 26
  // points high; the underline form has no track and uses the full height.
  const float c = underline ? 0.0F : pt(3.0F);
  const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  // The inset on both sides is taken off before the labels are fitted and added again to the
  // reserved width below.
  const std::vector<Segment> segments = segment_layout(labels, std::max(available - 2.0F * c, 0.0F));
  float sum = 0.0F;
  for (const Segment& s : segments) sum += s.width;
  const ImGuiID row_id = segments_id(labels, underline ? "tabs-underline" : "tabs-track");
  const detail::Interaction row = detail::hover_only(ImVec2(sum + 2.0F * c, pt(32.0F)));
  Response response = detail::to_response(row);
  response.id = row_id;
  bool changed = false;
  // The y of 0 is a filler, as segment_hits takes its vertical place from the next argument.
  const std::vector<SegmentHit> hits = segment_hits(row_id, labels, segments, ImVec2(row.rect.Min.x + c, 0.0F),
                                                    row.rect.Min.y + c, pt(32.0F) - 2.0F * c, selected, changed);
  response.changed = changed;
  if (!row.visible) return response;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (!underline) draw->AddRectFilled(row.rect.Min, row.rect.Max, detail::styled(palette::kRaised), pt(10.0F));
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const ImRect& r = hits[i].rect;
    const bool is_selected = selected == i;
    if (is_selected && !underline) {
      draw->AddRectFilled(r.Min, r.Max, detail::styled(palette::kBackground), pt(8.0F));
      draw->AddRect(r.Min, r.Max, detail::styled(palette::kInputBorder), pt(8.0F), 0, pt(1.0F));
    } else if (is_selected) {
      const float bottom = row.rect.Max.y;
      // The line lies 2 to 4 points below the row's rectangle, outside the 32 points reserved, so
      // whatever follows the tabs has to leave room for it.
      draw->AddRectFilled(ImVec2(r.Min.x, bottom + pt(2.0F)), ImVec2(r.Max.x, bottom + pt(4.0F)),
                          detail::styled(palette::kText), pt(1.0F));
    }
    draw_segment_label(draw, r, segments[i], is_selected || hits[i].item.hovered);
    if (hits[i].item.focused) detail::paint_outer_ring(draw, r, pt(8.0F), palette::kSuccess);
  }
  return response;
}

}  // namespace quarn::ui::mirelo
