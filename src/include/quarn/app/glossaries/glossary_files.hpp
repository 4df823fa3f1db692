#pragma once

// Import files for the glossary desk: reading a chosen file under the import rules,
// and the short-lived thread that shows the open-file dialog and reads the file, so
// the window never waits for the operator or the disk. The thread hands over exactly
// one message through a one-place channel; a thread that ends without one is noticed
// by its receiver.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quarn/app/profiles/file_dialog.hpp"
#include "quarn/protocol/glossary_import.hpp"
#include "quarn/ui/glossary/glossary_editor.hpp"

namespace quarn::app {

inline constexpr std::string_view kGlossaryFileDialogTitle = "Glossardatei auswählen";
inline constexpr std::string_view kGlossaryFileFilter = "UTF-8-Text / Tabelle";

// The name as it may be shown, and the text: what the glossary editor imports.
using GlossaryFile = ui::GlossaryFile;

// Codes 0 to 5. Never reads more than one byte over the limit, so a file that grows
// while it is read is refused as too large as well.
std::expected<GlossaryFile, protocol::GlossaryFileError> read_glossary_file(const std::filesystem::path& path);

// The one message of the file-dialog thread.
namespace glossary_file_result {
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using Picked = GlossaryFile;
}  // namespace glossary_file_result
using GlossaryFileResult =
    std::variant<glossary_file_result::Cancelled, glossary_file_result::Failed, glossary_file_result::Picked>;

struct GlossaryFileChannelState;

// The sending end; dropping it without sending tells the receiver that nothing comes.
class GlossaryFileSender {
 public:
  explicit GlossaryFileSender(std::shared_ptr<GlossaryFileChannelState> state);
  GlossaryFileSender(GlossaryFileSender&&) noexcept = default;
  GlossaryFileSender& operator=(GlossaryFileSender&&) noexcept;
  GlossaryFileSender(const GlossaryFileSender&) = delete;
  GlossaryFileSender& operator=(const GlossaryFileSender&) = delete;
  ~GlossaryFileSender();
  // The first message only; a second is dropped.
  void send(GlossaryFileResult result);

 private:
  void close();
  std::shared_ptr<GlossaryFileChannelState> state_;
};

// What the receiver finds in a frame.
namespace glossary_file_poll {
struct Nothing {};
struct Lost {};  // the sender is gone without a message
}  // namespace glossary_file_poll
using GlossaryFilePoll = std::variant<glossary_file_poll::Nothing, glossary_file_poll::Lost, GlossaryFileResult>;

class GlossaryFileReceiver {
 public:
  explicit GlossaryFileReceiver(std::shared_ptr<GlossaryFileChannelState> state);
  GlossaryFilePoll poll();

 private:
  std::shared_ptr<GlossaryFileChannelState> state_;
};

struct GlossaryFileChannel {
  GlossaryFileSender sender;
  GlossaryFileReceiver receiver;
};
GlossaryFileChannel make_glossary_file_channel();

// The dialog's request: the title, the one filter and its extensions "tsv", "txt".
OpenDialogRequest glossary_open_dialog_request();

// The thread's body: the dialog, then the file. A dialog that cannot be shown sends
// nothing, which the window reports as a choice that was not completed.
void run_glossary_file_dialog(FileDialog& dialog, GlossaryFileSender sender, const std::function<void()>& repaint);

// Starts the unnamed, detached thread; false when no thread could be started (the
// sender is then dropped, so the receiver sees a lost message).
bool start_glossary_file_thread(std::shared_ptr<FileDialog> dialog, GlossaryFileSender sender,
                                std::function<void()> repaint);

}  // namespace quarn::app
