// Reading import files from a real folder, and the file-dialog thread's body with a
// dialog double: what it sends for each answer of the dialog.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/app/glossaries/glossary_desk_page.hpp"
#include "quarn/app/glossaries/glossary_files.hpp"

namespace quarn::app {
namespace {

using protocol::GlossaryFileError;
namespace fs = std::filesystem;

// Owns a folder for one test: made in the constructor, removed with all its contents in the
// destructor. Paths it hands out are valid only while the object lives.
class TempFolder {
 public:
  // The random UUID keeps tests that run side by side out of each other's folders.
  TempFolder() : path_(fs::temp_directory_path() / ("quarn-glossary-" + core::Uuid::new_v4().to_string())) {
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The overload with an error code does not throw on a file system error; a failed removal just
    // leaves the folder behind.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path file = path_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned. The string is written by its length, which lets a NUL byte through.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Each line is 10 bytes, so 1001 of them make 10010 bytes, far below the size limit. The 1001-line
// case can therefore fail only for its line count.
std::string lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "Wort\tword\n";
  return out;
}

TEST(ReadGlossaryFile, Table) {
  const TempFolder folder;
  // The longest content that is still accepted; one more "a" in the next case tips it into
  // TooLarge.
  std::string exact(protocol::kMaxImportBytes, 'a');
  struct Case {
    const char* name;
    fs::path path;
    std::expected<GlossaryFile, GlossaryFileError> expected;
  };
  const fs::path sub = folder.path() / "ordner";
  fs::create_directories(sub);
  const fs::path link = folder.path() / "verweis.tsv";
  fs::create_symlink(folder.write("ziel.tsv", "Segen\tBlessing\n"), link);
  // The accepted cases also fix what is changed on reading: the three-byte UTF-8 mark is dropped,
  // while CRLF stays as it is. A link gives its own name with the text of its target, and the
  // direction control vanishes from the name only.
  const std::vector<Case> cases = {
      {"mark and CRLF", folder.write("liste.tsv", "\xEF\xBB\xBFSegen\tBlessing\r\n"),
       GlossaryFile{"liste.tsv", "Segen\tBlessing\r\n"}},
      {"2 MiB exactly", folder.write("genau.txt", exact), GlossaryFile{"genau.txt", exact}},
      {"one byte more", folder.write("gross.txt", exact + "a"), std::unexpected(GlossaryFileError::TooLarge)},
      {"Latin-1", folder.write("latin1.txt", "Gr\xfc\xdf"), std::unexpected(GlossaryFileError::NotUtf8)},
      {"NUL", folder.write("nul.txt", std::string("a\0b", 3)), std::unexpected(GlossaryFileError::NulByte)},
      {"1000 lines", folder.write("1000.tsv", lines(1000)), GlossaryFile{"1000.tsv", lines(1000)}},
      {"1001 lines", folder.write("1001.tsv", lines(1001)), std::unexpected(GlossaryFileError::InvalidTable)},
      {"directory", sub, std::unexpected(GlossaryFileError::NotRegularFile)},
      {"missing", folder.path() / "fehlt.tsv", std::unexpected(GlossaryFileError::Unreadable)},
      {"link to a file is followed", link, GlossaryFile{"verweis.tsv", "Segen\tBlessing\n"}},
      {"name without bidi controls", folder.write("abc\u202Etxt.tsv", "x"), GlossaryFile{"abctxt.tsv", "x"}},  // U+202E right-to-left override
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_glossary_file(c.path);
    // Has to stop the test on a mismatch, since the branches below read either the value or the
    // error.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->name, c.expected->name);
      // Compared inside EXPECT_TRUE so that a mismatch prints a byte count instead of up to 2 MiB
      // of text.
      EXPECT_TRUE(got->text == c.expected->text) << "text of " << got->text.size() << " bytes";
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}

// A plain blocking open of a FIFO for reading waits until someone opens it for writing, and nobody
// does here. A reader that opened it that way would hang the test rather than fail it.
TEST(ReadGlossaryFile, FifoIsNoRegularFileAndDoesNotBlock) {
  const TempFolder folder;
  const fs::path fifo = folder.path() / "rohr.tsv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_glossary_file(fifo), std::unexpected(GlossaryFileError::NotRegularFile));
}

TEST(ZenityOpenArguments, TitleAndOneFilter) {
  // Each option is one element of the list, so the spaces and the bar in the filter need no shell
  // quoting.
  EXPECT_EQ(zenity_open_arguments(glossary_open_dialog_request()),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Glossardatei auswählen",
                                      "--file-filter=UTF-8-Text / Tabelle | *.tsv *.txt"}));
}

// Gives the same prepared answer on every open request without waiting, and keeps a copy of the
// last request for the test to look at.
class AnsweringDialog final : public FileDialog {
 public:
  using Answer = std::expected<std::optional<fs::path>, core::ErrorKind>;
  explicit AnsweringDialog(Answer answer) : answer_(std::move(answer)) {}
  Answer choose_save_path(const SaveDialogRequest&) override { return std::unexpected(core::ErrorKind::Invalid); }
  Answer choose_open_path(const OpenDialogRequest& request) override {
    asked = request;
    return answer_;
  }
  std::optional<OpenDialogRequest> asked;

