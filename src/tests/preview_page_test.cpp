/*
 * Opens the preview's gallery pages by name and checks what each leaves in the app object, with
 * scroll offset and column width given as texts. A page that opens stores a gallery; an unknown
 * name returns false and stores none.
 */
#include <gtest/gtest.h>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/preview_pages.hpp"

namespace quarn::app {
namespace {

TEST(PreviewPage, StyleKitGalleryPagesAndTheirOptions) {
  struct Case {
    const char* page;
    std::optional<std::string> scroll;
    std::optional<std::string> column;
    bool opens;
    float forced_scroll;
    std::optional<float> forced_width;
    bool dialog;
  };
  // "nan" and "-5" are refused like words: the scroll falls back to 0 and the width to none. The
  // dialog page ignores not only its scroll of 500 but also its width of 640.
  const Case cases[] = {
      {"mirelo", "1200", "640", true, 1200, 640, false},
      {"mirelo", std::nullopt, std::nullopt, true, 0, std::nullopt, false},
      {"mirelo", "weit", "schmal", true, 0, std::nullopt, false},  // unparsable: 0 and no width
      {"mirelo", "nan", "-5", true, 0, std::nullopt, false},
      {"mirelo-dialog", "500", "640", true, 0, std::nullopt, true},  // always from the top
      {"Mirelo", "10", std::nullopt, false, 0, std::nullopt, false},  // names are case-sensitive
      {"Components", std::nullopt, std::nullopt, false, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ControlRoomApp app;
    EXPECT_EQ(open_preview_page(app, c.page, c.scroll, c.column), c.opens);
    // Stops the test if the gallery is missing, because the lines below dereference it.
    ASSERT_EQ(app.kit_gallery.has_value(), c.opens);
    if (!c.opens) continue;
    EXPECT_EQ(app.kit_gallery->forced_scroll, c.forced_scroll);
    EXPECT_EQ(app.kit_gallery->forced_width, c.forced_width);
    EXPECT_EQ(app.kit_gallery->dialog_open, c.dialog);
    EXPECT_EQ(app.kit_gallery->name_text, "Russisch");  // the gallery's defaults
  }
}

// The component gallery pages: a fresh sample gallery each time, narrow only in its width.
TEST(PreviewPage, ComponentGalleryPagesStoreAFreshSampleGallery) {
  ControlRoomApp app;
  ASSERT_TRUE(open_preview_page(app, "components", std::nullopt, std::nullopt));
  ASSERT_TRUE(app.component_gallery.has_value());
  EXPECT_EQ(app.component_gallery->content_width, ui::kGalleryWidth);
  EXPECT_FALSE(app.kit_gallery.has_value());
  // Marks the gallery now held, so that reusing it for the next page would show.
  app.component_gallery->status_line = "vorher";
  ASSERT_TRUE(open_preview_page(app, "components-narrow", std::nullopt, std::nullopt));
  ASSERT_TRUE(app.component_gallery.has_value());
  EXPECT_EQ(app.component_gallery->content_width, ui::kGalleryNarrowWidth);
  EXPECT_TRUE(app.component_gallery->status_line.empty());  // the one held before is dropped
}

}  // namespace
}  // namespace quarn::app
