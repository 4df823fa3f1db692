/*
 * Shows the UI widgets on one scrolling page filled with sample data, so they can be tried without
 * a server. component_gallery_page runs once per frame: it draws the dialogs that are open, then
 * the scrolling body with its sections, then the confirmation dialog. What must outlast a frame is
 * kept in one ComponentGallery: selections, open flags and unfinished edits, with starting values
 * from sample_gallery_state. A click in a section changes that state, and the dialog code picks it
 * up. Messages go to status_line, which the body draws last.
 */
#include "quarn/ui/showcase/component_gallery.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../widget_support.hpp"
#include "quarn/core/time_zone.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/event_config/config_edits.hpp"
#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/archive/archive_list.hpp"
#include "quarn/ui/archive/playback.hpp"
#include "quarn/ui/bar_chart.hpp"
#include "quarn/ui/confirm_dialog.hpp"
#include "quarn/ui/form.hpp"
#include "quarn/ui/labels.hpp"
#include "quarn/ui/latency_chart.hpp"
#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "quarn/ui/navigation_list.hpp"
#include "quarn/ui/panels.hpp"
#include "quarn/ui/said_text.hpp"
#include "quarn/ui/status_bar.hpp"
#include "quarn/ui/team/one_time_code.hpp"

namespace quarn::ui {

namespace {

namespace palette = mirelo::palette;
namespace text_size = mirelo::text_size;
using mirelo::pt;

// A width request without a limit of its own: the field that receives it has to fit it to the room
// there is.
constexpr float kFull = std::numeric_limits<float>::infinity();
constexpr float kTeamSectionHeight = 560.0F;
constexpr double kSampleDuration = 180.0;  // seconds

// Puts the value in the last byte and leaves the others zero. The same number gives the same id in
// every frame, so ids can be compared and selections survive a redraw.
core::Uuid uuid_of(std::uint8_t value) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = value;
  return core::Uuid(bytes);
}

// The sample setup-code dialog: a placeholder that is no valid code.
constexpr OneTimeCode kSampleCode{
    .id = "showcase-one-time",
    .heading = "Einrichtungscode · Beispiel",
    .subject = "Synthetische Vorschau",
    .code = "BEISPIELCODE0000000000000000000000000000000",
    .detail = "Kein gültiger Zugang",
};

// Goes through said_label and not label_str, so the heading is recorded for accessibility as well
// as drawn.
void section_heading(std::string_view heading) {
  detail::vertical_space(pt(8.0F));
  said_label(heading, 12.0F, palette::kMuted);
  detail::vertical_space(pt(6.0F));
}

// --- section 2: archive --------------------------------------------------------------

core::Timestamp shifted(core::Timestamp at, std::int64_t seconds) {
  // Changes the function's own copy, so the caller's time stays as it is. A negative count moves
  // into the past: -2 * 3600 is 7200 seconds earlier.
  at.seconds += seconds;
  return at;
}

void archive_section(ComponentGallery& g) {
  // Read anew in each frame, so the sample keeps its relative age however long the page stays
  // open: started two hours ago, ended one hour ago, expiring in seven days.
  const core::Timestamp now = core::Timestamp::now();
  std::array<std::uint8_t, 16> id{};
  id[15] = 100;
  const std::array<ArchiveEntry, 1> entries{{{
      .title = "Gottesdienst · historische Übertragung",
      .languages = {"de", "ru"},
      .id = core::Uuid(id),
      .started_at = shifted(now, -2 * 3600),
      .ended_at = shifted(now, -3600),
      .expires_at = shifted(now, 7 * 24 * 3600),
      .gaps = true,
      .status = ArchiveEntryStatus::archived,
  }}};
  if (archive_list(g.archive_filter, entries, true, true, now, core::TimeZone::utc())) {
    g.status_line = "Historische Auswahl · keine Serveraktion";
  }
  recording_facts(RecordingFacts{.label = "Русский",
                                 .language = "ru",
                                 .recorded_samples = 480'000,
                                 .stored_segments = 2,
                                 .channels = 1,
                                 .gaps = true,
                                 .closed = true});
  recorded_text(RecordedText{.text = "Мир и покой\n"
                                     "Friede und Ruhe",
                             .language = "ru",
                             .ordinal = 1,
                             .time = now,
                             .original = false},
                core::TimeZone::utc());
}

// --- section 5: team -----------------------------------------------------------------

struct SampleAccount {
  std::string username;
  std::string display_name;
  std::string status;
  bool can_renew_setup;
  bool password_ready;
};

std::array<SampleAccount, 4> sample_accounts() {
  return {{{"user1", "Eigenes Konto", "active", false, true},
           {"user2", "Lena · Quarn", "active", false, true},
           {"user3", "Jonas · Technik", "active", true, false},
           {"user4", "Mira", "blocked", false, true}}};
}

void team_section(ComponentGallery& g) {
  // Lives until the section returns, so the strings stay in place while team_view reads the
  // members built from them.
  const std::array<SampleAccount, 4> accounts = sample_accounts();
  std::vector<TeamMember> members;
  for (std::size_t n = 0; n < accounts.size(); ++n) {
    // Ids count from 1: n = 0 gives uuid_of(1) and n = 3 gives uuid_of(4).
    members.push_back(TeamMember{.id = uuid_of(static_cast<std::uint8_t>(n + 1)),
                                 .username = accounts[n].username,
                                 .display_name = accounts[n].display_name,
                                 .status = accounts[n].status,
                                 .setup_expires_at = std::nullopt,
                                 .can_renew_setup = accounts[n].can_renew_setup,
                                 .password_ready = accounts[n].password_ready});
  }
  // The list fills the height it is given; inside the page's scroll area that would be
  // whatever happens to be visible below it, so the section gives it a fixed height.
  ImGui::BeginChild("showcase-team", ImVec2(0.0F, pt(kTeamSectionHeight)), false, ImGuiWindowFlags_NoSavedSettings);
  // uuid_of(1) is the id the loop gave to the first sample account, "Eigenes Konto".
  const TeamViewResponse response =
      team_view(g.team_filter, members, uuid_of(1), true, true, core::TimeZone::utc());
  ImGui::EndChild();
  if (response.create_clicked) g.status_line = "Kontoanlage gewählt · reine Bedienvorschau";
  // The action's message wins over the create message of the same frame.
  if (response.action) {
    g.status_line = fmt::format("{} gewählt · keine Serveraktion", team_action_title(response.action->second));
  }
  // This sets a flag and draws nothing yet. The page handles the code dialog before the body, so
  // the dialog appears from the next frame on.
  if (action_button("Code-Beispiel anzeigen", ButtonTone::Frameless, true).clicked) g.one_time_code_open = true;
}

// --- sections 6 and 7: the event draft's editors ----------------------------------------------

// The tab strip over an editor's own tab field, whatever its type.
template <class Tab>
void editor_tabs(std::string_view id_salt, std::span<const std::pair<std::uint32_t, std::string_view>> tabs, Tab& tab) {
  // The strip works on a plain number, so the tab is converted, handed over and written back. The
  // result is either the old value or a number from the list of tabs, which is why those numbers
  // must be valid values of the Tab type.
  auto selected = static_cast<std::uint32_t>(tab);
  gallery_tab_strip(id_salt, tabs, selected);
  tab = static_cast<Tab>(selected);
}

void information_section(ComponentGallery& g) {
  constexpr std::array<std::pair<std::uint32_t, std::string_view>, 2> tabs{
      {{0, "Kontaktangaben"}, {1, "Hinweisvorlagen"}}};
  InformationEditor& editor = g.information_editor;
  editor_tabs("information-tabs", tabs, editor.tab);
  if (editor.tab == 1) {
    const std::size_t count = g.sample_config.notice_templates.size();
    // The list may be shorter than when the selection was made. With 3 templates a selection of 5
    // becomes 2. An empty list is handled apart, because count - 1 would wrap around to a huge
    // unsigned number.
    editor.selected = count == 0 ? 0 : std::min(editor.selected, count - 1);
    notice_template_picker("Hinweisvorlagen", g.sample_config, editor);
    return;
  }
  // The revision is part of the id scope: going from "contact-3" to "contact-4" gives the fields
  // new ImGui ids, so ImGui does not carry on with edit state kept under the old ones.
  const std::string scope = fmt::format("contact-{}", editor.revision);
  detail::push_text_id(scope);
  contact_details_editor("Hilfe für Zuhörer", g.sample_config, editor);
  ImGui::PopID();
}

void media_section(ComponentGallery& g) {
  constexpr std::array<std::pair<std::uint32_t, std::string_view>, 2> tabs{
      {{0, "Videoquellen"}, {1, "Netzwerkeingänge"}}};
  MediaEditor& editor = g.media_editor;
  editor_tabs("media-tabs", tabs, editor.tab);
  if (editor.message) help_text(*editor.message);
  // Any value but 0 shows the network inputs, matching the numbers in the list of tabs above.
  if (editor.tab) {
    transport_picker(editor, g.sample_config);
  } else {
    video_picker(editor, g.sample_config);
  }
}

// --- section 9: navigation ------------------------------------------------------------

const std::array<NavigationEntry, 2>& navigation_entries() {
  // Static, so the entries can be handed out by reference. The second name is long on purpose, to
  // show how the list copes with it.
  static const std::array<NavigationEntry, 2> entries{
      {{"events", "Veranstaltungen"}, {"long", "Gemeindeabend mit einer langen Veranstaltungsbezeichnung"}}};
  return entries;
}

void navigation_section(ComponentGallery& g) {
  // The selected id is a view into g.navigation_selection. That string must not change until the
  // list has been drawn, so the pick is stored afterwards.
  const NavigationList list{.id = "showcase-navigation",
                            .entries = navigation_entries(),
                            .empty_text = "Keine Einträge",
                            .selected = std::string_view(g.navigation_selection)};
  detail::push_text_id(list.id);
  const NavigationPick pick = navigation_list_body(list);
  ImGui::PopID();
  // The two results are checked separately, so one frame can both move the selection and report a
  // double click.
  if (pick.picked) g.navigation_selection = *pick.picked;
  if (pick.activated) g.status_line = "Bearbeitung per Doppelklick gewählt";
  // A first and a last name of 16 bytes and the suffix: 46 bytes in all.
  const int chosen = account_menu(AccountMenu{.name = "Helena Schröder mit einem langen Anzeigenamen",
                                              .first_item = "Profileinstellungen",
                                              .second_item = "Abmelden"});
  // A result other than these two constants leaves the status line as it was.
  if (chosen == kAccountMenuFirst) g.status_line = "Profil gewählt";
  if (chosen == kAccountMenuSecond) g.status_line = "Abmeldung gewählt";
  help_text("Lokale Auswahl ohne Anmeldung oder Serveraktion. Lange Namen bleiben im zugänglichen Text "
            "erhalten.");
}

// --- sections 10 to 12: charts and the status bar ---------------------------------------

void bar_chart_section(ComponentGallery& g) {
  // Contrasts a measured zero with a missing measurement: Monday holds 0.0, Tuesday holds no value
  // at all. The text shown for the value is supplied with the row, so the missing one can read "—"
  // instead of "0".
  static const std::array<BarRow, 4> rows{{{124.0, "Sonntag · Hörsitzungen", "124"},
                                           {0.0, "Montag · bestätigter Nullwert", "0"},
                                           {std::nullopt, "Dienstag · fehlende Messung", "—"},
                                           {38.0, "Mittwoch · Hörsitzungen", "38"}}};
  const std::optional<std::size_t> picked = bar_chart(BarChart{.selected = g.chart_selection,
                                                               .id = "showcase-chart",
                                                               .rows = rows,
                                                               .empty_text = "Keine Messungen vorhanden."});
  // Without a pick in this frame the earlier selection stays. Assigning the result unchecked would
  // clear it again in the next frame.
  if (picked) g.chart_selection = picked;
  help_text("Beispielwerte · Null bleibt Null, fehlende Messungen bleiben erkennbar. Auswahl per Maus oder "
            "Tab und Enter.");
}

void latency_section() {
  // Built once, on the first call, and reused after that. The third row has no measurements, to
  // show the empty case beside filled ones.
  static const LatencyChart chart{
      .rows = {{"EN · Englisch", 6'800, 2'300, 7'400, 14},
               {"RU · Russisch mit langem Kanalnamen", 8'900, 3'100, 8'100, 12},
               {"UK · noch ohne Messung", std::nullopt, std::nullopt, std::nullopt, 0}},
      .empty_text = "Noch keine Messwerte."};
  latency_chart(chart);
  help_text("Beispielwerte · Balken: typische Verzögerung ab Sprechbeginn, hervorgehobener Teil nach "
            "Satzende, Strich: letzter Abschnitt. Fehlende Messungen bleiben als — erkennbar.");
}

void status_bar_section() {
  static const StatusBar bar{
      .items = {{"Überträgt", "12,4 MiB", StatusTone::Ok},
                {"128 kbit/s", "Leitung 4,00 Mbit/s · ausreichend", StatusTone::Ok},
                {"Eingang stabil", "0 verworfen", StatusTone::Ok},
                {"23 Zuhörer", "RU 14 · UK 9", StatusTone::Ok}},
      .pill_label = "KI",
      .pills = {{"RU  Text", StatusTone::Ok}, {"UK  wartet", StatusTone::Warning}, {"PL  Fehler", StatusTone::Error}},
      .note = "2 Ausgänge",
      .trailing = {"Verbindung geprüft", "18 ms", StatusTone::Ok}};
  // status_bar draws into a rectangle given in screen coordinates, so the position is read before
  // Dummy moves the cursor. Dummy reserves the same 30 points in the layout, which keeps the help
  // text below the bar. From (100, 200) with a width of 600 at scale 1 the bar covers 100 to 700
  // and 200 to 230.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(width, pt(30.0F)));
  status_bar(bar, Rect{at.x, at.y, at.x + width, at.y + pt(30.0F)});
  help_text("Beispielwerte · schmale Leiste unter dem Arbeitsbereich, ohne eigene Aktualisierung: Die Werte "
            "laufen von selbst nach. Rechts bleibt die Verbindung sichtbar; links wird bei wenig Platz "
            "abgeschnitten, der vollständige Text steht im Tooltip.");
}

// --- sections 13 to 15 --------------------------------------------------------------------

void hint_section(ComponentGallery& g) {
  // The result is tested because this hint offers an action; the one below has none and its result
  // is not needed.
  if (hint("Beide Seiten sind gleich. Mono überträgt denselben Inhalt.", "Auf Mono umstellen")) {
    g.status_line = "Mono vorgeschlagen";
  }
  hint("Die Seiten löschen sich beim Mischen aus. Bitte die Polarität am Pult prüfen.");
  help_text("Ruhiger Hinweis nach einer Prüfung; er ändert nichts von selbst.");
}

// Describes the menu in words, one title with its items per group. Nothing here opens or changes
// the real menu, which belongs to the operating system.
void native_menu_section() {
  help_text("Das Vestralink-Menü steht unter macOS in der Systemmenüleiste und unter Windows am "
            "App-Fenster. Es bleibt auch ohne Renderaktivität bedienbar. Die Verwaltungsvariante enthält "
            "Konto, Abmelden und Beenden ohne Quarn-Einstellungen oder Serverprofil.");
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> groups{{
      {"Vestralink", "Über Vestralink · Konto · Einstellungen · Serverprofil · "
                     "Abmelden · Beenden"},
      {"Veranstaltung", "Veranstaltung bearbeiten · Videoquellen · Netzwerkeingänge · "
                        "Verbindung prüfen · Encoderzugang · Hinweis an Zuhörer"},
      {"Verwaltung", "Team verwalten"},
      {"Admin", "Protokoll an Server senden · öffnet ein eigenes Pop-up in der Quarn"},
      {"Auswertung", "Statistik · Aufnahmen & Transkripte"},
  }};
  for (const auto& [title, items] : groups) {
    detail::text_label(mirelo::kit_font(text_size::kBody, mirelo::FontWeight::Medium), palette::kText, title);
    help_text(items);
  }
  help_text("Aufnahme, Wiedergabe oder offene Änderungen sperren Abmeldung und Profilwechsel. Beenden "
            "verwendet den gemeinsamen Schließschutz.");
}

// Starts the next item of a wrapping row: beside the last one when `width` still fits.
void wrap_next(bool first, float width) {
  // The first item must skip SameLine, which would otherwise put it beside whatever was drawn
  // before the row.
  if (first) return;
  ImGui::SameLine();
  // SameLine comes first so that the space measured is what is left beside the last item. With 120
  // left and a width of 150, NewLine takes the item to the next row; with exactly 150 left it
  // stays.
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

// Estimates a button's width before it is drawn, so that wrap_next can decide on the line break.
// The text is measured unwrapped and 32 points are added: a label 80 wide gives 112 at scale 1.
float button_width(std::string_view label) {
  ImFont* font = mirelo::kit_font(text_size::kBody);
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, label.data(), label.data() + label.size()).x +
         pt(32.0F);
}

void buttons_section() {
  constexpr std::array<std::pair<std::string_view, ButtonTone>, 4> actions{{{"Speichern", ButtonTone::Primary},
                                                                           {"Abbrechen", ButtonTone::Dark},
                                                                           {"Weitere Aktionen", ButtonTone::Frameless},
                                                                           {"Nicht verfügbar", ButtonTone::Secondary}}};
  constexpr std::array<std::pair<std::string_view, ButtonTone>, 3> tools{{{"Kompakt", ButtonTone::Dark},
                                                                         {"Kompakt primär", ButtonTone::Primary},
                                                                         {"Kompakt gewählt", ButtonTone::Secondary}}};
  bool first = true;
  // The Secondary entry is the one drawn disabled, through the comparison with its tone. A second
  // Secondary entry in this list would be disabled too.
  for (const auto& [label, tone] : actions) {
    wrap_next(first, button_width(label));
    first = false;
    (void)action_button(label, tone, tone != ButtonTone::Secondary);
  }
  for (const auto& [label, tone] : tools) {
    // Always false, so the compact buttons carry on in the row of the action buttons instead of
    // starting a new one.
    wrap_next(false, button_width(label));
    (void)toolbar_button(label, tone);
  }
}

// --- section 16: fields --------------------------------------------------------------------

void field_label(std::string_view text) { label_str(text, 12.0F, palette::kMuted); }

// The fields edit the gallery's state in place, so most of their results are dropped on purpose.
void inputs_section(ComponentGallery& g) {
  field_label("Veranstaltungsname");
  (void)text_input(g.event_name, "Veranstaltungsname", kFull, 200);
  field_label("Hinweis an Zuhörer");
  (void)text_area(g.notice_text, "Hinweistext", 3, 200);
  // Counts Unicode scalars and not bytes: "ü" takes two bytes in UTF-8 but counts as one
  // character. The 200 repeats the limit passed to the text area and has to change with it.
  help_text(fmt::format("{} / 200 Zeichen", core::utf8::count_scalars(g.notice_text)));

  field_label("Kompakte Auswahl");
  (void)select_field("showcase-compact", "Kompakte Auswahl", "48 kHz", 150.0F, 32.0F, 12.0F,
                     [] { (void)text_row(0, "48 kHz", true); });
  field_label("Vorlauf der Übersetzung");
  (void)select_field("showcase-preroll", "Vorlauf der Übersetzung",
                     fmt::format("{} Sekunden", g.preroll_seconds), 150.0F, 36.0F, 14.0F, [&g] {
                       // Both ends are included, which makes eleven rows from 0 to 10. The number
                       // serves as row index, label and stored value alike.
                       for (std::uint8_t seconds = 0; seconds <= 10; ++seconds) {
                         if (text_row(seconds, fmt::format("{} Sekunden", seconds), seconds == g.preroll_seconds)) {
                           g.preroll_seconds = seconds;
                         }
                       }
                     });
  field_label("Lange Gerätebezeichnung");
  (void)select_field("showcase-long-device", "Audiogerät",
                     "Mehrkanal-Audiointerface mit einer langen vollständigen Gerätebezeichnung", kFull,
                     36.0F, 14.0F, [] { label_str("Vollständige Gerätebezeichnung im Auswahlmenü", 14.0F, palette::kText); });
  // The range is one minute in either direction, in steps of one millisecond.
  field_label("Zeitversatz");
  (void)number_field("Zeitversatz", g.time_offset_ms, -60'000, 60'000, 1.0, " ms", 140.0F);
  (void)switch_field(g.archive_release, "Archiv freigeben",
                     "Abgeschlossene Übertragungen für Zuhörer zugänglich machen.");
  (void)checkbox_field(g.downloads_allowed, "Downloads erlauben", "Verfügbare Aufnahmen herunterladen.");
}

// --- sections 18 and 19: playback and captions -----------------------------------------------

void playback_section(ComponentGallery& g) {
  // No clock runs here: the position moves through a seek or a stop, not by itself while
  // "playing". The button's label is chosen before the click is known, so it changes in the next
  // frame.
  const PlaybackBarResponse response =
      playback_bar(PlaybackBarState{.position = g.playback_position, .duration = kSampleDuration, .enabled = true,
                                    .seekable = true},
                   g.playback_playing ? "Pause" : "Fortsetzen");
  if (response.toggle_clicked) g.playback_playing = !g.playback_playing;
  if (response.stop_clicked) {
    g.playback_playing = false;
    g.playback_position = 0.0;
  }
  // Comes after the stop, so if both arrive in one frame the position sought wins over the reset
  // to zero.
  if (response.seek) g.playback_position = *response.seek;
  label_str("Lokale Bedienvorschau ohne Audioausgabe. Pause, Fortsetzen und Positionswahl bleiben bewusste Aktionen.",
            text_size::kCaption, palette::kMuted);
  label_str("Beendete Aufnahme", text_size::kBody, palette::kText);
  // The second bar is the same widget again; its own id scope keeps its controls from sharing ids
  // with the first. Its position equals its duration, which is the finished state.
  ImGui::PushID("finished");
  (void)playback_bar(PlaybackBarState{.position = kSampleDuration, .duration = kSampleDuration, .enabled = true,
                                      .seekable = true},
                     "Erneut abspielen");
  ImGui::PopID();
}

// The position in this list is the state number that sample_captions switches on and
// captions_section compares with. Reordering the names or inserting one means changing those
// places too.
constexpr std::array<std::string_view, 7> kCaptionStates{
    "Bestätigte Phrase", "Lücke", "Wird geladen", "Unvollständige Ausgabe",
    "Nicht verfügbar", "Große Textansicht", "Rechts nach links"};

// Builds the sample for one entry of kCaptionStates: either caption lines or an empty list,
// together with the text for when there is nothing to show.
CaptionView sample_captions(std::uint32_t state) {
  // The last field is false for state 3, the incomplete output, and true for the other states that
  // use this line.
  const CaptionLine russian{"Добро пожаловать "
                            "на богослужение.",
                            "Russisch · Bestätigte Phrase", state != 3};
  constexpr std::string_view kNone = "Keine Untertitel an dieser Position.";
  // States 0, 3 and 5 share the Russian line. State 3 differs in its flag, state 5 in the height
  // that captions_section chooses.
  switch (state) {
    case 0:
    case 3:
    case 5: return {{russian}, std::string(kNone)};
    // Mixes writing directions: Arabic and Hebrew lines with embedded digits or Latin letters,
    // followed by a German line for comparison.
    case 6:
      return {{// An Arabic welcome that names the pastor in Latin letters and a date in Arabic-Indic digits.
               {"مرحباً بكم في "
                "القداس مع القس Martin "
                "(٢٠٢٦/١٢/٢٧)",
                "ar", true},
               {"ברוכים הבאים "
                "לתפילה, פרק 3 (פסוק 16).",
                "he", true},
               {"Willkommen zum Gottesdienst mit Pfarrer Martin heute.", "de", true}},
              std::string(kNone)};
    case 2: return {{}, "Untertitel werden geladen …"};
    case 4: return {{}, "Untertitel sind nicht verfügbar."};
    // State 1, the gap, ends up here: no line, but a text that says so.
    default: return {{}, std::string(kNone)};
  }
}

void captions_section(ComponentGallery& g) {
  // Limits a stored number beyond the list to the last entry, so 9 becomes 6 and indexing the
  // names stays in range. The value is taken before the field is drawn, so a new pick shows in the
  // captions from the next frame on.
  const std::uint32_t state = std::min<std::uint32_t>(g.caption_state, kCaptionStates.size() - 1);
  (void)select_field("caption-variant", "Untertitelzustand", kCaptionStates[state], kFull, 36.0F, 14.0F, [&g] {
    for (std::uint32_t i = 0; i < kCaptionStates.size(); ++i) {
      if (text_row(i, kCaptionStates[i], i == g.caption_state)) {
        g.caption_state = i;
        ImGui::CloseCurrentPopup();
      }
    }
  });
  const CaptionView view = sample_captions(state);
  // A framed panel: 12 points inside on every side, #0f0f10, radius 5.
  detail::BackgroundLayer background;
  // The panel's height is known only after its content has been drawn. So the corner is remembered
  // here, the captions are drawn 12 points further in, and the frame is painted behind them at the
  // end.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + pt(12.0F), start.y + pt(12.0F)));
  {
    // Takes off the 12 points on both sides: 600 becomes 576 at scale 1. The lower limit of 1
    // keeps the column's width positive in a very narrow window. The inner block ends the column
    // before the panel is closed.
    detail::ColumnScope inner(start.x + pt(12.0F), std::max(width - pt(24.0F), 1.0F));
    caption_view(view, state == 5 ? 320.0F : 120.0F);
  }
  // Relies on the caption view's last item marking the lower edge of the content. If that item
  // ends at 180, the panel ends at 192 at scale 1.
  const float bottom = ImGui::GetItemRectMax().y + pt(12.0F);
  background.finish()->AddRectFilled(start, ImVec2(start.x + width, bottom), mirelo::rgb(0x0F0F10), pt(5.0F));
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  // Moving the cursor alone adds no item. This one of zero height tells the layout that the full
  // width down to the panel's edge is in use.
  ImGui::Dummy(ImVec2(width, 0.0F));
}

// --- section 20 --------------------------------------------------------------------------

void metrics_section() {
  constexpr std::array<MetricTile, 3> tiles{{{"Hörsitzungen", "124", "Beispielwerte"},
                                             {"Hörzeit", "42 h", "Summe aller Sitzungen"},
                                             {"KI-Verbrauch", "—", "Nicht erfasst"}}};
  metric_grid(tiles);
  // Headers and rows are matched by position, so each row needs three cells in the order language,
  // sessions, listening time. Both are built once and kept.
  static const std::array<std::string, 3> headers{"Sprache", "Sitzungen", "Hörzeit"};
  static const std::array<std::vector<std::string>, 2> rows{
      {{"Russisch", "86", "28 h"}, {"Englisch", "38", "14 h"}}};
  data_table(DataTable{.id = "showcase-report", .headers = headers, .rows = rows,
                       .empty_text = "Keine Daten vorhanden."});
}

// --- the page's dialogs ------------------------------------------------------------------------

void limit_editor_dialog(ComponentGallery& g) {
  // An editor that is present means the dialog is open; resetting it closes the dialog.
  if (!g.limit_editor) return;
  const GlossaryLimitActions actions = show_glossary_limit_editor(*g.limit_editor, false, false, false, std::nullopt);
  // At most one action takes effect per frame: saving goes before closing, and closing before
  // reloading. Saving stores nothing and just names the chosen limit in the status line.
  if (actions.save) {
    g.status_line = fmt::format("Kontextgrenze {} gewählt · keine Serveraktion", actions.save->second);
    g.limit_editor.reset();
  } else if (actions.close) {
    g.limit_editor.reset();
  } else if (actions.reload) {
    // Replaces the editor with a fresh one, so the values entered so far are dropped and the
    // dialog stays open.
    g.limit_editor = new_glossary_limit_editor(kGalleryContextLimit);
  }
}

// The import asks for a file: the gallery answers at once with its sample file.
void glossary_editor_dialogs(ComponentGallery& g) {
  GlossaryEditor& editor = g.glossary_editor;
  show_glossary_editor(editor, kGalleryContextLimit, true);
  if (editor.file_pick_requested) {
    // Cleared before the sample file is applied, so that one request is answered once and not
    // again in each frame.
    editor.file_pick_requested = false;
    apply_import_file(editor, GlossaryFile{std::string(kGallerySampleFileName), std::string(kGallerySampleFileText)});
    g.status_line = "Dateibeispiel · keine Dateiauswahl und keine Serveraktion";
  }
  // No file dialog is opened here, so a cancelled pick needs no further handling.
  editor.file_pick_cancelled = false;
}

}  // namespace

// Sets what the page needs to look filled at the start; other members keep the defaults of
// ComponentGallery. The navigation selection has to be an id from navigation_entries to match an
// entry.
ComponentGallery sample_gallery_state() {
  ComponentGallery g;
  g.event_name = "Gottesdienst";
  g.notice_text = "Nach dem Gottesdienst laden wir zum gemeinsamen Essen ein.\nWillkommen im Gemeindesaal.";
  g.kit_state = mirelo::kit_gallery_default();
  g.navigation_selection = "events";
  g.glossary_editor = new_glossary_editor(
      "Gemeindebegriffe", "de", {{"Gemeinde", {{"ru", "Община"}}}});
  g.sample_config = event_config::default_event_config();
  return g;
}

void gallery_tab_strip(std::string_view id_salt, std::span<const std::pair<std::uint32_t, std::string_view>> tabs,
                       std::uint32_t& selected) {
  // Strips number their buttons from 0, so without this scope two strips on the page would share
  // ids.
  detail::push_text_id(id_salt);
  // Pushed before the labels are measured, so that the computed widths fit the font they are drawn
  // in.
  ImGui::PushFont(mirelo::kit_font(14.0F));
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0F);
  bool first = true;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const auto& [value, label] = tabs[i];
    // Text plus padding on both sides: a label 60 wide with a padding of 8 gives 76. The same
    // padding is used below to place the text, which centres it.
    const float width = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x +
                        ImGui::GetStyle().FramePadding.x * 2.0F;
    wrap_next(first, width);
    first = false;
    // The buttons all have the hidden label "##tab", so the index is what tells them apart.
    ImGui::PushID(static_cast<int>(i));
    // The label is ours, but it is drawn as text all the same: the button has no text id.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Button("##tab", ImVec2(width, pt(36.0F)));
    const ImVec2 max = ImGui::GetItemRectMax();
    // Taken before the click is applied, so the text colour follows in the next frame. The
    // underline compares again after the click and appears under the clicked tab at once.
    const bool is_selected = value == selected;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(ImVec2(at.x + ImGui::GetStyle().FramePadding.x, at.y + (pt(36.0F) - ImGui::GetFontSize()) * 0.5F),
                  is_selected ? palette::kText : palette::kMuted, label.data(), label.data() + label.size());
    record_last_item(WidgetRole::Button, label, is_selected);
    if (clicked) selected = value;
    // A bar of 2 points along the inside of the button's lower edge, so selecting a tab does not
    // change the height of the strip.
    if (value == selected) draw->AddRectFilled(ImVec2(at.x, max.y - pt(2.0F)), max, palette::kText);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PopID();
}

// Lets a float be edited through number_field, which works on a double, and keeps the result
// within the given limits.
void number_step(float& value, std::string_view name, float minimum, float maximum, float step,
                 std::string_view suffix, float width) {
  // The group turns the parts of the field into one item for the layout.
  ImGui::BeginGroup();
  double shown = value;
  // The width is given in points but the free space in pixels, so the latter is divided by the
  // size of one point. With 160 pixels free and 2 pixels per point, a requested 110 becomes 80.
  const float fitted = std::max(std::min(width, ImGui::GetContentRegionAvail().x / pt(1.0F)), 0.0F);
  if (number_field(name, shown, minimum, maximum, step, suffix, fitted).changed) {
    // Written back only after a change, so an untouched value is not altered by the limits.
    // Clamping happens in double, before the narrowing to float.
    value = static_cast<float>(std::clamp(shown, static_cast<double>(minimum), static_cast<double>(maximum)));
  }
  ImGui::EndGroup();
}

void showcase_body(ComponentGallery& g) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The wanted width is an upper limit: 900 points in a window with 700 free at scale 1 give 700.
  // The inner limit of 1 keeps the column from vanishing.
  const float width = std::min(pt(g.content_width), std::max(ImGui::GetContentRegionAvail().x, 1.0F));
  // Has to live until the end of the function, because the sections below are laid out in this
  // column.
  detail::ColumnScope column(origin.x, width);

