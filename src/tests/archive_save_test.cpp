// The whole save against a stand-in server, with a save dialog double: every export
// kind committed into place, the package read back by an independent reader (Python's
// zipfile), and the ways a save must end without a partial or replaced target and
// without a temporary file left behind.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "archive_stand_in.hpp"
#include "quarn/app/archive/save_temp_record.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/core/atomic_file.hpp"
#include "run_process.hpp"
#include "quarn/app/archive/archive_save.hpp"
#include "quarn/core/json/json.hpp"
#include "file_text.hpp"
#include "scoped_umask.hpp"

namespace quarn::app::archive::testing {
namespace {

namespace fs = std::filesystem;
using sender_client::ApiClient;

// Answers the file dialog at once with a prepared path and keeps each request, so that a test can
// see what the user would have been offered.
class ScriptedDialog final : public FileDialog {
 public:
  // Empty means that the user dismissed the dialog.
  std::optional<fs::path> answer;
  std::vector<SaveDialogRequest> asked;
  std::expected<std::optional<fs::path>, ErrorKind> choose_save_path(const SaveDialogRequest& request) override {
    // Recorded before the answer is given, so dismissed dialogs are kept as well.
    asked.push_back(request);
    return answer;
  }
};

using testkit::read_file;

// Lists one level and not the contents of subfolders. A directory is read in no particular order,
// so the names are sorted to be comparable with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What Python's zipfile reads from a ZIP: per entry name, size, CRC check, method,
// time stamp, mode and ZIP64 mark, then the manifest's text.
std::string hex(std::string_view bytes) {
  // Going through unsigned char keeps bytes from 0x80 upwards at two digits; as a signed char they
  // would be negative. The lower-case digits match Python's hex().
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Python's numbers come back as unsigned or signed values.
std::int64_t number(const core::json::Value& v) {
  // The JSON reader keeps unsigned and signed numbers apart, and asking for the wrong one would
  // not fit, so the kind is checked first.
  return v.kind() == core::json::Value::Kind::Unsigned ? static_cast<std::int64_t>(v.as_unsigned()) : v.as_signed();
}

// Returns the reader's JSON, or an empty string if the process could not be started. A reader that
// stops with an error prints no JSON either, so callers notice both through the failed parse.
std::string zip_report(const fs::path& zip) {
  const std::string script =
      "import sys, zipfile, json\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "out = {'bad': bad, 'entries': [], 'manifest': z.read('manifest.json').decode('utf-8')}\n"
      "for i in z.infolist():\n"
      "  out['entries'].append({'name': i.filename, 'size': i.file_size, 'method': i.compress_type,\n"
      "    'date': list(i.date_time), 'mode': oct(i.external_attr >> 16), 'data': z.read(i.filename).hex()})\n"
      "print(json.dumps(out))\n";
  // Two levels above the ZIP is the fixture's root. Inside the target folder the script would show
  // up in the folder checks.
  const fs::path script_path = zip.parent_path().parent_path() / "read_zip.py";
  std::ofstream(script_path) << script;
  // popen runs a shell, and the single quotes keep a path with spaces in one piece. The paths must
  // not contain a single quote themselves.
  const std::string command = "python3 '" + script_path.string() + "' '" + zip.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// Each test gets its own folder tree, a scripted dialog and a fake clock on top of the base
// class's server. A test arranges the answers, calls save(), then looks at view and at the folder.
// Several saves may run in one test; handle and view then belong to the latest.
class ArchiveSave : public ArchiveStandIn {
 public:  // the case tables arrange the fixture through a reference
  ArchiveSave() {
    // The process id and the test name keep parallel runs apart. The killed-save test builds the
    // same form of name for its child, so the two must change together.
    root = fs::temp_directory_path() / ("quarn-archive-save-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can be used again, so a killed run may have left a folder of this very name.
    fs::remove_all(root);
    folder = root / "out";
    fs::create_directories(folder);
    dialog->answer = folder / "Aufnahme.bin";
  }
  ~ArchiveSave() override {
    // Unmounting has to come first: a mount point cannot be removed while something is mounted on
    // it.
    if (mounted) ::umount(folder.c_str());
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Starts the save as the runtime does and waits for its task to end.
  void save(ArchiveExportKind kind, SaveTarget target) {
    // The request is built inside the coroutine because it needs the executor that the coroutine
    // runs on. Blocking work goes to the separate thread pool.
    run([&](ApiClient api) -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      ArchiveSaveRequest request{api, scope(), id(kSpace), id(kBroadcast), {id(kBroadcast), kind, target},
                                 executor, blocking.get_executor()};
      // The handle is stored in the fixture before the wait begins, so a download hook can reach
      // it through cancel_now() while the save is still running.
      handle = start_archive_save(std::move(request), dialog, fake.clock(), record_folder);
      VoidTask task = handle->take_task();
      // Without this wait the coroutine would end with the save still going, and the view read
      // below could show a phase in between.
      co_await task.join();
    });
    view = archive_save_view(*handle->shared_status());
  }
  void cancel_now() {
    // There is no handle before the first save has started.
    if (handle) handle->cancel();
  }
  // Needs an answer in the dialog, so it must not be called after a test has reset it to simulate
  // a dismissal.
  fs::path target() const { return *dialog->answer; }
  // Nothing but `expected` in the folder: no temporary file or folder is left.
  void expect_folder(std::vector<std::string> expected) const { EXPECT_EQ(names_in(folder), expected); }

  fs::path root;
  fs::path folder;
  fs::path record_folder;  // none: the save records nothing
  // Set once a file system has been mounted on the folder, which tells the destructor to unmount
  // it.
  bool mounted = false;
  std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();
  // Declared before handle and therefore destroyed after it, since members go in reverse order.
  // The pool outlives the handle of a save that used it.
  asio::thread_pool blocking{2};
  FakeClock fake;
  std::unique_ptr<ArchiveSaveHandle> handle;
  ArchiveSaveView view;
};

TEST_F(ArchiveSave, EachSingleFileKindIsCommittedWhole) {
  // The cue lasts until 96,000 but its frame just until 48,000, so the expected SRT shows one
  // second and not two.
  const std::string cue =
      R"({"start_sample":0,"end_sample":96000,"text":"Hallo","language":"de","kind":"original","complete":true})";
  frames[0] = fmt::format(R"({{"at_sample":0,"until_sample":48000,"cues":[{}]}})", cue);
  struct Case {
    ArchiveExportKind kind;
    SaveTarget target;
    std::string extension;
    std::string bytes;
  };
  const ArchiveTrack input{protocol::RecordingKind::Input, id(kInputTrack)};
  const std::vector<Case> cases = {
      {ArchiveExportKind::Mp3, input, "mp3", mp3},
      {ArchiveExportKind::Srt, input, "srt", "1\n00:00:00,000 --> 00:00:01,000\nHallo\n\n"},
      {ArchiveExportKind::Txt, TranscriptTarget{id(kTextRecording), TextSide::Original}, "txt", "Guten Morgen\nAmen\n"},
      {ArchiveExportKind::Jsonl, TimelineTarget{id(kTextRecording)}, "jsonl", timeline},
  };
  // The saves share one folder, so each needs a name of its own: an existing target is refused.
  // The folder check after the loop expects all four files side by side.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    dialog->answer = folder / ("Aufnahme." + c.extension);
    save(c.kind, c.target);
    EXPECT_EQ(view.phase, ArchiveSavePhase::saved) << save_status_text(view);
    EXPECT_EQ(read_file(target()), c.bytes);
    // back() on an empty vector would be undefined, so the test stops here if the dialog was never
    // asked.
    ASSERT_FALSE(dialog->asked.empty());
    EXPECT_EQ(dialog->asked.back().title, "Aufnahme speichern");
    // The suggested name comes from the kind and the target. The scripted answer is a different
    // name, so the two cannot be confused.
    EXPECT_EQ(dialog->asked.back().file_name, default_save_name(c.kind, c.target));
    EXPECT_EQ(dialog->asked.back().filter_name, c.extension);
    EXPECT_EQ(dialog->asked.back().extension, c.extension);
  }
  expect_folder({"Aufnahme.jsonl", "Aufnahme.mp3", "Aufnahme.srt", "Aufnahme.txt"});
  // The MP3's job was released.
  EXPECT_EQ(count(events(fmt::format("presentations/{}", kJob))) , 2u);
  bool deleted = false;
  // The count does not tell which methods were used, so the recorded requests are searched for the
  // DELETE.
  for (const auto& r : sent()) deleted |= r.method == "DELETE";
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(view.release_failed);
}

// The saved file is the operator's document: the mode any new file of theirs gets, as
// an editor's or a browser's would have, whatever the kind.
TEST_F(ArchiveSave, SavedFilesGetTheModeOfAnyNewFileOfTheUser) {
  frames[0] = R"({"at_sample":0,"until_sample":48000,"cues":[{"start_sample":0,"end_sample":96000,"text":"Hallo",)"
              R"("language":"de","kind":"original","complete":true}]})";
  struct Case {
    ArchiveExportKind kind;
    SaveTarget target;
    mode_t umask;
    unsigned mode;
  };
  const ArchiveTrack input{protocol::RecordingKind::Input, id(kInputTrack)};
  // Each mode is 0666 with the umask's bits removed: 022 gives 0644, 027 gives 0640, 002 gives
  // 0664 and 077 gives 0600. A temporary file created as 0600 and just renamed would fail all but
  // the 077 case.
  const std::vector<Case> cases = {
      {ArchiveExportKind::Mp3, input, 022, 0644},
      {ArchiveExportKind::Srt, input, 027, 0640},
      {ArchiveExportKind::Txt, TranscriptTarget{id(kTextRecording), TextSide::Original}, 002, 0664},
      {ArchiveExportKind::Jsonl, TimelineTarget{id(kTextRecording)}, 077, 0600},
      {ArchiveExportKind::Zip, WholeBroadcast{}, 022, 0644},
  };
  for (const Case& c : cases) {
    const std::string extension(export_extension(c.kind));
    SCOPED_TRACE(extension);
    dialog->answer = folder / ("Aufnahme." + extension);
    {
      // The umask belongs to the whole process, so it also applies to the pool threads that do the
      // file work. The block keeps it to the save alone.
      const quarn::test_support::ScopedUmask mask(c.umask);
      save(c.kind, c.target);
    }
    ASSERT_EQ(view.phase, ArchiveSavePhase::saved) << save_status_text(view);
    // The keyword struct is needed because a function named stat exists as well and would hide the
    // type.
    struct stat info {};
    ASSERT_EQ(::stat(target().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
  }
  expect_folder({"Aufnahme.jsonl", "Aufnahme.mp3", "Aufnahme.srt", "Aufnahme.txt", "Aufnahme.zip"});
}

// The reading is left to another implementation, since a mistake shared by our writer and a reader
// of ours would go unseen.
TEST_F(ArchiveSave, PackageReadsBackWithAnIndependentReader) {
  dialog->answer = folder / "Paket.zip";
  save(ArchiveExportKind::Zip, WholeBroadcast{});
  ASSERT_EQ(view.phase, ArchiveSavePhase::saved) << save_status_text(view);
  expect_folder({"Paket.zip"});
  // Five entries and the manifest: the last entry's numbers stay.
  EXPECT_EQ(view.package_file, (std::pair<std::uint64_t, std::uint64_t>(5, 5)));

  auto report = core::json::parse(zip_report(target()));
  ASSERT_TRUE(report) << "zipfile could not read the package";
  // testzip() returns None when all checksums match, and otherwise the name of the first bad
  // entry.
  EXPECT_TRUE(report->find("bad")->is_null());
  const std::string t(kTextRecording);
  struct Expected {
    std::string name;
    std::string data;
  };
  // The order counts: entries are compared by index, with the sources first and the timelines
  // last.
  const std::vector<Expected> expected = {
      {fmt::format("sources/{}.mp3", kInputTrack), mp3},
      {fmt::format("channels/{}.mp3", kOutputTrack), mp3},
      {"texts/" + t + "-original.txt", "Guten Morgen\nAmen\n"},
      {"texts/" + t + "-translation.txt", "Good morning\n"},
      {"timelines/" + t + ".jsonl", timeline},
  };
  const auto& entries = report->find("entries")->as_array();
  // One more for the manifest, which has to be the final entry because it describes the ones
  // before it.
  ASSERT_EQ(entries.size(), expected.size() + 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const std::string name = entry.find("name")->as_string();
    if (i < expected.size()) {
      EXPECT_EQ(name, expected[i].name);
      EXPECT_EQ(entry.find("data")->as_string(), hex(expected[i].data)) << name;
      EXPECT_EQ(number(*entry.find("size")), static_cast<std::int64_t>(expected[i].data.size())) << name;
    } else {
      EXPECT_EQ(name, "manifest.json");
    }
    EXPECT_EQ(number(*entry.find("method")), 0) << name;  // stored
    // The first day that the ZIP format can express. With a fixed stamp the entries do not depend
    // on when the package was saved.
    EXPECT_EQ(core::json::to_text(*entry.find("date")), "[1980,1,1,0,0,0]") << name;
    // The upper half of the external attributes holds the Unix mode: 0100000 marks a regular file
    // and 0600 is its permission. This is the mode inside the package, independent of the mode of
    // the ZIP file itself.
    EXPECT_EQ(entry.find("mode")->as_string(), "0o100600") << name;
  }

  const std::string manifest = report->find("manifest")->as_string();
  // Compared as text because parsing would hide the layout: two-space indentation, "broadcast"
  // first, "version" last and no line break at the end.
  EXPECT_TRUE(manifest.starts_with("{\n  \"broadcast\": {\n    \"archive_with_gaps\": false,\n")) << manifest;
  EXPECT_TRUE(manifest.ends_with("\n  \"version\": 2\n}")) << manifest;
  auto parsed = core::json::parse(manifest);
  ASSERT_TRUE(parsed);
  const auto& sources = parsed->find("sources")->as_array();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].find("state")->as_string(), "available");
  EXPECT_EQ(number(*sources[0].find("gap_samples")), 0);
  const auto& texts = parsed->find("texts")->as_array();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].find("text_kind")->as_string(), "translation");
  EXPECT_EQ(texts[1].find("language")->as_string(), "en");
  // The number of lines in the timeline file, as the manifest records it for the single timeline.
  EXPECT_EQ(number(*parsed->find("timelines")->as_array()[0].find("lines")), 2);
}

TEST_F(ArchiveSave, PackageWithoutRecordingsHoldsOnlyItsManifest) {
  inputs = R"({"tracks":[],"health":{"ingest_accepted_frames":0,"stored_segments":0,"dropped_frames":0,)"
           R"("failed_segments":0}})";
  outputs = "[]";
  // Replaces the text recordings' answer with an empty last page, so the save has no texts or
  // timelines to fetch.
  server.route("GET", events("text-recordings"),
               [](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"tracks":[],"has_more":false})"); });
  dialog->answer = folder / "Leer.zip";
  save(ArchiveExportKind::Zip, WholeBroadcast{});
  ASSERT_EQ(view.phase, ArchiveSavePhase::saved) << save_status_text(view);
  auto report = core::json::parse(zip_report(target()));
  ASSERT_TRUE(report);
  ASSERT_EQ(report->find("entries")->as_array().size(), 1u);
  auto manifest = core::json::parse(report->find("manifest")->as_string());
  ASSERT_TRUE(manifest);
  // The four lists must be present though empty; a reader of the manifest need not handle a
  // missing key.
  for (const char* list : {"sources", "channels", "texts", "timelines"}) {
    EXPECT_TRUE(manifest->find(list)->as_array().empty()) << list;
  }
  // In the indented text an empty list stays on one line as [].
  EXPECT_NE(report->find("manifest")->as_string().find("\"channels\": []"), std::string::npos);
}

// These endings share one rule: what was in the folder before, or was put there by someone else
// meanwhile, stays untouched, and nothing of the save's own remains.
TEST_F(ArchiveSave, EndingsWithoutATargetFile) {
  struct Case {
    const char* name;
    // Changes the fixture before the save starts, or installs a hook that acts in the middle of
    // the download.
    std::function<void(ArchiveSave&)> arrange;
    ArchiveSavePhase phase;
    std::optional<ErrorKind> error;
    std::vector<std::string> left;  // the folder afterwards
  };
  // A dangling link counts as an existing target, although a check that follows links would find
  // nothing there. A target that appears during the download is past any check made at the start,
  // so the final step itself must refuse to replace it. The expiry case likewise needs the archive
  // to be looked at again once the content is there.
  const std::vector<Case> cases = {
      {"dialog dismissed", [](ArchiveSave& t) { t.dialog->answer.reset(); }, ArchiveSavePhase::cancelled,
       std::nullopt, {}},
      {"target exists", [](ArchiveSave& t) { std::ofstream(t.target()) << "alt"; }, ArchiveSavePhase::save_failed,
       ErrorKind::ExportTargetExists, {"Aufnahme.bin"}},
      {"a dangling link is there too",
       [](ArchiveSave& t) { fs::create_symlink(t.folder / "nirgends", t.target()); }, ArchiveSavePhase::save_failed,
       ErrorKind::ExportTargetExists, {"Aufnahme.bin"}},
      {"target appears while the content is written",
       [](ArchiveSave& t) { t.on_download = [&t] { std::ofstream(t.target()) << "alt"; }; },
       ArchiveSavePhase::save_failed, ErrorKind::ExportTargetExists, {"Aufnahme.bin"}},
      {"cancelled while writing", [](ArchiveSave& t) { t.on_download = [&t] { t.cancel_now(); }; },
       ArchiveSavePhase::cancelled, std::nullopt, {}},
      {"archive expires while the file is written",
       [](ArchiveSave& t) { t.on_download = [&t] { t.expires_at = "2001-01-01T00:00:00Z"; }; },
       ArchiveSavePhase::save_failed, ErrorKind::Conflict, {}},
      {"chosen path without a file name", [](ArchiveSave& t) { t.dialog->answer = fs::path("/"); },
       ArchiveSavePhase::save_failed, ErrorKind::ExportFileUnavailable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so folder, answer, hook and expiry are put back first.
    // Arranging must come after this, or the reset would undo it.
    fs::remove_all(folder);
    fs::create_directories(folder);
    dialog->answer = folder / "Aufnahme.bin";
    on_download = nullptr;
    expires_at = "2099-01-01T00:00:00Z";
    c.arrange(*this);
    save(ArchiveExportKind::Mp3, ArchiveTrack{protocol::RecordingKind::Input, id(kInputTrack)});
    EXPECT_EQ(view.phase, c.phase) << save_status_text(view);
    EXPECT_EQ(view.error, c.error);
    expect_folder(c.left);
    // This check follows links, so the dangling link is skipped. In the other cases with a file
    // left, its content must still be the one written by the case and not the MP3.
    if (fs::is_regular_file(folder / "Aufnahme.bin")) {
      EXPECT_EQ(read_file(folder / "Aufnahme.bin"), "alt");
    }
  }
}

TEST_F(ArchiveSave, PackageWhoseArchiveChangesWhileWritingIsConflictAndLeavesNothing) {
  // The server's answer changes once the first entry is being downloaded. The save can notice this
  // just by asking again after the content is written; otherwise the manifest would describe an
  // archive that no longer exists in that form.
  on_download = [this] {
    outputs = fmt::format(
        R"([{{"id":"{}","channel_id":"{}","event_started_at":"2024-03-05T08:00:00Z","channels":2,)"
        R"("accepted_frames":100,"stored_segments":2,"dropped_frames":7,"failed_segments":0,)"
        R"("closed_at":"2024-03-05T23:00:00Z","recorded_samples":48000,"first_sample":0,"last_sample":48000}}])",
        kOutputTrack, kConfigChannel);
  };
  dialog->answer = folder / "Paket.zip";
  save(ArchiveExportKind::Zip, WholeBroadcast{});
  EXPECT_EQ(view.phase, ArchiveSavePhase::save_failed);
  EXPECT_EQ(view.error, ErrorKind::Conflict);
  // Neither the ZIP nor the folder for its entries may remain, although entries had been
  // downloaded by then.
  expect_folder({});
}

TEST_F(ArchiveSave, PackageCancelledBetweenEntriesLeavesNeitherZipNorTemporaryFolder) {
  // The hook may fire for more than one download, so cancelling again must do no harm.
  on_download = [this] { cancel_now(); };
  dialog->answer = folder / "Paket.zip";
  save(ArchiveExportKind::Zip, WholeBroadcast{});
  EXPECT_EQ(view.phase, ArchiveSavePhase::cancelled);
  expect_folder({});
}

// ---- a save that is killed ----

// What a save wrote down about its temporary names while it runs, and that the record
// goes when the save ends.
TEST_F(ArchiveSave, PackageRecordsItsTemporaryNamesBeforehandAndDropsTheRecordAtTheEnd) {
  // The other tests leave this path empty and so record nothing. Here the save gets a folder for
  // its record.
  record_folder = root / "settings";
  fs::create_directories(record_folder);
  std::vector<std::string> records_during;
  std::vector<std::string> folder_during;
  on_download = [&] {
    // Keeps the state at the first download. The names must be on disk by then, because a kill
    // could come at any moment afterwards.
    if (!records_during.empty()) return;
    records_during = names_in(record_folder);
    folder_during = names_in(folder);
  };
  dialog->answer = folder / "Paket.zip";
  save(ArchiveExportKind::Zip, WholeBroadcast{});
  ASSERT_EQ(view.phase, ArchiveSavePhase::saved) << save_status_text(view);
  // One record file serves the whole save and holds both temporary names.
  ASSERT_EQ(records_during.size(), 1u);
  EXPECT_TRUE(records_during[0].starts_with(kSaveRecordPrefix)) << records_during[0];
  // The target's temporary file and the package's folder, both recorded.
  EXPECT_EQ(folder_during.size(), 2u);
  expect_folder({"Paket.zip"});
  // A record that outlived its save would make the next start look for names that are gone.
  EXPECT_TRUE(names_in(record_folder).empty());
}

// The record of temporary names only serves the sweep after a kill: a settings folder
// that cannot take it (a file stands where the folder should be, which stops root too)
// costs a warning in the log for each name, never the save.
TEST_F(ArchiveSave, SettingsFolderThatCannotTakeTheRecordStillSavesAndWarns) {
  DiagnosticLogger logger(DiagnosticLogger::Options{.logs_folder = root / "logs", .run_id = "0a1b2c3d"});
  quarn::app::detail::install_logger(&logger);
  // Locals are destroyed in reverse order, so the global pointer is cleared before the logger it
  // points to goes away, also when an assertion leaves the test early.
  struct Uninstall {
    ~Uninstall() { quarn::app::detail::install_logger(nullptr); }
  } uninstall;
  record_folder = root / "settings";
  std::ofstream(record_folder) << "not a folder";

  struct Case {
    ArchiveExportKind kind;
    SaveTarget target;
    std::string name;
    std::size_t warnings;  // the target's temporary file, and a package's folder
  };
  const std::vector<Case> cases = {
      {ArchiveExportKind::Mp3, ArchiveTrack{protocol::RecordingKind::Input, id(kInputTrack)}, "Aufnahme.mp3", 1},
      {ArchiveExportKind::Zip, WholeBroadcast{}, "Paket.zip", 2},
  };
  // Both saves write to the same log, so each case counts all warnings and subtracts the earlier
  // ones: one after the MP3, three after the ZIP, which makes two for the ZIP.
  std::size_t warned = 0;
  std::vector<std::string> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialog->answer = folder / c.name;
    save(c.kind, c.target);
    EXPECT_EQ(view.phase, ArchiveSavePhase::saved) << save_status_text(view);
    EXPECT_TRUE(fs::is_regular_file(target()));
    // The files of earlier cases stay in the folder, so the expected list grows along with it.
    files.push_back(c.name);
    expect_folder(files);

    std::istringstream lines(read_file(root / "logs" / "quarn.log"));
    std::size_t warnings = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(R"("level":"WARN")") == std::string::npos) continue;
      EXPECT_NE(line.find("Temporärer Name des Speicherns nicht vermerkt"), std::string::npos) << line;
      EXPECT_NE(line.find(R"("target":"vestralink_quarn::runtime")"), std::string::npos) << line;
      ++warnings;
    }
    EXPECT_EQ(warnings - warned, c.warnings);
    warned = warnings;
  }
  // The failed attempt must not replace or empty what stands in the folder's place.
  EXPECT_EQ(read_file(record_folder), "not a folder");
}

