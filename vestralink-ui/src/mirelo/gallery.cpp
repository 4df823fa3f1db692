/*
 * Draws a showcase page of the UI kit's widgets with canned German sample content, and no
 * interaction in it does more than change the KitGalleryState passed in by the caller.
 * showcase_page sets up the scrolling area and its width, then kit_gallery_body shows the dialog
 * preview if it is open and lays out the left and right halves in one or two columns. Each half is
 * a run of section calls that wrap a demo function. Demos that need several widgets on a line
 * place them through DemoRow, which wraps by declared sizes. Layout thresholds are in unscaled
 * points, so pixel widths are divided by scale() before they are tested.
 */
#include "quarn/ui/mirelo/gallery.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "quarn/ui/mirelo/button.hpp"
#include "quarn/ui/mirelo/choice.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/inputs.hpp"
#include "quarn/ui/mirelo/surfaces.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/modal.hpp"
#include "widget_support.hpp"

namespace quarn::ui::mirelo {
namespace {

// Indexed by language_index in both the select section and the card, and by open_list_index in the
// permanently open list. Reordering the entries changes what a stored index shows.
constexpr std::array<std::string_view, 4> kLanguages = {"Deutsch", "Russisch", "Englisch", "Ukrainisch"};
constexpr std::array<std::string_view, 3> kVoices = {"KI-Stimme Deza", "KI-Stimme Ridar", "Dolmetscher"};
constexpr std::array<std::string_view, 4> kToggleValues = {"Aus", "2 s", "4 s", "8 s"};
constexpr std::array<std::string_view, 3> kTabs = {"Allgemein", "Sprachkanäle", "Zugang"};
constexpr std::array<TableColumn, 4> kTableColumns = {
    TableColumn{"Kanal", 3.0F}, TableColumn{"Quelle", 3.0F}, TableColumn{"Verzögerung", 2.5F},
    TableColumn{"Status", 2.5F}};
// dropdown_button and dropdown_menu both report a position in this array, and menu_block uses it
// to look the text up again.
constexpr std::array<DropdownItem, 3> kMenuItems = {
    DropdownItem{"Kanal hinzufügen", KitIcon::plus, false},
    DropdownItem{"Status prüfen", KitIcon::info_circle, false},
    DropdownItem{"Kanal entfernen", KitIcon::close, true}};

// Unscaled points; kit_gallery_body converts it with pt before splitting the width.
constexpr float kColumnGap = 24.0F;

// Runs demo at once, between the heading and the closing hairline, so callers may pass lambdas
// that capture locals or the state by reference. The space after the hairline separates this
// section from the next one.
void section(std::string_view title, std::string_view note, const std::function<void()>& demo) {
  detail::text_label(kit_font(text_size::kTitle, FontWeight::Medium), palette::kText, title);
  detail::text_label(kit_font(text_size::kCaption), palette::kFaint, note);
  detail::vertical_space(pt(8.0F));
  demo();
  detail::vertical_space(pt(16.0F));
  detail::hairline(palette::kHairline);
  detail::vertical_space(pt(16.0F));
}

// Measures and draws from the same spec, so the width DemoRow uses for wrapping belongs to the
// button that is drawn. The capture by reference is fine because item calls the lambda before it
// returns.
void button_item(DemoRow& row, const KitButton& spec) {
  row.item(button_size(spec), [&] { button(spec); });
}

// --- left column ---------------------------------------------------------------------------

void button_demo() {
  {
    // The braces matter: a DemoRow reserves its space in its destructor, so each row has to end
    // before the next one reads the cursor.
    DemoRow row(32.0F);
    const std::pair<std::string_view, ButtonVariant> variants[] = {
        {"Übertragung starten", ButtonVariant::primary}, {"Sekundär", ButtonVariant::secondary},
        {"Umriss", ButtonVariant::outline}, {"Ghost", ButtonVariant::ghost},
        {"Löschen", ButtonVariant::destructive}, {"Link", ButtonVariant::link}};
    for (const auto& [text, variant] : variants) button_item(row, KitButton{.text = text, .variant = variant});
  }
  {
    // The row is as high as its largest button, the 44 point one. The smaller ones are centred in
    // it, so the 24 point button starts (44 - 24) / 2 = 10 points down.
    DemoRow row(44.0F);
    button_item(row, KitButton{.text = "xs 24", .size = ButtonSize::xs});
    button_item(row, KitButton{.text = "sm 28", .size = ButtonSize::sm});
    button_item(row, KitButton{.text = "Standard 32", .icon = KitIcon::plus, .size = ButtonSize::standard});
    button_item(row, KitButton{.text = "lg 36", .size = ButtonSize::lg});
    button_item(row, KitButton{.text = "xl 44", .size = ButtonSize::xl});
  }
  {
    DemoRow row(36.0F);
    button_item(row, KitButton{.text = "Kanal hinzufügen", .icon = KitIcon::plus, .size = ButtonSize::icon_sm,
                               .variant = ButtonVariant::outline});
    button_item(row, KitButton{.text = "Kanal hinzufügen", .icon = KitIcon::plus, .size = ButtonSize::icon,
                               .variant = ButtonVariant::outline});
    button_item(row, KitButton{.text = "Weitere Aktionen", .icon = KitIcon::more, .size = ButtonSize::icon_lg,
                               .variant = ButtonVariant::outline});
  }
  // Builds one row per variant, with the look forced through the spec so that the states can be
  // seen side by side without a mouse. The pressed sample appears only in the outline row, which
  // therefore has six buttons against five.
  for (ButtonVariant variant : {ButtonVariant::outline, ButtonVariant::primary}) {
    DemoRow row(32.0F);
    const bool outline = variant == ButtonVariant::outline;
    button_item(row, KitButton{.text = "Normal", .variant = variant});
    button_item(row, KitButton{.text = "Hover", .variant = variant, .state = ButtonState::hover});
    if (outline) button_item(row, KitButton{.text = "Gedrückt", .variant = variant, .state = ButtonState::pressed});
    button_item(row, KitButton{.text = "Fokus", .variant = variant, .state = ButtonState::focus});
    // Disabled and loading are separate fields of the spec, not values of ButtonState.
    button_item(row, KitButton{.text = "Deaktiviert", .variant = variant, .enabled = false});
    button_item(row, KitButton{.text = "Lädt", .variant = variant, .loading = true});
  }
}

// Badges and the avatar share one row, whose 32 point height is that of the avatar; lower badges
// are centred against it.
void badge_demo() {
  DemoRow row(32.0F);
  const std::pair<std::string_view, BadgeTone> badges[] = {
      {"Standard", BadgeTone::primary}, {"Sekundär", BadgeTone::secondary}, {"Umriss", BadgeTone::outline},
      {"Fehler", BadgeTone::danger},    {"Live", BadgeTone::success},               {"Wartet", BadgeTone::warning}};
  for (const auto& [text, tone] : badges) row.item(badge_size(text), [&] { badge(text, tone); });
  row.item(pt(32.0F, 32.0F), [] { avatar("MA", "Miriam Albrecht"); });
}

// The label also serves as the input's id, so renaming a field changes its id too. Text is edited
// in place through the pointer, which must stay valid for the call.
void input_field(std::string_view label, std::string& text, std::optional<std::string_view> error,
                 std::optional<std::string_view> description, std::string_view placeholder = {}, int rows = 1,
                 FieldState state = FieldState::normal) {
  form_field(label, error, description, [&] {
    input(InputSpec{.text = &text, .id = label, .placeholder = placeholder, .rows = rows, .state = state});
  });
}

void input_demo(KitGalleryState& s) {
  // Widens only the vertical gap, to 20 points, and keeps the current horizontal one. The matching
  // pop is at the end of the function.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(20.0F)));
  input_field("Name", s.name_text, std::nullopt, "Erscheint in der Kanalliste der Hörer");
  input_field("Leer mit Platzhalter", s.empty_text, std::nullopt, std::nullopt, "Zum Beispiel Gottesdienst");
  input_field("Mit Fokus", s.focus_text, std::nullopt, std::nullopt, {}, 1, FieldState::focus);
  // The error text is a fixed sample and is not computed from link_text, so it stays on show
  // whatever the user types.
  input_field("Teilnehmerlink", s.link_text, "Nur Kleinbuchstaben und Bindestriche", std::nullopt, {}, 1,
              FieldState::error);
  // The field is passed with its normal state; the disabled look and the blocked input come from
  // this ImGui scope.
  ImGui::BeginDisabled();
  input_field("Deaktiviert", s.disabled_text, std::nullopt, std::nullopt);
  ImGui::EndDisabled();
  input_field("Hinweis an die Hörer", s.notice_text, std::nullopt, std::nullopt, {}, 3);
  ImGui::PopStyleVar();
}

// Shows the closed selector above an always visible list. They share the options but not the
// index, so picking in the open list leaves the selector's language alone. The list is 10 points
// narrower than its frame.
void select_block(KitGalleryState& s, float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(4.0F)));
  select("Sprache", kLanguages, s.language_index);
  popup_frame(width, [&] { select_options(kLanguages, s.open_list_index, width - pt(10.0F)); });
  ImGui::PopStyleVar();
}