  section_heading("mirelo-Stil · mirelo::Preview");
  mirelo::kit_gallery_body(g.kit_state);

  section_heading("ArchiveList, ArchiveEntry, RecordingFacts und RecordedText");
  archive_section(g);

  section_heading("GlossaryLimitEditor und GlossaryLimitActions");
  if (action_button("Kontextgrenze öffnen …", ButtonTone::Frameless, true).clicked) {
    // Creating the editor is what opens it; limit_editor_dialog, which runs before the body, shows
    // it in the next frame.
    g.limit_editor = new_glossary_limit_editor(kGalleryContextLimit);
  }

  section_heading("GlossaryEditor und glossary_term_fields");
  glossary_editor_body(g.glossary_editor, false, kGalleryContextLimit);

  section_heading("TeamView und OneTimeCode");
  team_section(g);

  section_heading("InformationEditor, LocalizedTextEditor und disclosure");
  information_section(g);

  section_heading("MediaEditor · Video und Netzwerk");
  media_section(g);

  section_heading("number_step · Verstärkung");
  number_step(g.gain_factor, "Verstärkung", 0.0F, 2.0F, 0.01F, " ×", 110.0F);
  help_text("Bruchwerte mit 0,01 Schritten, gemeinsamer Höhe und Tastaturbedienung.");