// Runs only as the child of the test below: a package save that is killed while its
// first entry downloads.
TEST_F(ArchiveSave, DISABLED_KilledMidPackageChild) {
  // The child's fixture makes a root from its own process id, so the parent's folders have to be
  // handed over through the environment.
  const char* target_folder = std::getenv("QUARN_KILLED_SAVE_FOLDER");
  const char* settings = std::getenv("QUARN_KILLED_SAVE_SETTINGS");
  ASSERT_TRUE(target_folder && settings);
  record_folder = settings;
  // SIGKILL cannot be caught, so no destructor and no cleanup code runs, just as in a real kill.
  on_download = [] { ::raise(SIGKILL); };
  dialog->answer = fs::path(target_folder) / "Paket.zip";
  save(ArchiveExportKind::Zip, WholeBroadcast{});
  ADD_FAILURE() << "the save was not killed";
}

TEST_F(ArchiveSave, KilledPackageSaveLeavesNothingOfOursAfterTheNextStart) {
  const fs::path settings = root / "settings";
  fs::create_directories(settings);
  // Starts this same test binary again through Linux's link to the running executable. A separate
  // process is needed because the kill would otherwise end the whole test run.
  const pid_t child = quarn::app::testing::spawn_process(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ArchiveSave.DISABLED_KilledMidPackageChild",
       "--gtest_also_run_disabled_tests"},
      quarn::app::testing::child_environment(
          {"QUARN_KILLED_SAVE_FOLDER=" + folder.string(), "QUARN_KILLED_SAVE_SETTINGS=" + settings.string()}));
  ASSERT_GT(child, 0);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  // The child's own fixture folder, which its kill left behind.
  std::error_code ignored;
  // The name follows the form built in the fixture's constructor, with the child's process id. It
  // is removed before the assertions, so a failing one does not leave it behind.
  fs::remove_all(fs::temp_directory_path() / fmt::format("quarn-archive-save-{}-DISABLED_KilledMidPackageChild", child),
                 ignored);
  // The signal number has a meaning just when the process was ended by a signal, so that is tested
  // first.
  ASSERT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL) << "child ended with " << wait_status;
  // The kill left the target's temporary file and the package folder with its entry.
  const std::vector<std::string> left = names_in(folder);
  ASSERT_EQ(left.size(), 2u);
  // Both names must have the general form of temporary names, since the sweep leaves a recorded
  // name of another form alone.
  for (const std::string& name : left) EXPECT_TRUE(core::is_atomic_temp_name(name)) << name;
  // One record survived the kill. Without it the next start could not tell these files from others
  // of the same form.
  ASSERT_EQ(names_in(settings).size(), 1u);

  // Look-alikes of the operator's own: the same name form, never recorded.
  std::ofstream(folder / ".tmpAbC123") << "not ours";
  // A folder whose content also has the temporary form, so that a sweep going by the names alone
  // would empty and remove it.
  fs::create_directory(folder / ".tmpDeF456");
  std::ofstream(folder / ".tmpDeF456" / ".tmpGhI789") << "not ours either";
  std::ofstream(root / "elsewhere.txt") << "kept";
  // A link that leads out of the folder; neither the link nor the file behind it may be touched.
  fs::create_symlink(root / "elsewhere.txt", folder / ".tmpJkL012");
  std::ofstream(folder / "Notizen.txt") << "kept";

  // The result counts recorded names that were removed: the temporary file and the package folder.
  // The entry inside the folder is not counted separately.
  EXPECT_EQ(remove_recorded_save_temps(settings, ::getuid()), 2u);
  expect_folder({".tmpAbC123", ".tmpDeF456", ".tmpJkL012", "Notizen.txt"});
  EXPECT_EQ(read_file(folder / ".tmpDeF456" / ".tmpGhI789"), "not ours either");
  EXPECT_EQ(read_file(root / "elsewhere.txt"), "kept");
  EXPECT_TRUE(names_in(settings).empty());
}

