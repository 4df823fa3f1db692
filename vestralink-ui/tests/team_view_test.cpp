// The team list and the one-time code pop-up: the status and action rules as tables,
// the search words, and the widgets driven through the headless harness.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/time_zone.hpp"
#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/popup_header.hpp"
#include "quarn/ui/team/one_time_code.hpp"
#include "quarn/ui/team/team_view.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

// Checks the team list from its rules up to its widgets, then the one-time code pop-up. The first
// tests call the label, action, search and filter functions directly on members built by the
// helpers here. The fixture then draws the whole view over three sample members, and its tests
// change a flag or the search text before drawing and read the harness records or the reported
// action. The last test opens the pop-up afresh for each way of closing it. Ids differ only in
// their last byte, which is enough to tell members apart.
core::Uuid id_of(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = n;
  return core::Uuid(bytes);
}

// An empty ready means the password state is unknown, which the rules treat differently from
// false. All members built here share one id, so they suit only tests that look at one member at a
// time.
TeamMember member(std::string_view status, std::optional<bool> ready, bool renew = false) {
  return TeamMember{.id = id_of(9), .username = "anna", .display_name = "Anna", .status = status,
                    .can_renew_setup = renew, .password_ready = ready};
}

TEST(TeamView, StatusLabelAndOfferedActionsFollowStatusAndPasswordState) {
  using A = TeamAction;
  struct Case {
    const char* what;
    TeamMember m;
    std::string_view label;
    std::vector<A> actions;
    bool renewal_note;
  };
  // Blocked wins over the password state and offers only activation. For an active member unknown
  // readiness counts as ready, while a pending one stays in setup. Renewal needs readiness known
  // to be false as well as the renew flag, so a pending, renewable member of unknown readiness is
  // offered nothing.
  const Case cases[] = {
      {"active, ready", member("active", true), "Aktiv", {A::block, A::reset_password}, false},
      {"active, readiness unknown", member("active", std::nullopt), "Aktiv", {A::block, A::reset_password}, false},
      {"active, not ready, renewable", member("active", false, true), "Einrichtung offen", {A::renew_setup_code},
       false},
      {"active, not ready, no renewal", member("active", false, false), "Einrichtung offen", {}, true},
      {"pending, unknown readiness, no renewal", member("pending", std::nullopt), "Einrichtung offen", {}, true},
      {"pending, unknown readiness, renewable", member("pending", std::nullopt, true), "Einrichtung offen", {},
       false},
      {"pending, not ready, renewable", member("pending", false, true), "Einrichtung offen", {A::renew_setup_code},
       false},
      {"blocked, ready", member("blocked", true), "Gesperrt", {A::activate}, false},
      {"blocked, not ready, renewable", member("blocked", false, true), "Gesperrt", {A::activate}, false},
      {"unrecognised status", member("archived", true), "Unbekannt", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(member_status_label(c.m), c.label);
    // Compares whole vectors, so the order counts too: block comes before reset_password.
    EXPECT_EQ(offered_team_actions(c.m), c.actions);
  }
}

TEST(TeamView, SearchWordsAreLowerCasedAndEveryOneMustOccur) {
  EXPECT_EQ(team_search_words("  ANNA \t  BEI\u3000 "), (std::vector<std::string>{"anna", "bei"}));  // U+3000 ideographic space
  // The capital umlaut must be folded as well, which lower-casing ASCII letters alone would miss.
  EXPECT_EQ(team_search_words("ÄRZTIN"), std::vector<std::string>{"ärztin"});
  EXPECT_TRUE(team_search_words(" \n ").empty());

  TeamMember m = member("active", true);
  m.display_name = "Anna Beispiel";
  m.username = "anna.b";
  struct Case {
    const char* search;
    bool matches;
  };
  // Words may come in any order and from either name: "BEISPIEL ANNA.B" takes one from each.
  // "spiel an" splits into two words, found inside "Beispiel" and "Anna". One miss is enough to
  // fail, as with "MEIER", or with "anna.b." whose last dot is in neither name.
  const Case cases[] = {
      {"", true},
      {"  ANNA   BEISPIEL ", true},
      {"BEISPIEL ANNA.B", true},
      {"spiel an", true},  // a word may span the blank between the names
      {"ANNA MEIER", false},
      {"beispiel anna.b.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    // Filter 0 lets every status through, so the words alone decide here.
    EXPECT_EQ(team_member_matches(m, 0, team_search_words(c.search)), c.matches);
  }
}

TEST(TeamView, FilterOptionsCompareTheStatusLabel) {
  const TeamMember active = member("active", true);
  // The status is active but the password is not ready, so the label is "Einrichtung offen" and
  // filter 2 finds this member. A filter on the raw status would miss it.
  const TeamMember open = member("active", false);
  const TeamMember blocked = member("blocked", true);
  const TeamMember unknown = member("archived", true);
  const std::vector<std::string> none;
  const std::uint8_t all = 0, aktiv = 1, setup = 2, gesperrt = 3;
  EXPECT_TRUE(team_member_matches(unknown, all, none));
  // "Unbekannt" has no filter of its own, so such a member shows up only under 0.
  for (const std::uint8_t f : {aktiv, setup, gesperrt}) EXPECT_FALSE(team_member_matches(unknown, f, none));
  EXPECT_TRUE(team_member_matches(active, aktiv, none));
  EXPECT_FALSE(team_member_matches(active, setup, none));
  EXPECT_TRUE(team_member_matches(open, setup, none));
  EXPECT_TRUE(team_member_matches(blocked, gesperrt, none));
  EXPECT_FALSE(team_member_matches(blocked, aktiv, none));
}

// Holds everything the view is given, so a test sets up a case by changing a field and drawing
// again. The view state in view_ lives across frames, as the search text must.
class TeamViewScreen : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(1000, 800)}};
  TeamView view_;
  std::vector<TeamMember> members_;
  core::Uuid own_ = id_of(1);
  bool loaded_ = true;
  bool enabled_ = true;
  TeamViewResponse last_;
  // Keeps the latest reported action, because last_ is replaced on every draw and a later frame
  // without an action would wipe it.
  std::optional<std::pair<core::Uuid, TeamAction>> action_;
  // If the zone can't be found this falls back to UTC, and the expiry test, which expects 01:00,
  // would then see 00:00 and fail.
  core::TimeZone zone_ = core::TimeZone::named("Europe/Berlin").value_or(core::TimeZone::utc());

  // The own account comes first, then Bea, then Carl, who waits for setup and may renew his code.
  // The tests rely on this order and on the count of three.
  void SetUp() override {
    members_ = {TeamMember{.id = own_, .username = "ich", .display_name = "Ich Selbst", .status = "active",
                           .password_ready = true},
                TeamMember{.id = id_of(2), .username = "bea", .display_name = "Bea", .status = "active",
                           .password_ready = true},
                TeamMember{.id = id_of(3),
                           .username = "carl",
                           .display_name = "Carl",
                           .status = "pending",
                           .setup_expires_at = core::Timestamp{1'767'225'600, 0},  // 2026-01-01 00:00 UTC
                           .can_renew_setup = true,
                           .password_ready = false}};
  }

  // The lambda captures the fixture and reads its fields when it runs, so changes made between
  // frames take effect without building a new one.
  UiHarness::Draw draw() {
    return [this] {
      last_ = team_view(view_, members_, own_, loaded_, enabled_, zone_);
      if (last_.action) action_ = last_.action;
    };
  }

  bool shown(std::string_view name) { return ui_.find(name) != nullptr; }
};