  section_heading("NavigationList und AccountMenu");
  navigation_section(g);

  section_heading("BarChart · einzelne Messreihe");
  bar_chart_section(g);

  section_heading("LatencyChart und LatencyBar · Verzögerung je Sprache");
  latency_section();

  section_heading("StatusBar, StatusItem, StatusPill und StatusTone");
  status_bar_section();

  section_heading("hint · Hinweis mit optionaler Aktion");
  hint_section(g);

  section_heading("NativeAppMenu · AppKit / Win32");
  native_menu_section();

  section_heading("Buttons");
  buttons_section();

  section_heading("Eingaben und Auswahl");
  inputs_section(g);

  section_heading("Reiter");
  constexpr std::array<std::pair<std::uint32_t, std::string_view>, 2> tabs{{{0, "Allgemein"}, {1, "Zugang"}}};
  gallery_tab_strip("showcase-tabs", tabs, g.demo_tab);

  section_heading("Wiedergabe");
  playback_section(g);

  section_heading("Untertitel");
  captions_section(g);

  section_heading("Kennzahlen und Tabellen");
  metrics_section();

  section_heading("Rückfrage");
  // The page checks this flag after the body, so the dialog is reached in the same frame as the
  // click.
  if (action_button("Änderungen verwerfen …", ButtonTone::Dark, true).clicked) g.confirm_open = true;