// A record names what it names; a name that is no longer a temporary file of ours stays.
TEST_F(ArchiveSave, RecordedNamesThatAreNotOursAnyMoreStay) {
  const fs::path settings = root / "settings";
  fs::create_directories(settings);
  std::ofstream(root / "elsewhere.txt") << "kept";
  // The four names differ in why they stay or go: a link, a folder holding a file of someone
  // else's, a finished ZIP whose name lacks the temporary form, and a plain temporary file, which
  // alone may be removed.
  fs::create_symlink(root / "elsewhere.txt", folder / ".tmpLink00");
  fs::create_directory(folder / ".tmpFull00");
  std::ofstream(folder / ".tmpFull00" / "Bericht.txt") << "kept";
  std::ofstream(folder / "Paket.zip") << "kept";
  std::ofstream(folder / ".tmpGone00") << "ours";
  {
    // The inner block ends the record's life before the sweep, which removes its file as it does
    // after a save that ended normally.
    SaveTempRecord record(settings);
    for (const char* name : {".tmpLink00", ".tmpFull00", "Paket.zip", ".tmpGone00"}) {
      ASSERT_TRUE(record.add(folder / name));
    }
    // Dropping the record would remove it; a killed save never gets that far.
    ASSERT_TRUE(fs::exists(record.file()));
    // The copy has to be made while the record still exists. Put back later, it looks like the
    // record of a killed save.
    fs::copy_file(record.file(), root / "record.copy");
  }
  EXPECT_TRUE(names_in(settings).empty());
  // The sweep finds records by their name, so the copy gets one of that form.
  fs::copy_file(root / "record.copy", settings / "archive-save-Abc123.names");

  // Just .tmpGone00 is removed.
  EXPECT_EQ(remove_recorded_save_temps(settings, ::getuid()), 1u);
  expect_folder({".tmpFull00", ".tmpLink00", "Paket.zip"});
  EXPECT_EQ(read_file(folder / ".tmpFull00" / "Bericht.txt"), "kept");
  EXPECT_EQ(read_file(root / "elsewhere.txt"), "kept");
  // The record goes even though three of its names stayed; otherwise each later start would try
  // them again.
  EXPECT_TRUE(names_in(settings).empty());
}

