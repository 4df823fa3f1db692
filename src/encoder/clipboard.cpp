/*
 * Puts text on the desktop clipboard through GLFW and takes passwords off it again after a set
 * time. copy hands plain text straight to the backend, while copy_secret also keeps the text and a
 * deadline. The removal happens only in tick, so tick has to be called regularly, with times from
 * the same clock.
 */
#include "quarn/app/encoder/clipboard.hpp"

#include <GLFW/glfw3.h>

#include <cstring>
#include <string>
#include <utility>

namespace quarn::app {

namespace {

// GLFW reports failures through its error state, not through the call.
void forget_glfw_error() { glfwGetError(nullptr); }
bool glfw_failed() { return glfwGetError(nullptr) != GLFW_NO_ERROR; }

void wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

bool GlfwClipboard::set_text(std::string_view text) {
  const std::string terminated(text);
  forget_glfw_error();
  // Since GLFW 3.3 the window argument is unused: the clipboard belongs to the display.
  glfwSetClipboardString(nullptr, terminated.c_str());
  return !glfw_failed();
}

std::optional<std::string> GlfwClipboard::text() {
  forget_glfw_error();
  const char* current = glfwGetClipboardString(nullptr);
  if (current == nullptr || glfw_failed()) return std::nullopt;
  return std::string(current);
}

ClipboardService::ClipboardService(std::shared_ptr<Clipboard> backend) : backend_(std::move(backend)) {}

bool ClipboardService::copy(std::string_view text) { return backend_ && backend_->set_text(text); }

bool ClipboardService::copy_secret(std::string_view secret, Clock::time_point now) {
  if (!backend_ || !backend_->set_text(secret)) return false;
  secret_.emplace(secret);
  clear_at_ = now + kSecretClipboardLifetime;
  return true;
}

void ClipboardService::tick(Clock::time_point now) {
  if (!secret_ || now < clear_at_) return;
  std::optional<std::string> current = backend_->text();
  // Emptied only while it still holds the secret: text copied since then stays. An unreadable
  // clipboard is left alone too, and the secret is dropped without a second attempt.
  if (current && *current == secret_->expose()) backend_->set_text("");
  if (current) wipe(*current);
  secret_.reset();
}

}  // namespace quarn::app