  // Drawn after the sections, so a message set by one of them is visible in the same frame.
  if (!g.status_line.empty()) said_label(g.status_line, 14.0F, palette::kText);
}

// The order matters: dialogs drawn before the body can change state that the sections then read in
// the same frame, such as the sample configuration.
void component_gallery_page(ComponentGallery& g) {
  limit_editor_dialog(g);
  glossary_editor_dialogs(g);
  media_confirmations(g.media_editor, g.sample_config, true);
  confirm_remove_information_template(g.information_editor, g.sample_config, true);
  // The flag is tested first, so the dialog function is not called while the dialog is closed. A
  // true result from it clears the flag.
  if (g.one_time_code_open && one_time_code_dialog(kSampleCode)) g.one_time_code_open = false;

  detail::text_label(mirelo::kit_font(text_size::kHeading), palette::kText, "Vestralink UI");
  help_text("Native Bausteine · C++ mit Dear ImGui " IMGUI_VERSION " · lokale Vorschau ohne "
            "Serveraktionen");
  // A size of zero takes the room left in the window. The title and help text above are outside
  // this child and stay in place while the sections scroll.
  ImGui::BeginChild("component-gallery-scroll", ImVec2(0.0F, 0.0F), false, ImGuiWindowFlags_NoSavedSettings);
  showcase_body(g);
  ImGui::EndChild();

  if (g.confirm_open) {
    // While the result is neither confirmed nor cancelled, the flag stays set and the dialog is
    // drawn again in the next frame.
    const ConfirmResult result = confirm_dialog(ConfirmSpec{
        .id = "showcase-confirm",
        .title = "Änderungen verwerfen?",
        .body = "Deine Änderungen an „Gottesdienst“ sind noch nicht gespeichert. Beim "
                "Verwerfen gehen sie verloren.",
        .cancel_label = "Weiter bearbeiten",
        .confirm_label = "Verwerfen",
        .confirm_enabled = true});
    if (result.confirmed) {
      g.confirm_open = false;
      // The body has already been drawn at this point, so the message appears in the next frame.
      g.status_line = "Vorschau · Änderungen verworfen.";
    } else if (result.cancelled) {
      g.confirm_open = false;
      g.status_line = "Vorschau · Eingaben bleiben erhalten.";
    }
  }
}

}  // namespace quarn::ui