TEST_F(TeamViewScreen, NotLoadedShowsOnlyTheHeaderAndTheNote) {
  // The three members are still passed in, so the missing rows and count come from this flag and
  // not from an empty list.
  loaded_ = false;
  ui_.frame(draw());
  EXPECT_FALSE(ui_.get("+ Konto anlegen", WidgetRole::Button).enabled);
  // Refreshing has to stay possible, as the note tells the user to do just that.
  EXPECT_TRUE(ui_.get("Aktualisieren", WidgetRole::Button).enabled);
  EXPECT_TRUE(shown("Name oder Benutzername suchen"));
  EXPECT_TRUE(shown("Kontostatus"));
  EXPECT_TRUE(shown("Team noch nicht geladen. Bitte aktualisieren."));
  EXPECT_FALSE(shown("3 von 3 Konten"));
  EXPECT_FALSE(shown("Bea"));
}

TEST_F(TeamViewScreen, RowsShowOwnAccountExpiryAndTheCount) {
  ui_.frame(draw());
  EXPECT_TRUE(shown("3 von 3 Konten")) << ui_.describe_records();
  EXPECT_TRUE(shown("Dein Konto"));
  // One actions select per other member: the own row has none.
  EXPECT_EQ(ui_.find_all("Konto verwalten", WidgetRole::ComboBox).size(), 2U);
  // The expiry is midnight UTC, and Berlin is one hour ahead in January, hence 01:00.
  EXPECT_TRUE(shown("Einrichtungscode gültig bis 01.01.2026 01:00")) << ui_.describe_records();

  // Set directly instead of typed. The count keeps the full total of 3 beside the 0 matches.
  view_.search = "niemand";
  ui_.frame(draw());
  EXPECT_TRUE(shown("0 von 3 Konten"));
  EXPECT_FALSE(shown("Bea"));
  EXPECT_FALSE(shown("Konto verwalten"));
}

