#pragma once

// The system clipboard for the copy buttons of the encoder dialog, and the rule for
// secrets put there: a copied password, stream key or passphrase is cleared again after
// 45 seconds, but only while the clipboard still holds exactly those bytes (anything the
// operator copied since is left alone).
//
// X11 has no standard way to mark clipboard content as sensitive for clipboard managers
// through GLFW, so on this platform the 45-second clear is the whole protection.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/secret_string.hpp"

namespace quarn::app {

// The clipboard the window writes to; a test double stands in for the system's.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // False when the text could not be put on the clipboard.
  virtual bool set_text(std::string_view text) = 0;
  // What the clipboard holds as text now; none when it holds no text or cannot be read.
  virtual std::optional<std::string> text() = 0;
};

// GLFW's clipboard (X11 selection "CLIPBOARD"); GLFW must have been initialised.
class GlfwClipboard final : public Clipboard {
 public:
  bool set_text(std::string_view text) override;
  std::optional<std::string> text() override;
};

inline constexpr std::chrono::seconds kSecretClipboardLifetime{45};

class ClipboardService {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ClipboardService(std::shared_ptr<Clipboard> backend = std::make_shared<GlfwClipboard>());

  // Plain text (connection data). A pending secret clear stays armed: it compares bytes.
  bool copy(std::string_view text);
  // A secret: put on the clipboard and cleared after kSecretClipboardLifetime unless
  // something else was copied meanwhile. Replaces an earlier pending secret.
  bool copy_secret(std::string_view secret, Clock::time_point now);
  // Called every frame: clears the clipboard once the secret's time is up.
  void tick(Clock::time_point now);

  bool secret_pending() const { return secret_.has_value(); }
  Clipboard& backend() { return *backend_; }

 private:
  std::shared_ptr<Clipboard> backend_;
  std::optional<core::SecretString> secret_;
  Clock::time_point clear_at_{};
};

}  // namespace quarn::app
