#include "quarn/app/app/preview_pages.hpp"

#include <array>
#include <cmath>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/start_options.hpp"

namespace quarn::app {

namespace {

constexpr std::string_view kKitGalleryPage = "mirelo";
constexpr std::string_view kKitGalleryDialogPage = "mirelo-dialog";

void open_kit_gallery(ControlRoomApp& app, bool dialog, const std::optional<std::string>& scroll,
                      const std::optional<std::string>& column) {
  ui::mirelo::KitGalleryState gallery = ui::mirelo::kit_gallery_default();
  if (dialog) {
    gallery.dialog_open = true;
    gallery.forced_scroll = 0.0F;
  } else {
    const std::optional<float> offset = scroll ? parse_float_option(*scroll) : std::nullopt;
    gallery.forced_scroll = (offset && std::isfinite(*offset)) ? *offset : 0.0F;
    const std::optional<float> width = column ? parse_float_option(*column) : std::nullopt;
    if (width && std::isfinite(*width) && *width > 0.0F) gallery.forced_width = *width;
  }
  app.kit_gallery = std::move(gallery);
}

constexpr std::array kPageNames{kKitGalleryPage, kKitGalleryDialogPage};

}  // namespace

std::span<const std::string_view> preview_page_names() { return kPageNames; }

bool open_preview_page(ControlRoomApp& app, std::string_view page, const std::optional<std::string>& scroll,
                       const std::optional<std::string>& column) {
  if (page == kKitGalleryPage || page == kKitGalleryDialogPage) {
    open_kit_gallery(app, page == kKitGalleryDialogPage, scroll, column);
    return true;
  }
  return false;
}

}  // namespace quarn::app