TEST_F(TeamViewScreen, AChosenActionIsReportedWithTheMemberId) {
  ui_.frame(draw());
  const auto selects = ui_.find_all("Konto verwalten", WidgetRole::ComboBox);
  // Stops before the index below can run past the end.
  ASSERT_EQ(selects.size(), 2U);
  // Both selects have the same name, so the click goes by position. The own row has none, which
  // makes index 0 Bea and index 1 Carl.
  const ImVec2 carl((selects[1]->min.x + selects[1]->max.x) / 2, (selects[1]->min.y + selects[1]->max.y) / 2);
  ui_.click(carl, draw());
  // Gives the opened list a frame to be drawn before its entries are looked up.
  ui_.frame(draw());
  EXPECT_FALSE(shown("Zugang sperren")) << "a member waiting for setup cannot be blocked";
  ui_.click("Einrichtungscode erneuern", draw(), WidgetRole::Button);
  // Must stop the test here when nothing was reported, since the next lines dereference the
  // optional.
  ASSERT_TRUE(action_);
  EXPECT_EQ(action_->first, id_of(3));
  EXPECT_EQ(action_->second, TeamAction::renew_setup_code);
}

TEST_F(TeamViewScreen, DisabledViewOffersNoActionsAndNoCreate) {
  // Unlike the state before loading, this turns off refreshing too.
  enabled_ = false;
  ui_.frame(draw());
  EXPECT_FALSE(ui_.get("+ Konto anlegen", WidgetRole::Button).enabled);
  EXPECT_FALSE(ui_.get("Aktualisieren", WidgetRole::Button).enabled);
  for (const WidgetInfo* select : ui_.find_all("Konto verwalten", WidgetRole::ComboBox)) {
    EXPECT_FALSE(select->enabled);
  }
  ui_.click("+ Konto anlegen", draw(), WidgetRole::Button);
  EXPECT_FALSE(last_.create_clicked);
}

TEST(OneTimeCodeDialog, ClosesFromEveryExit) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas capture nothing; harness and draw
    // function come in as arguments.
    void (*act)(UiHarness&, const UiHarness::Draw&);
  };
  const Case cases[] = {
      {"Schließen", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click("Schließen", d); }},
      {"header close", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click(kPopupCloseName, d); }},
      {"Escape", [](UiHarness& ui, const UiHarness::Draw& d) { ui.press_key(ImGuiKey_Escape, d); }},
      {"backdrop", [](UiHarness& ui, const UiHarness::Draw& d) { ui.click(ImVec2(5, 5), d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness per case keeps ImGui state from one way of closing out of the next.
    UiHarness ui({.display_size = ImVec2(1000, 700)});
    bool open = true;
    int closes = 0;
    const UiHarness::Draw draw = [&] {
      // Once closed, the dialog is no longer drawn, so further frames of the same click or key
      // press can't open it again or add to the count.
      if (!open) return;
      if (one_time_code_dialog({.id = "team-code",
                                .heading = "Einrichtungscode",
                                .subject = "Bea",
                                .code = "BEISPIEL_0000",
                                .detail = "Gültig bis 01.01.2026 01:00"})) {
        open = false;
        ++closes;
      }
    };
    ui.frames(3, draw);
    // The dialog must survive its first frames untouched; otherwise the close counted below would
    // prove nothing about the action.
    ASSERT_TRUE(open);
    EXPECT_TRUE(ui.find("Bea") != nullptr) << ui.describe_records();
    EXPECT_TRUE(ui.find(kOneTimeCodeNote) != nullptr);
    c.act(ui, draw);
    EXPECT_EQ(closes, 1);
  }
}

}  // namespace
}  // namespace quarn::ui