// Offers the same menu twice, behind a button and open in place, and merges both results into one
// choice.
void menu_block(KitGalleryState& s, float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(4.0F)));
  const KitButton trigger{.text = "Kanal bearbeiten", .icon = KitIcon::more, .variant = ButtonVariant::outline};
  std::optional<std::size_t> picked = dropdown_button(trigger, kMenuItems, width);
  popup_frame(width, [&] {
    // Assigns only when the open menu returned a choice; a plain assignment would wipe out a pick
    // from the button's menu in the same frame.
    if (auto in_place = dropdown_menu(kMenuItems, width - pt(10.0F))) picked = in_place;
  });
  if (picked) s.status_line = chosen_action_text(kMenuItems[*picked].text);
  ImGui::PopStyleVar();
}

// Places the selector and the menu beside each other when there is room, otherwise one below the
// other. The test uses unscaled points: 900 pixels at scale 2 count as 450 and still give two
// blocks.
void select_demo(KitGalleryState& s) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  if (!select_blocks_side_by_side(width / scale())) {
    select_block(s, width);
    menu_block(s, width);
    return;
  }
  const float block = pt(select_block_width(width / scale()));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float bottom = start.y;
  {
    detail::ColumnScope column(start.x, block);
    select_block(s, block);
  }
  // Has to be read right after the scope closes, since the next submitted item replaces ImGui's
  // last item rectangle.
  bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  ImGui::SetCursorScreenPos(ImVec2(start.x + block + pt(8.0F), start.y));
  {
    detail::ColumnScope column(start.x + block + pt(8.0F), block);
    menu_block(s, block);
  }
  bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  // Moving the cursor by hand does not reserve space. Going back to the start and submitting the
  // full width and the greater height makes the following content begin below the taller block.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(ImVec2(width, bottom - start.y));
}

