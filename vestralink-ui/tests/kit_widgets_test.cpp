// The kit's widgets in a headless ImGui with the real fonts: what they allocate,
// record, draw and do under the pointer and the keyboard.

#include <gtest/gtest.h>

#include <array>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/mirelo/button.hpp"
#include "quarn/ui/mirelo/choice.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/inputs.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "widget_support.hpp"

namespace quarn::ui::mirelo {
namespace {

using test_support::UiHarness;

float width_of(const WidgetInfo& info) { return info.max.x - info.min.x; }
float height_of(const WidgetInfo& info) { return info.max.y - info.min.y; }
ImVec2 centre_of(const WidgetInfo& info) { return ImVec2((info.min.x + info.max.x) / 2, (info.min.y + info.max.y) / 2); }

// Measures with the kit's own font, so the expected widths below follow the real letters instead
// of fixed numbers. The size must be the one the button size uses, for example 12 for `xs`.
float medium_label_width(std::string_view text, float size) {
  return detail::text_size(kit_font(size, FontWeight::Medium), text).x;
}

// Moves the keyboard focus to a widget drawn in the harness window.
void focus(ImGuiID id) { detail::request_keyboard_focus(id); }

TEST(KitButtonWidget, AllocatesItsSizeTableAndReportsItself) {
  UiHarness ui;
  auto draw = [] {
    button({.text = "Speichern"});
    button({.text = "Neu", .icon = KitIcon::plus});
    button({.text = "Senden", .loading = true});
    button({.text = "Klein", .icon = KitIcon::plus, .size = ButtonSize::xs});
    button({.text = "Kanal hinzuf\xC3\xBCgen", .icon = KitIcon::plus, .size = ButtonSize::icon_sm});
  };
  ui.frames(2, draw);
  const WidgetInfo& plain = ui.get("Speichern", WidgetRole::Button);
  // The 20 is the padding of 10 on each side. An icon adds 16 and a gap of 6, which makes the 42
  // below.
  EXPECT_FLOAT_EQ(width_of(plain), medium_label_width("Speichern", 14) + 20);
  EXPECT_FLOAT_EQ(height_of(plain), 32);
  EXPECT_FLOAT_EQ(width_of(ui.get("Neu")), medium_label_width("Neu", 14) + 42);
  EXPECT_FLOAT_EQ(width_of(ui.get("Senden")), medium_label_width("Senden", 14) + 42);  // spinner in the icon's place
  // The smallest size has its own table: 16 padding, an icon of 12 and a gap of 6 make 34.
  EXPECT_FLOAT_EQ(width_of(ui.get("Klein")), medium_label_width("Klein", 12) + 34);
  EXPECT_FLOAT_EQ(height_of(ui.get("Klein")), 24);
  const WidgetInfo& icon = ui.get("Kanal hinzuf\xC3\xBCgen");  // the text stays the accessible name
  EXPECT_FLOAT_EQ(width_of(icon), 28);
  EXPECT_FLOAT_EQ(height_of(icon), 28);
  EXPECT_TRUE(plain.enabled);
  // Nothing switched this button off; being in the loading state is enough to report it as
  // disabled.
  EXPECT_FALSE(ui.get("Senden").enabled);
}

TEST(KitButtonWidget, DisabledAndLoadingButtonsIgnoreClicks) {
  UiHarness ui;
  int clicks = 0;
  auto draw = [&] {
    if (button({.text = "Aktiv"}).clicked) ++clicks;
    if (button({.text = "Aus", .enabled = false}).clicked) ++clicks;
    if (button({.text = "L\xC3\xA4" "dt", .loading = true}).clicked) ++clicks;
  };
  ui.frame(draw);
  ui.click("Aus", draw);
  ui.click("L\xC3\xA4" "dt", draw);
  // The refused clicks come before the accepted one, so this zero belongs to them alone. The click
  // on the active button below then shows that clicks are counted at all.
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(ui.get("Aus").enabled);
  ui.click("Aktiv", draw);
  EXPECT_EQ(clicks, 1);
}

TEST(KitButtonWidget, ForcedLooksPaintWithoutInteraction) {
  UiHarness ui;
  // Pressed: the highlighted fill of hovering, moved 1 point down with everything else.
  auto fill_top = [&] {
    float top = 1e9F;
    // With y growing downwards, the smallest y among the vertices of the fill colour is the fill's
    // top edge.
    for (const ImDrawVert& v : ui.vertices_of_colour(palette::kRaised)) top = std::min(top, v.pos.y);
    return top;
  };
  ButtonState state = ButtonState::hover;
  // The lambda reads `state` by reference, so the same button is drawn again in another look and
  // the two tops can be compared.
  auto outline = [&] { button({.text = "Umriss", .variant = ButtonVariant::outline, .state = state}); };
  ui.frames(2, outline);
  const float hover_top = fill_top();
  state = ButtonState::pressed;
  ui.frame(outline);
  EXPECT_FLOAT_EQ(fill_top(), hover_top + 1);

  // Focus: a red ring for destructive, green for the rest; a ghost has no fill of its own.
  const ImU32 red_ring = with_alpha(palette::kDanger, 102);
  // Alpha 102 is 40 percent of 255. The rings are told apart by this exact colour, so a changed
  // ring alpha must be changed here too.
  const ImU32 green_ring = with_alpha(palette::kSuccess, 102);
  ui.frames(2, [] { button({.text = "L\xC3\xB6schen", .variant = ButtonVariant::destructive, .state = ButtonState::focus}); });
  EXPECT_FALSE(ui.vertices_of_colour(red_ring).empty());
  EXPECT_TRUE(ui.vertices_of_colour(green_ring).empty());
  ui.frames(2, [] { button({.text = "Ghost", .variant = ButtonVariant::ghost, .state = ButtonState::focus}); });
  EXPECT_FALSE(ui.vertices_of_colour(green_ring).empty());
  // This colour is the ghost's hover fill. The focus look must not bring it along, and the hover
  // look below shows that it would be found if it were painted.
  EXPECT_TRUE(ui.vertices_of_colour(palette::kSelected).empty());
  ui.frames(2, [] { button({.text = "Ghost", .variant = ButtonVariant::ghost, .state = ButtonState::hover}); });
  EXPECT_FALSE(ui.vertices_of_colour(palette::kSelected).empty());
}

TEST(KitButtonWidget, ClippedButtonTakesItsSpaceButPaintsNothing) {
  UiHarness ui({.display_size = ImVec2(400, 100)});
  auto draw = [] {
    // The display is only 100 high, so 300 of empty space puts the button wholly outside the
    // visible area.
    ImGui::Dummy(ImVec2(10, 300));  // pushes the button below the display
    button({.text = "Unten", .variant = ButtonVariant::primary});
  };
  ui.frames(2, draw);
  const WidgetInfo& below = ui.get("Unten");
  // The full height must still be taken when nothing is painted; otherwise the content would
  // change its length as it scrolls in and out of view.
  EXPECT_FLOAT_EQ(height_of(below), 32);
  EXPECT_TRUE(ui.vertices_of_colour(palette::kPrimary).empty());
}

TEST(KitInput, ErrorBeatsFocusAndForcedFocusNeedsNone) {
  UiHarness ui;
  std::string text = "gottesdienst sonntag";
  FieldState state = FieldState::error;
  auto draw = [&] { input({.text = &text, .id = "Teilnehmerlink", .state = state}); };
  ui.frame(draw);
  ui.click("Teilnehmerlink", draw);  // now edited: real keyboard focus
  ui.frame(draw);
  // Guards the next two checks: without real keyboard focus, the missing green ring would not show
  // that the error look takes precedence.
  ASSERT_NE(ui.active_id(), 0u);
  const ImU32 red_ring = with_alpha(palette::kDanger, 102);
  const ImU32 green_ring = with_alpha(palette::kSuccess, 102);
  EXPECT_FALSE(ui.vertices_of_colour(red_ring).empty());
  EXPECT_TRUE(ui.vertices_of_colour(green_ring).empty());

  // The forced focus look without focus: green ring.
  ui.click(ImVec2(1000, 700), draw);  // leave the field
  state = FieldState::focus;
  ui.frame(draw);
  // Nothing is being edited, so the green ring that follows can come only from the forced state.
  EXPECT_EQ(ui.active_id(), 0u);
  EXPECT_FALSE(ui.vertices_of_colour(green_ring).empty());
  // Normal without focus: the plain border only.
  state = FieldState::normal;
  ui.frame(draw);
  EXPECT_TRUE(ui.vertices_of_colour(green_ring).empty());
  EXPECT_FALSE(ui.vertices_of_colour(palette::kInputBorder).empty());
}

TEST(KitInput, HeightsByRowsAndTheDisabledLook) {
  UiHarness ui;
  std::string one = "a";
  std::string two = "b";
  std::string three = "c";
  std::string off = "d";
  auto draw = [&] {
    input({.text = &one, .id = "eins"});
    input({.text = &two, .id = "zwei", .rows = 2});
    input({.text = &three, .id = "drei", .rows = 3});
    // The field is given no setting of its own here; it has to pick up the disabled state from the
    // surrounding ImGui block.
    ImGui::BeginDisabled();
    input({.text = &off, .id = "aus"});
    ImGui::EndDisabled();
  };
  ui.frames(2, draw);
  // One row of 18 and the margin of 7 above and below, 32 in all, the same as a standard button.
  EXPECT_FLOAT_EQ(height_of(ui.get("eins")), 18 + 2 * 7);
  EXPECT_FALSE(ui.get("aus").enabled);
  // Alpha 128 is half of 255, so the border of a disabled field is drawn at half strength.
  EXPECT_FALSE(ui.vertices_of_colour(with_alpha(palette::kInputBorder, 128)).empty());
  // Typing into the disabled field does nothing.
  ui.click("aus", draw);
  ui.type_text("xyz", draw);
  // The click must not have given the field the keyboard, so the typed letters never reach its
  // string.
  EXPECT_EQ(off, "d");
}

TEST(KitSelect, OutOfRangeIndexShowsNothingAndAPickFixesIt) {
  UiHarness ui;
  const std::array<std::string_view, 4> options = {"Deutsch", "Russisch", "Englisch", "Ukrainisch"};
  // Index 7 lies beyond the four options. The select has to cope with it until a pick writes a
  // valid index.
  std::size_t selected = 7;
  bool changed = false;
  auto draw = [&] {
    // `changed` is kept across frames because the select reports a pick only in the frame in which
    // it happens, and `click` may draw more than one.
    if (select("Sprache", options, selected).changed) changed = true;
  };
  ui.frames(2, draw);
  EXPECT_NE(ui.find("Sprache: ", WidgetRole::ComboBox), nullptr) << ui.describe_records();

  ui.click("Sprache: ", draw);  // opens the list
  ui.frame(draw);
  for (std::string_view option : options) {
    const WidgetInfo& row = ui.get(option, WidgetRole::Selectable);
    // With no valid selection, no row may look chosen, not even the first.
    EXPECT_EQ(row.checked, false) << option;
    EXPECT_FLOAT_EQ(height_of(row), 28);
  }
  // No check mark anywhere: the only solid strokes in the text colour would be it.
  EXPECT_FALSE(ui.solid_centre_of_colour(palette::kText).has_value());

  ui.click("Englisch", draw);
  // The select writes the picked index straight into the caller's variable, so the next frame
  // shows the new name without further work.
  EXPECT_EQ(selected, 2u);
  EXPECT_TRUE(changed);
  ui.frame(draw);
  EXPECT_EQ(ui.find("Englisch", WidgetRole::Selectable), nullptr);  // the list closed
  EXPECT_NE(ui.find("Sprache: Englisch", WidgetRole::ComboBox), nullptr);
}

TEST(KitSelect, ListRowsLineUpWithTheTriggerAndPickingTheSameRowCloses) {
  UiHarness ui;
  const std::array<std::string_view, 2> options = {"Ein", "Zwei"};
  // The second option is selected from the start, and it is the one picked again below.
  std::size_t selected = 1;
  int picks = 0;
  auto draw = [&] {
    if (select("Wahl", options, selected).changed) ++picks;
  };
  ui.frame(draw);
  ui.click("Wahl: Zwei", draw);
  ui.frame(draw);
  // Both records are copied, so the comparisons do not depend on what later frames record.
  const WidgetInfo trigger = ui.get("Wahl: Zwei");
  const WidgetInfo first = ui.get("Ein", WidgetRole::Selectable);
  EXPECT_EQ(first.checked, false);
  EXPECT_EQ(ui.get("Zwei", WidgetRole::Selectable).checked, true);
  // The list is as wide as its trigger and insets the rows by 5 on each side, hence 10 less in
  // width and 5 further to the right.
  EXPECT_FLOAT_EQ(width_of(first), width_of(trigger) - 10);
  EXPECT_FLOAT_EQ(first.min.x, trigger.min.x + 5);
  EXPECT_FLOAT_EQ(first.min.y, trigger.max.y + 4 + 5);  // 4 below, inside margin and border
  EXPECT_FLOAT_EQ(ui.get("Zwei", WidgetRole::Selectable).min.y, first.max.y);  // no spacing between rows
  ui.click("Zwei", draw);
  // Picking the row that is already selected still counts as a change, so callers must not take
  // `changed` to mean that the index differs.
  EXPECT_EQ(picks, 1);
  ui.frame(draw);
  EXPECT_EQ(ui.find("Zwei", WidgetRole::Selectable), nullptr);
}

TEST(KitDropdownMenu, DestructiveItemsAreRedAndReturnTheirIndex) {
  UiHarness ui;
  const std::array<DropdownItem, 2> items = {DropdownItem{"Status pr\xC3\xBC" "fen", KitIcon::info_circle, false},
                                             DropdownItem{"Kanal entfernen", KitIcon::close, true}};
  std::optional<std::size_t> picked;
  auto draw = [&] {
    // The menu returns an index only for a frame with a pick, so the result is kept only when
    // there is one; a plain assignment could clear it in a later frame.
    if (auto index = dropdown_menu(items, 240)) picked = index;
  };
  ui.frames(2, draw);
  // Checked before the pointer moves onto the item: the red text and icon do not depend on
  // hovering, while the red fill below does.
  EXPECT_FALSE(ui.vertices_of_colour(palette::kDanger).empty());  // text and icon
  ui.move_mouse(centre_of(ui.get("Kanal entfernen")));
  ui.frame(draw);
  EXPECT_FALSE(ui.vertices_of_colour(palette::kDangerFill).empty());  // the hover fill
  ui.click("Kanal entfernen", draw);
  EXPECT_EQ(picked, 1u);
}

TEST(KitChoice, CheckboxRowTogglesByLabelAndKeyboard) {
  UiHarness ui;
  bool archive = false;
  auto draw = [&] { checkbox(archive, "Archiv anlegen"); };
  ui.frames(2, draw);
  const WidgetInfo row = ui.get("Archiv anlegen", WidgetRole::Checkbox);
  EXPECT_FLOAT_EQ(height_of(row), 20);
  EXPECT_EQ(row.checked, false);
  // Aims 3 inside the right end of the row, far from the box, to show that the label belongs to
  // the clickable area.
  ui.click(ImVec2(row.max.x - 3, centre_of(row).y), draw);  // on the label's end
  EXPECT_TRUE(archive);
  EXPECT_EQ(ui.get("Archiv anlegen").checked, true);

  ui.frame([&] {
    draw();
    // GetItemID returns the last item submitted, so this must directly follow the checkbox and run
    // inside the frame. Space in the next step then reaches the checkbox through the keyboard
    // focus alone.
    focus(ImGui::GetItemID());
  });
  ui.press_key(ImGuiKey_Space, draw);
  EXPECT_FALSE(archive);
}

TEST(KitChoice, RadioLeavesTheChangeToItsCaller) {
  UiHarness ui;
  std::size_t chosen = 0;
  bool clicked = false;
  auto draw = [&] {
    radio(chosen == 0, "Automatisch");
    // The radio is called before the `||` on purpose. With the operands swapped, a `clicked` that
    // is already true would skip the call, and the radio would no longer be drawn or recorded.
    clicked = radio(chosen == 1, "Manuell").clicked || clicked;
  };
  ui.frames(2, draw);
  EXPECT_EQ(ui.get("Manuell", WidgetRole::RadioButton).checked, false);
  ui.click("Manuell", draw);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(chosen, 0u);  // nothing moved by itself
  // The mark follows the flag passed in, and `chosen` was not changed here, so the clicked radio
  // stays unmarked.
  EXPECT_EQ(ui.get("Manuell").checked, false);
}

TEST(KitChoice, SwitchGlidesOverTwelveHundredthsOfASecond) {
  UiHarness ui;
  // Each frame lasts half of the 0.12 seconds a glide takes, so a switch goes from one end to the
  // other in exactly two frames.
  ui.set_frame_seconds(0.06F);
  bool live = false;
  float glide = -1;
  auto draw = [&] {
    const Response r = switch_(live, "Live");
    // The glide is kept per widget id, not in the caller's flag, so it is read back with the id
    // the switch has just returned.
    glide = switch_glide(r.id);
  };
  ui.frames(2, draw);
  // A switch that first appears in the off state rests at 0 and does not glide into place.
  EXPECT_FLOAT_EQ(glide, 0);
  const WidgetInfo row = ui.get("Live", WidgetRole::Checkbox);
  EXPECT_FLOAT_EQ(height_of(row), 20);  // glyph 18, the row's minimum 20

  live = true;  // changed by the caller: the same glide as a click
  ui.frame(draw);
  EXPECT_FLOAT_EQ(glide, 0.5F);
  EXPECT_FALSE(ui.vertices_of_colour(switch_track_colour(0.5F)).empty());
  // The knob is drawn in the text colour, so its centre can be found by looking for a solid shape
  // of that colour.
  const std::optional<ImVec2> knob = ui.solid_centre_of_colour(palette::kText);
  ASSERT_TRUE(knob.has_value());
  EXPECT_NEAR(knob->x, row.min.x + 16, 0.01);  // 9 + 7: halfway from the off position
  ui.frame(draw);
  EXPECT_FLOAT_EQ(glide, 1);
  EXPECT_NEAR(ui.solid_centre_of_colour(palette::kText)->x, row.min.x + 23, 0.01);

  ui.click("Live", draw);  // a click flips it and glides back
  EXPECT_FALSE(live);
  // Only the direction is checked, because the exact value depends on how many frames the click
  // draws.
  EXPECT_LT(glide, 1);
}

TEST(KitChoice, ToggleGroupSharesTheWidthAndSelectsOnClick) {
  // A width of 160 is less than the four labels need, which forces equal shares of 160 / 4 = 40.
  UiHarness ui({.display_size = ImVec2(160, 200)});
  const std::array<std::string_view, 4> labels = {"Automatisch", "Zwei Sekunden", "Vier Sekunden", "Acht Sekunden"};
  std::size_t selected = 9;  // out of range: nothing selected
  auto draw = [&] { toggle_group(labels, selected); };
  ui.frames(2, draw);
  float left = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const WidgetInfo& segment = ui.get(labels[i], WidgetRole::Button);
    EXPECT_FLOAT_EQ(width_of(segment), 40) << i;  // the group is exactly the 160 available
    // Each segment starts exactly where the one before it ended, so there are no gaps between them
    // and no dead spots for the pointer.
    EXPECT_FLOAT_EQ(segment.min.x, left);
    EXPECT_EQ(segment.checked, false);
    left += 40;
  }
  ui.click("Vier Sekunden", draw);
  EXPECT_EQ(selected, 2u);
  EXPECT_EQ(ui.get("Vier Sekunden").checked, true);
}

TEST(KitChoice, TabsInBothLooks) {
  UiHarness ui;
  const std::array<std::string_view, 3> labels = {"Allgemein", "Sprachkan\xC3\xA4le", "Zugang"};
  std::size_t track = 0;
  // The two groups have the same labels but separate selections, and this one starts out of range.
  std::size_t underline = 5;
  auto draw = [&] {
    tabs(labels, track, false);
    tabs(labels, underline, true);
  };
  ui.frames(2, draw);
  const std::vector<const WidgetInfo*> first = ui.find_all("Allgemein");
  ASSERT_EQ(first.size(), 2u);
  // The track is 32 high like the underline look, and its inset of 3 above and below leaves 26 for
  // the tab.
  EXPECT_FLOAT_EQ(height_of(*first[0]), 26);  // inset 3 in the track
  EXPECT_FLOAT_EQ(first[0]->min.x, 3);
  EXPECT_FLOAT_EQ(height_of(*first[1]), 32);
  EXPECT_EQ(first[1]->checked, false);  // out of range: no tab selected
  // The name occurs twice, and the records follow the drawing order: 0 is the track and 1 the
  // underline look. Clicking by position avoids the ambiguity.
  ui.click(centre_of(*ui.find_all("Zugang")[1]), draw);
  EXPECT_EQ(underline, 2u);
  // Equal labels must not make the groups share their state: the click on the second one leaves
  // the first where it was.
  EXPECT_EQ(track, 0u);
}

TEST(KitSurfaces, BadgeAvatarAndCardFooter) {
  UiHarness ui;
  std::optional<std::size_t> clicked;
  auto draw = [&] {
    const Response b = badge("Live", BadgeTone::success);
    // The badge adds 8 on each side of its text. This check sits inside the draw function and
    // therefore runs in every frame drawn.
    EXPECT_FLOAT_EQ(b.size().x, detail::text_size(kit_font(12, FontWeight::Medium), "Live").x + 16);
    EXPECT_FLOAT_EQ(b.size().y, 20);
    avatar("MA", "Miriam Albrecht");
    const KitButton footer[] = {{.text = "Speichern"}, {.text = "Entfernen", .variant = ButtonVariant::destructive}};
    if (auto index = card_footer(400, 14, footer)) clicked = index;
  };
  ui.frames(2, draw);
  // The avatar shows initials but is recorded under the full name, which is how it is found here.
  EXPECT_FLOAT_EQ(width_of(ui.get("Miriam Albrecht")), 32);
  const WidgetInfo& save = ui.get("Speichern");
  const WidgetInfo& remove = ui.get("Entfernen");
  EXPECT_FLOAT_EQ(save.max.x, 400 - 16);  // the first button at the right edge
  // The footer fills up from the right, so the second button stands left of the first with a gap
  // of 8.
  EXPECT_FLOAT_EQ(remove.max.x, save.min.x - 8);
  ui.click("Entfernen", draw);
  // The returned index follows the order of the array, not the order on the screen: "Entfernen"
  // stands on the left but is entry 1.
  EXPECT_EQ(clicked, 1u);
}

}  // namespace
}  // namespace quarn::ui::mirelo