TEST_F(ArchiveSave, JobThatCannotBeDeletedIsReportedWithTheSavedFile) {
  // Replaces the answer for deleting the export job with a server error.
  server.route("DELETE", events(fmt::format("presentations/{}", kJob)),
               [](const RecordedRequest&) { return ScriptedResponse::text(500, "kaputt"); });
  dialog->answer = folder / "Aufnahme.mp3";
  save(ArchiveExportKind::Mp3, ArchiveTrack{protocol::RecordingKind::Input, id(kInputTrack)});
  // By the time the job is released the file is already in place, so a failure there is reported
  // beside the result and does not undo it.
  EXPECT_EQ(view.phase, ArchiveSavePhase::saved);
  EXPECT_TRUE(view.release_failed);
  EXPECT_EQ(read_file(target()), mp3);
}

// A disk that fills up: a 64 KiB tmpfs as the target folder (needs the right to mount,
// which CI's root has; elsewhere the test is skipped).
TEST_F(ArchiveSave, FullDiskIsFileUnavailableAndLeavesNothing) {
  // The mount is tried just as root, because the user id is checked first. If either condition
  // fails nothing has been mounted, and skipping is enough.
  if (::geteuid() != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  // Set right after the mount succeeded, so the destructor unmounts even if a later check ends the
  // test.
  mounted = true;
  // Four times the size of the file system, so writing runs out of space partway through the
  // content.
  mp3 = std::string(256 * 1024, 'm');
  dialog->answer = folder / "Aufnahme.mp3";
  save(ArchiveExportKind::Mp3, ArchiveTrack{protocol::RecordingKind::Input, id(kInputTrack)});
  EXPECT_EQ(view.phase, ArchiveSavePhase::save_failed);
  EXPECT_EQ(view.error, ErrorKind::ExportFileUnavailable);
  // Deleting needs no free space, so the partly written temporary file has to be gone as well.
  expect_folder({});
}

}  // namespace
}  // namespace quarn::app::archive::testing
