// The fields of one glossary term: rows are added and removed by their buttons, and no
// more than 32 rows can be added.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/test_support/ui_harness.hpp"
#include "quarn/ui/glossary/glossary_term_fields.hpp"

namespace quarn::ui {
namespace {

using test_support::UiHarness;

class TermFields : public ::testing::Test {
 protected:
  UiHarness ui_{{.display_size = ImVec2(900, 800)}};
  std::string source_ = "Segen";
  std::vector<GlossaryTermRow> rows_;
  UiHarness::Draw draw() {
    return [this] { glossary_term_fields(source_, rows_); };
  }
};

TEST_F(TermFields, AddAndRemoveRows) {
  ui_.frames(2, draw());
  EXPECT_FALSE(ui_.find("Zielsprache"));
  // The rows' area fits its content as it was drawn in the previous frame: the button
  // below it settles two frames after a row was added.
  ui_.click("+ Zielsprache", draw(), WidgetRole::Button);
  ui_.frames(2, draw());
  ui_.click("+ Zielsprache", draw(), WidgetRole::Button);
  ASSERT_EQ(rows_.size(), 2U);
  rows_[0] = {"en", "Blessing"};
  rows_[1] = {"ru", "x"};
  ui_.frames(2, draw());
  ui_.click("Übersetzung entfernen", draw(), WidgetRole::Button);  // the first row's
  EXPECT_EQ(rows_, (std::vector<GlossaryTermRow>{{"ru", "x"}}));
  EXPECT_EQ(source_, "Segen");
}

TEST_F(TermFields, NoMoreThan32Rows) {
  rows_.resize(31);
  ui_.frames(2, draw());
  EXPECT_TRUE(ui_.get("+ Zielsprache", WidgetRole::Button).enabled);
  ui_.click("+ Zielsprache", draw(), WidgetRole::Button);
  ui_.frames(2, draw());
  EXPECT_EQ(rows_.size(), 32U);
  EXPECT_FALSE(ui_.get("+ Zielsprache", WidgetRole::Button).enabled);
  ui_.click("+ Zielsprache", draw(), WidgetRole::Button);
  EXPECT_EQ(rows_.size(), 32U);
}

}  // namespace
}  // namespace quarn::ui