void choice_demo(KitGalleryState& s) {
  {
    DemoRow row(32.0F);
    // The first two numbers are the control's width and height, 16 by 16 here and 32 by 18 for the
    // switches below. The label must be the same text that is drawn, or the row would wrap by the
    // wrong width.
    row.item(choice_row_size(16.0F, 16.0F, "Archiv anlegen"), [&] { checkbox(s.archive, "Archiv anlegen"); });
    row.item(choice_row_size(16.0F, 16.0F, "Downloads erlauben"), [&] { checkbox(s.downloads, "Downloads erlauben"); });
    row.item(choice_row_size(16.0F, 16.0F, "Deaktiviert"), [&] {
      // Shows the listener-notice flag; being disabled, it cannot change it.
      bool shown = s.listener_notice;
      ImGui::BeginDisabled();
      checkbox(shown, "Deaktiviert");
      ImGui::EndDisabled();
    });
  }
  {
    DemoRow row(32.0F);
    const std::string_view radios[] = {"Automatisch", "Manuell", "Aus"};
    // The selection is a single index, so one click moves the mark: the chosen button matches
    // radio_index and the others no longer do.
    for (std::size_t i = 0; i < std::size(radios); ++i) {
      row.item(choice_row_size(16.0F, 16.0F, radios[i]), [&] {
        if (radio(s.radio_index == i, radios[i]).clicked) s.radio_index = i;
      });
    }
  }
  {
    DemoRow row(32.0F);
    row.item(choice_row_size(32.0F, 18.0F, "Live-Übersetzung"),
             [&] { switch_(s.live_translation, "Live-Übersetzung"); });
    row.item(choice_row_size(32.0F, 18.0F, "Zuhörerhinweis"),
             [&] { switch_(s.listener_notice, "Zuhörerhinweis"); });
  }
  toggle_group(kToggleValues, s.toggle_index);
}

