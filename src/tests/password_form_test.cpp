/*
 * Checks the form in which a password is set up or changed: the local check, the two builders that
 * turn a filled form into a request, and the drawing of its fields. A request takes the text out
 * of the form, while a refusal leaves the text in place and puts one message on the form. The
 * drawing test runs the fields in a UI harness and judges masking by the glyphs that were drawn.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quarn/app/login/password_form.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::app {
namespace {

using core::SecretString;

// Appends the unit byte for byte, so a two-byte "ä" repeated 8 times gives 8 characters but 16
// bytes, the difference the length cases rely on.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

PasswordForm form_of(std::string_view code, std::string_view current, std::string_view fresh, std::string_view again) {
  PasswordForm form;
  form.code = SecretString(code);
  form.current_password = SecretString(current);
  form.new_password = SecretString(fresh);
  form.repeated_password = SecretString(again);
  return form;
}

TEST(PasswordForm, TheLocalCheckCountsScalarsComparesBytesAndNamesOneFault) {
  struct Case {
    const char* name;
    bool setup;
    std::string code, current, fresh, again;
    std::optional<std::string_view> refusal;  // none: passes
  };
  const std::string eight = "abcdefgh";
  // The bounds are tried from both sides: 8 and 128 pass, 7 and 129 do not. The umlauts rule out a
  // byte count, which would refuse 128 of them (256 bytes) and accept seven (14 bytes). Where two
  // things are wrong, the password rule wins over a missing code or present password.
  const std::vector<Case> cases = {
      {"8 characters", true, "C", "", eight, eight, std::nullopt},
      {"7 characters", true, "C", "", "abcdefg", "abcdefg", kPasswordRuleMessage},
      {"128 characters", true, "C", "", repeat("a", 128), repeat("a", 128), std::nullopt},
      {"129 characters", true, "C", "", repeat("a", 129), repeat("a", 129), kPasswordRuleMessage},
      {"eight umlauts are 16 bytes", true, "C", "", repeat("ä", 8), repeat("ä", 8), std::nullopt},
      {"128 umlauts are 256 bytes", true, "C", "", repeat("ä", 128), repeat("ä", 128), std::nullopt},
      {"seven umlauts", true, "C", "", repeat("ä", 7), repeat("ä", 7), kPasswordRuleMessage},
      {"trailing blank in the repetition", true, "C", "", eight, eight + " ", kPasswordRuleMessage},
      {"trailing blank in the password", true, "C", "", eight + " ", eight, kPasswordRuleMessage},
      {"setup code of blanks", true, " \t ", "", eight, eight, kSetupCodeMissingMessage},
      {"no code and a short password: the password message", true, "", "", "abc", "abc", kPasswordRuleMessage},
      {"change: one blank is a present password", false, "", " ", eight, eight, std::nullopt},
      {"change: no present password", false, "", "", eight, eight, kCurrentPasswordMissingMessage},
      {"change: no present password and a mismatch", false, "", "", eight, "x", kPasswordRuleMessage},
      {"change ignores the setup code", false, "", "alt", eight, eight, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordForm form = form_of(c.code, c.current, c.fresh, c.again);
    // An old message shows both outcomes: a refusal overwrites it, a pass leaves it as it was.
    form.message = "vorher";
    EXPECT_EQ(check_password_form(form, c.setup), !c.refusal.has_value());
    EXPECT_EQ(form.message, std::string(c.refusal.value_or("vorher")));
    // A refusal keeps every field for the correction.
    EXPECT_EQ(form.new_password.expose(), c.fresh);
    EXPECT_EQ(form.repeated_password.expose(), c.again);
  }
}

TEST(PasswordForm, TheSetUpRequestTakesTheSecretsAndLeavesAnEmptyForm) {
  ServerProfiles profiles = default_server_profiles();
  profiles.profiles[0].server_url = "http://localhost:18080/";
  // Blanks around the code are cut, the ideographic one included, while the blank inside the
  // password has to survive.
  PasswordForm form = form_of("  ABC-123 \u3000", "", "neues Passwort", "neues Passwort");  // U+3000 ideographic space
  form.reveal = true;
  form.message = "alt";
  const auto request = build_setup_request(form, profiles);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->server_key, "http://127.0.0.1:18080/");
  EXPECT_FALSE(request->account_id.has_value());
  // std::get throws if the action holds the other alternative, so this line also checks the kind
  // of request.
  const auto& setup = std::get<password_action::Setup>(request->action);
  EXPECT_EQ(setup.setup_code.expose(), "ABC-123");
  EXPECT_EQ(setup.new_password.expose(), "neues Passwort");
  EXPECT_EQ(setup.profiles, profiles);
  EXPECT_FALSE(password_form_has_text(form));
  EXPECT_FALSE(form.reveal);
  EXPECT_FALSE(form.message.has_value());

  // Every request has its own id.
  PasswordForm again = form_of("X", "", "neues Passwort", "neues Passwort");
  EXPECT_NE(build_setup_request(again, profiles)->request_id, request->request_id);
}

TEST(PasswordForm, AnAddressThatDoesNotNormaliseKeepsTheSecretsInTheForm) {
  ServerProfiles profiles = default_server_profiles();
  profiles.profiles[0].server_url = "";  // an active profile without an address
  PasswordForm form = form_of("ABC", "", "neues Passwort", "neues Passwort");
  // The failure has to come before the secrets are moved out; otherwise the user would have to
  // type them again.
  EXPECT_FALSE(build_setup_request(form, profiles).has_value());
  EXPECT_EQ(form.message, std::string(core::error_kind_message(core::ErrorKind::InvalidServer)));
  EXPECT_EQ(form.code.expose(), "ABC");
  EXPECT_EQ(form.new_password.expose(), "neues Passwort");
}

TEST(PasswordForm, TheChangeRequestBelongsToTheSession) {
  const SessionScope scope{"https://a.example/", Uuid::new_v4()};
  PasswordForm refused = form_of("", "", "neues Passwort", "neues Passwort");
  // The builder runs the local check itself: an empty present password yields no request, only the
  // message.
  EXPECT_FALSE(build_change_request(refused, scope).has_value());
  EXPECT_EQ(refused.message, std::string(kCurrentPasswordMissingMessage));

  PasswordForm form = form_of("", "alt", "neues Passwort", "neues Passwort");
  const auto request = build_change_request(form, scope);
  ASSERT_TRUE(request.has_value());
  // Server and account come from the scope, unlike the set-up request above, which names no
  // account.
  EXPECT_EQ(request->server_key, scope.server_key);
  EXPECT_EQ(request->account_id, scope.account_id);
  const auto& change = std::get<password_action::Change>(request->action);
  EXPECT_EQ(change.current_password.expose(), "alt");
  EXPECT_EQ(change.new_password.expose(), "neues Passwort");
  EXPECT_FALSE(password_form_has_text(form));
}

// How many different glyph pictures the field shows: a masked field shows one ("*").
std::size_t distinct_glyph_corners(const test_support::UiHarness& ui, const ui::WidgetInfo& field) {
  const ImU32 text = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Text]);
  // Each glyph quad has four texture corners, and the same character uses the same four. Eleven
  // "*" therefore leave 4 pairs in the set, while "geheim-4711" with its 9 different characters
  // can leave up to 36.
  std::set<std::pair<float, float>> corners;
  for (const ImDrawVert& v : ui.vertices_of_colour(text)) {
    if (v.pos.x >= field.min.x && v.pos.x <= field.max.x && v.pos.y >= field.min.y && v.pos.y <= field.max.y) {
      corners.emplace(v.uv.x, v.uv.y);
    }
  }
  return corners.size();
}

TEST(PasswordForm, EverySecretFieldIsMaskedUntilTheSwitchAndNoneReachesTheRecords) {
  test_support::UiHarness ui;
  for (const bool setup : {true, false}) {
    SCOPED_TRACE(setup ? "set-up" : "change");
    PasswordForm form = form_of("geheim-4711", "geheim-4711", "geheim-4711", "geheim-4711");
    const auto draw = [&] { password_change_fields(form, setup); };
    ui.frames(2, draw);
    const std::vector<std::string_view> fields = {setup ? "Einrichtungscode" : "Aktuelles Passwort", "Neues Passwort",
                                                  "Passwort wiederholen"};
    for (const std::string_view field : fields) {
      SCOPED_TRACE(field);
      const std::size_t corners = distinct_glyph_corners(ui, ui.get(field, ui::WidgetRole::TextField));
      // Without this lower bound a field that drew no text at all would pass as masked.
      EXPECT_GT(corners, 0U);
      EXPECT_LE(corners, 4U) << "more than one glyph picture: the text shows";
    }
    for (const ui::WidgetInfo& record : ui.records()) {
      // Masking the picture is not enough: the names recorded for the widgets must not carry the
      // secret either.
      EXPECT_EQ(record.name.find("geheim"), std::string::npos) << record.name;
    }
    ui.click(kRevealPasswordsLabel, draw);
    EXPECT_TRUE(form.reveal);
    // Draws once more after the switch has changed, so the vertices read below show the new state.
    ui.frame(draw);
    for (const std::string_view field : fields) {
      SCOPED_TRACE(field);
      EXPECT_GT(distinct_glyph_corners(ui, ui.get(field, ui::WidgetRole::TextField)), 20U);
    }
    clear_password_form(form);
    EXPECT_FALSE(password_form_has_text(form));
    EXPECT_FALSE(form.reveal);
  }
}

}  // namespace
}  // namespace quarn::app