 private:
  Answer answer_;
};

// The thread's body is called directly on the test's own thread, so whatever it sends is already
// in the channel when poll() is called and no waiting is needed.
TEST(RunGlossaryFileDialog, WhatTheThreadSends) {
  const TempFolder folder;
  const fs::path good = folder.write("gut.tsv", "Segen\tBlessing\n");
  const fs::path big = folder.write("gross.tsv", std::string(protocol::kMaxImportBytes + 1, 'a'));
  struct Case {
    const char* name;
    AnsweringDialog::Answer answer;
    GlossaryFilePoll expected;
  };
  // Cancelling and a file that cannot be used are both sent as results. When no dialog could be
  // shown nothing is sent, and the receiver learns of it only as Lost.
  const std::vector<Case> cases = {
      {"cancelled", std::optional<fs::path>{}, GlossaryFileResult{glossary_file_result::Cancelled{}}},
      {"picked", std::optional(good), GlossaryFileResult{GlossaryFile{"gut.tsv", "Segen\tBlessing\n"}}},
      {"too large", std::optional(big),
       GlossaryFileResult{glossary_file_result::Failed{"Die Datei ist größer als 2 MiB."}}},
      {"no dialog could be shown", std::unexpected(core::ErrorKind::ExportFileUnavailable), glossary_file_poll::Lost{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringDialog dialog(c.answer);
    GlossaryFileChannel channel = make_glossary_file_channel();
    int repaints = 0;
    // The sender is moved in and ends with the run; that is what lets an empty channel report
    // Lost.
    run_glossary_file_dialog(dialog, std::move(channel.sender), [&] { ++repaints; });
    // A repaint is asked for in all four cases, also when no message was sent, so that the window
    // wakes up and notices the end.
    EXPECT_EQ(repaints, 1);
    ASSERT_TRUE(dialog.asked);
    EXPECT_EQ(dialog.asked->title, "Glossardatei auswählen");
    const GlossaryFilePoll got = channel.receiver.poll();
    // The kinds are compared first; Lost has no content, so only a result is looked at further.
    EXPECT_EQ(got.index(), c.expected.index());
    if (const auto* result = std::get_if<GlossaryFileResult>(&got)) {
      EXPECT_EQ(*result, std::get<GlossaryFileResult>(c.expected));
      // The one message is taken once; the sender has gone since.
      EXPECT_TRUE(std::holds_alternative<glossary_file_poll::Lost>(channel.receiver.poll()));
    }
  }
}

TEST(SpawnGlossaryFileDialog, RunsOnItsOwnThreadOnlyWhenIdle) {
  const TempFolder folder;
  const fs::path good = folder.write("gut.tsv", "Segen\n");
  auto dialog = std::make_shared<AnsweringDialog>(std::optional(good));
  GlossaryImportState import = new_glossary_import();
  import.error = "alt";
  spawn_glossary_file_dialog(import, GlossaryFileStarter{dialog, {}});
  ASSERT_TRUE(import.file_dialog);
  // Starting a dialog clears the message left from an earlier attempt.
  EXPECT_FALSE(import.error);
  // A second start while one runs changes nothing.
  GlossaryFileReceiver* first = &*import.file_dialog;
  spawn_glossary_file_dialog(import, GlossaryFileStarter{dialog, {}});
  EXPECT_EQ(first, &*import.file_dialog);
  // A starved machine may take long to run the thread; the deadline is generous.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  GlossaryFilePoll poll = import.file_dialog->poll();
  // Nothing means the thread is still at work. Any other answer ends the loop, and the deadline
  // keeps a stuck thread from holding the test forever.
  while (std::holds_alternative<glossary_file_poll::Nothing>(poll) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    poll = import.file_dialog->poll();
  }
  // Applying the result copies text and file name into the import and clears the receiver, which
  // makes the import idle and ready for another start.
  apply_glossary_file_poll(import, std::move(poll));
  EXPECT_FALSE(import.file_dialog);
  EXPECT_EQ(import.text, "Segen\n") << (import.error ? *import.error : "no error");
  EXPECT_EQ(import.file_name, "gut.tsv");

  // Without a dialog no thread starts, and the import hears of it at once.
  spawn_glossary_file_dialog(import, GlossaryFileStarter{nullptr, {}});
  // A receiver is set even here, so callers handle this case like any other; its first poll
  // already settles it, without a loop.
  ASSERT_TRUE(import.file_dialog);
  apply_glossary_file_poll(import, import.file_dialog->poll());
  EXPECT_EQ(import.error, "Die Dateiauswahl wurde nicht abgeschlossen.");
}

}  // namespace
}  // namespace quarn::app