// --- right column ------------------------------------------------------------------------------

void tabs_demo(KitGalleryState& s) {
  // Both variants use the same titles but keep separate indices, so switching a tab in one does
  // not move the other.
  tabs(kTabs, s.track_tab_index, false);
  detail::vertical_space(pt(4.0F));
  tabs(kTabs, s.underline_tab_index, true);
  detail::vertical_space(pt(4.0F));
}

// Name, target language and live translation are the same state fields that the left column edits,
// so a change in either place shows up in both. The input's id differs from its visible label
// "Name", which input_demo already uses as an id.
void card_demo(KitGalleryState& s) {
  const KitButton footer[] = {KitButton{.text = "Speichern", .variant = ButtonVariant::primary},
                              KitButton{.text = "Entfernen", .variant = ButtonVariant::destructive}};
  const std::optional<std::size_t> clicked = card(
      "Sprachkanal bearbeiten", "Gilt ab der nächsten Übertragung dieser Veranstaltung",
      [&] {
        form_field("Name", std::nullopt, std::nullopt, [&] { input(InputSpec{.text = &s.name_text, .id = "Kanalname"}); });
        form_field("Zielsprache", std::nullopt, std::nullopt, [&] { select("Zielsprache", kLanguages, s.language_index); });
        form_field("Stimme", std::nullopt, std::nullopt, [&] { select("Stimme", kVoices, s.voice_index); });
        switch_(s.live_translation, "Während der Übertragung senden");
      },
      footer);
  // The result is a position in the footer array, so these two tests depend on its order. An empty
  // optional equals neither number, and a frame without a click changes nothing.
  if (clicked == 0u) s.status_line = chosen_action_text("Speichern");
  if (clicked == 1u) s.dialog_open = true;
}

// Only sets the flag. kit_gallery_body tests it before it draws the sections, so the dialog
// appears one frame after the click.
void dialog_demo(KitGalleryState& s) {
  if (button(KitButton{.text = "Dialog öffnen", .variant = ButtonVariant::outline}).clicked) {
    s.dialog_open = true;
  }
}

void alert_demo() {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(8.0F)));
  alert(AlertTone::neutral, "Vorschau", "Bausteine laufen lokal und lösen keine Serveraktion aus.");
  alert(AlertTone::success, "Audioworker bereit", "Bestätigte Pakete steigen in allen Kanälen.");
  alert(AlertTone::warning, "Hohe Verzögerung", "Der russische Kanal liegt 4,2 s hinter dem Original.");
  alert(AlertTone::danger, "Verbindung unterbrochen", "Audiotransport zum Server wurde beendet.");
  ImGui::PopStyleVar();
}

void indicator_demo() {
  progress(0.64F);
  detail::vertical_space(pt(4.0F));
  {
    DemoRow row(32.0F);
    row.item(pt(32.0F, 32.0F), [] { skeleton(32.0F, 32.0F); });
    // The declared height covers both bars and the gap between them: 12 + 6 + 12 = 30 points.
    // Changing a bar or the spacing means changing this size as well.
    row.item(pt(180.0F, 30.0F), [] {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8.0F, 6.0F));
      skeleton(180.0F, 12.0F);
      skeleton(120.0F, 12.0F);
      ImGui::PopStyleVar();
    });
  }
  {
    DemoRow row(32.0F);
    row.item(tooltip_sample_size("Kanal hinzufügen"), [] { tooltip_sample("Kanal hinzufügen"); });
    row.item(pt(16.0F, 16.0F), [] { spinner(); });
    const KitButton hover{.text = "Hover mich", .variant = ButtonVariant::ghost};
    // The real button is drawn first and its result handed to tooltip, unlike the sample above,
    // which is drawn in place without hovering.
    row.item(button_size(hover), [&] { tooltip(button(hover), "Tooltip auf dem echten Button"); });
  }
}

