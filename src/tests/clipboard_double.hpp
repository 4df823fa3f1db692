#pragma once

// A clipboard that keeps what it was given, and fails on request.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/encoder/clipboard.hpp"

namespace quarn::app::testing {

class FakeClipboard final : public Clipboard {
 public:
  bool set_text(std::string_view text) override {
    if (fail) return false;
    content = std::string(text);
    ++writes;
    return true;
  }
  std::optional<std::string> text() override { return content; }

  std::optional<std::string> content;
  int writes = 0;
  bool fail = false;
};

}  // namespace quarn::app::testing