// --- dialog preview -------------------------------------------------------------------------------

void dialog_preview(KitGalleryState& s) {
  // Draws the modal while dialog_open is set and clears the flag on the way out. The width is
  // chosen in unscaled points: a 1600 pixel work area at scale 2 counts as 800, which gives 384
  // points or 768 pixels.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float width = pt(preview_dialog_width(viewport->WorkSize.x / scale()));
  ModalLook look;
  look.width = width;
  // Without window padding the footer can span the full width; the body sets its own 16 point
  // inset below.
  look.padding = 0.0F;
  look.rounding = pt(14.0F);
  look.fill = palette::kRaised;
  look.border = with_alpha(palette::kText, percent_alpha(10));
  // Returns before any style is pushed and without calling end_modal, so pushes and pops stay
  // paired. The flag is left set and the next frame tries again.
  if (!begin_modal(kPreviewDialogId, look)) return;
  // Zero vertical spacing leaves the gaps in the dialog to the explicit offsets; the body pushes
  // its own 8 point spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pt(8.0F), 0.0F));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + pt(16.0F), origin.y + pt(16.0F)));
  {
    detail::ColumnScope body(origin.x + pt(16.0F), std::max(width - pt(32.0F), 1.0F));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8.0F, 8.0F));
    {
      // The title keeps clear of the close button.
      detail::ColumnScope title(origin.x + pt(16.0F), std::max(width - pt(72.0F), 1.0F));
      detail::text_label(kit_font(text_size::kTitle, FontWeight::Medium), palette::kText, "Sprachkanal entfernen");
    }
    muted_label(
        "Der russische Kanal steht den Hörern danach nicht mehr zur Verfügung. Frühere "
        "Aufnahmen bleiben im Archiv.");
    ImGui::PopStyleVar();
  }
  // Starts the footer 16 points below the body and back at the dialog's left edge, outside the
  // body's inset.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, ImGui::GetItemRectMax().y + pt(16.0F)));
  const KitButton footer[] = {KitButton{.text = "Entfernen", .variant = ButtonVariant::destructive},
                              KitButton{.text = "Abbrechen", .variant = ButtonVariant::outline}};
  const bool footer_clicked = card_footer(width, pt(14.0F), footer).has_value();
  // Placed from the top right corner, 28 points wide with an 8 point margin. In a 384 point dialog
  // it starts at 348, while the title column ends at 16 + 312 = 328.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - pt(8.0F) - pt(28.0F), origin.y + pt(8.0F)));
  const bool close_clicked =
      button(KitButton{.text = "Pop-up schließen", .icon = KitIcon::close, .size = ButtonSize::icon_sm,
                       .variant = ButtonVariant::ghost})
          .clicked;
  // Must come before end_modal, because the variable was pushed inside the modal's window and
  // ImGui expects each window to leave the style stack balanced.
  ImGui::PopStyleVar();
  // Nothing is removed anywhere: every way out only closes the preview.
  const bool asked_to_close = end_modal(footer_clicked || close_clicked);
  // Also covers a close request reported by end_modal itself, which would otherwise leave the flag
  // set and show the dialog again.
  if (footer_clicked || close_clicked || asked_to_close) s.dialog_open = false;
}

}  // namespace

// --- public ---------------------------------------------------------------------------------------

KitGalleryState kit_gallery_default() {
  // Fills only the sample texts; the remaining fields keep the defaults of KitGalleryState.
  KitGalleryState s;
  s.name_text = "Russisch";
  s.link_text = "gottesdienst sonntag";
  s.focus_text = "Gottesdienst";
  s.disabled_text = "wird vom Server vergeben";
  s.notice_text = "Nach dem Gottesdienst laden wir zum gemeinsamen Essen ein.";
  return s;
}

// Builds the status line for a chosen action: "Speichern" becomes "Speichern gewählt · keine
// Serveraktion".
std::string chosen_action_text(std::string_view action) {
  std::string text(action);
  text += " gewählt · keine Serveraktion";
  return text;
}

bool gallery_two_columns(float width) { return width >= kTwoColumnWidth; }

bool select_blocks_side_by_side(float width) { return width >= 400.0F; }

// Takes off the 8 point gap and halves the rest: 400 gives 196 per block, while 399 is below the
// limit and is returned whole. select_demo uses the same 8 points to place the second block.
float select_block_width(float width) { return select_blocks_side_by_side(width) ? (width - 8.0F) / 2.0F : width; }

// Keeps 16 points free on both sides up to a width of 384: a 1280 point window gives 384, a 360
// point one 328. The lower bound is applied last, so a 150 point window still gets 160.
float preview_dialog_width(float window_width) { return std::max(std::min(window_width - 32.0F, 384.0F), 160.0F); }

// Takes the line height in unscaled points and remembers the edges in pixels. The spacing pushed
// here stays active until the destructor pops it, so rows must be destroyed in reverse order of
// creation.
DemoRow::DemoRow(float height) : height_(pt(height)) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8.0F, 8.0F));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  left_ = start.x;
  right_ = start.x + std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  x_ = left_;
  y_ = start.y;
}

// Expects size in pixels, equal to what draw will occupy, because wrapping and the next position
// rely on it and the result is not measured.
void DemoRow::item(ImVec2 size, const std::function<void()>& draw) {
  // In a row 300 wide, items of 120 start at 0 and 128; a third at 256 would end at 376 and moves
  // to the next line. The first item on a line is exempt, so one wider than the row is drawn there
  // instead of leaving a blank line.
  if (!empty_line_ && x_ + size.x > right_) {
    y_ += height_ + pt(8.0F);
    x_ = left_;
    empty_line_ = true;
  }
  // Centres the item in the line; one taller than the line starts at its top instead of reaching
  // above it.
  ImGui::SetCursorScreenPos(ImVec2(x_, y_ + std::max((height_ - size.y) * 0.5F, 0.0F)));
  // The group holds the item's left edge, so a second widget drawn inside it, such as the lower
  // skeleton bar, begins under the first and not at the window's edge.
  ImGui::BeginGroup();
  draw();
  ImGui::EndGroup();
  x_ += size.x + pt(8.0F);
  empty_line_ = false;
}

// Reserves the last line from its top at full height, which puts the following content below the
// whole row even when its items are lower. This happens before the pop, so the gap underneath is
// the row's own 8 points.
DemoRow::~DemoRow() {
  ImGui::SetCursorScreenPos(ImVec2(left_, y_));
  ImGui::ItemSize(ImVec2(right_ - left_, height_));
  ImGui::PopStyleVar();
}

void kit_gallery_left(KitGalleryState& s) {
  section("Button", "6 Varianten · 32 hoch · Radius 10 · 14 Medium · Ring 3 · drückt 1 nach unten",
          button_demo);
  section("Badge und Avatar",
          "20 hoch · ganz rund · 12 Medium · Erfolg und Warnung sind Vestralink-Ergänzungen",
          badge_demo);
  section("Input und Textarea",
          "32 hoch · Radius 10 · 1 Rand, Fokus grün mit Ring · Fehler rot mit Ring",
          [&] { input_demo(s); });
  section("Select und DropdownMenu",
          "Auslöser wie Input · Liste Radius 10 · Zeile 28, Häkchen rechts · "
          "geöffnet zum Vergleich",
          [&] { select_demo(s); });
  section("Checkbox, RadioGroup, Switch, ToggleGroup",
          "Checkbox und Radio 16 · Switch 32 × 18 · ganze Zeile klickbar", [&] { choice_demo(s); });
  // Written by the menu in this column and by the card in the right one. The right column is drawn
  // later, so the card's message appears here one frame after the click.
  if (!s.status_line.empty()) muted_label(s.status_line);
}

void kit_gallery_right(KitGalleryState& s) {
  section("Tabs", "Liste 32 mit Fläche, aktiver Reiter Hintergrund und Rand · Variante Linie",
          [&] { tabs_demo(s); });
  section("Card", "Radius 14 · Rand Vordergrund 10 % · Innenabstand 16 · Fußleiste abgesetzt",
          [&] { card_demo(s); });
  section("Dialog",
          "384 breit · Radius 14 · Titel 16 Medium · X oben rechts · Fußleiste abgesetzt",
          [&] { dialog_demo(s); });
  section("Alert", "Radius 10 · Symbol 16 · Titel Medium, Text gedämpft", alert_demo);
  section("Table", "Kopf 40 Medium · Zeile 40 · Hairline · Hover Fläche 50 %",
          [] { table(kTableColumns, 4); });
  section("Progress, Skeleton, Spinner, Tooltip, Separator",
          "Balken 4 hoch · Skeleton Radius 8 · Tooltip invertiert, 12", indicator_demo);
}

// Draws the dialog first, before the column layout and its spacing are set up, so it depends on
// neither. The spacing is popped on both the one-column and the two-column path.
void kit_gallery_body(KitGalleryState& s) {
  if (s.dialog_open) dialog_preview(s);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(8.0F)));
  if (!gallery_two_columns(width / scale())) {
    kit_gallery_left(s);
    kit_gallery_right(s);
    ImGui::PopStyleVar();
    return;
  }
  const float gap = pt(kColumnGap);
  // Splits what the gap leaves: 1000 pixels at scale 1 give two columns of 488, the right one
  // starting at 512.
  const float column = (width - gap) * 0.5F;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float bottom = start.y;
  {
    detail::ColumnScope left(start.x, column);
    kit_gallery_left(s);
  }
  bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  ImGui::SetCursorScreenPos(ImVec2(start.x + column + gap, start.y));
  {
    detail::ColumnScope right(start.x + column + gap, column);
    kit_gallery_right(s);
  }
  bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  // Reserves the height of the taller column, as select_demo does for its blocks, so the scroll
  // area can reach its end.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(ImVec2(width, bottom - start.y));
  ImGui::PopStyleVar();
}

void showcase_page(KitGalleryState& s) {
  detail::text_label(kit_font(text_size::kHeading), palette::kText, "Bausteine im mirelo-Stil");
  const std::string subtitle = std::string("Vorschau · Dear ImGui ") + IMGUI_VERSION +
                               " · Maße aus packages/ui, Farben aus dem Quarn-Thema · noch in "
                               "keiner echten Ansicht verwendet";
  muted_label(subtitle);
  detail::vertical_space(pt(12.0F));
  // A zero size fills the space left under the heading. The return value is not needed here, since
  // ImGui requires EndChild whether or not the child is visible.
  ImGui::BeginChild("mirelo-scroll", ImVec2(0.0F, 0.0F), false, ImGuiWindowFlags_NoSavedSettings);
  // A forced offset holds while the window starts (its frames 0 to 7), so that a
  // screenshot taken afterwards shows that position; then the user scrolls freely.
  if (s.forced_scroll && ImGui::GetFrameCount() - 1 <= 7) ImGui::SetScrollY(pt(*s.forced_scroll));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Leaves 6 points on each side; the cursor below is shifted by the left half. The lower bound
  // keeps the width positive in a tiny window.
  const float available = std::max(ImGui::GetContentRegionAvail().x - pt(12.0F), 1.0F);
  // A forced width is given in unscaled points and is not limited to the available space, so the
  // column layout can be tried at widths other than the window's.
  const float width = s.forced_width ? std::max(pt(*s.forced_width), 1.0F) : available;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + pt(6.0F), origin.y + pt(4.0F)));
  {
    detail::ColumnScope content(origin.x + pt(6.0F), width);
    kit_gallery_body(s);
  }
  detail::vertical_space(pt(4.0F));
  ImGui::EndChild();
}

}  // namespace quarn::ui::mirelo
