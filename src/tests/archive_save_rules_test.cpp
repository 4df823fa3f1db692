// The pure rules of the archive save: the status line, the default file names, the SRT
// writer's merging, numbering and times, and the ZIP entry-name check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/app/archive/archive_save.hpp"
#include "quarn/app/archive/package_zip.hpp"
#include "quarn/app/archive/save_status.hpp"
#include "quarn/app/archive/srt_writer.hpp"
#include "quarn/app/profiles/file_dialog.hpp"

namespace quarn::app::archive {
namespace {

using core::ErrorKind;
using protocol::CaptionCue;
using protocol::CaptionFrame;

// One id serves for tracks and recordings alike, since the names just repeat its text. If it did
// not parse, value() would throw before any test ran.
const core::Uuid kId = core::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();

// The progress lines show whole KiB and the final lines tell whether a file exists. A view is
// plain data, so the text can be checked without running a save.
TEST(ArchiveSaveStatusText, EachPhaseHasItsLine) {
  struct Case {
    const char* name;
    ArchiveSaveView view;
    std::string text;
  };
  auto view = [](ArchiveSavePhase phase) {
    ArchiveSaveView v;
    v.phase = phase;
    return v;
  };
  ArchiveSaveView package = view(ArchiveSavePhase::writing);
  package.package_file = std::pair<std::uint64_t, std::uint64_t>(2, 5);
  package.done_bytes = 2047;
  ArchiveSaveView single = view(ArchiveSavePhase::writing);
  single.done_bytes = 1024 * 1024;
  // The total is set but does not appear in the line, which reports the received amount alone.
  single.total_bytes = 2 * 1024 * 1024;
  ArchiveSaveView released = view(ArchiveSavePhase::saved);
  // The file itself is complete in this case, so the phase stays saved and just the wording
  // changes.
  released.release_failed = true;
  ArchiveSaveView failed = view(ArchiveSavePhase::save_failed);
  failed.error = ErrorKind::ExportTargetExists;
  // A save_failed view without an error kind falls back to the Server message, so the line never
  // ends after the colon.
  const std::vector<Case> cases = {
      {"choosing", view(ArchiveSavePhase::choosing_file), "Bitte im Systemdialog einen neuen Dateinamen wählen."},
      {"preparing", view(ArchiveSavePhase::preparing), "Aufnahme wird für das Speichern vorbereitet …"},
      {"package entry, bytes rounded down", package, "Archivpaket · Datei 2 von 5 · 1 KiB empfangen"},
      {"single file", single, "Datei wird gespeichert · 1024 KiB empfangen"},
      {"saved", view(ArchiveSavePhase::saved), "Datei vollständig geprüft und gespeichert."},
      {"saved, job kept", released,
       "Datei vollständig gespeichert. Die serverseitige Vorbereitung konnte noch nicht freigegeben werden."},
      {"cancelled", view(ArchiveSavePhase::cancelled), "Speichern abgebrochen. Es wurde keine Zieldatei erstellt."},
      {"failed", failed,
       "Datei nicht gespeichert: Die Zieldatei existiert bereits. Bitte einen neuen Dateinamen wählen."},
      {"failed without a kind", view(ArchiveSavePhase::save_failed),
       fmt::format("Datei nicht gespeichert: {}", core::error_kind_message(ErrorKind::Server))},
      {"design preview", view(ArchiveSavePhase::design_preview),
       "Gestaltungsvorschau · Es wird keine Datei gespeichert."},
  };
  for (const Case& c : cases) EXPECT_EQ(save_status_text(c.view), c.text) << c.name;
}

// The target supplies the stem and the kind the ending. A transcript also names its side, because
// both sides share one recording id and would otherwise get the same name.
TEST(ArchiveSaveNames, DefaultNamesByKindAndTarget) {
  const std::string id = kId.to_string();
  struct Case {
    ArchiveExportKind kind;
    SaveTarget target;
    std::string name;
  };
  const std::vector<Case> cases = {
      {ArchiveExportKind::Mp3, ArchiveTrack{protocol::RecordingKind::Input, kId}, "Original-" + id + ".mp3"},
      {ArchiveExportKind::Mp3, ArchiveTrack{protocol::RecordingKind::Output, kId}, "Sprachkanal-" + id + ".mp3"},
      {ArchiveExportKind::Srt, ArchiveTrack{protocol::RecordingKind::Input, kId}, "Original-" + id + ".srt"},
      {ArchiveExportKind::Srt, ArchiveTrack{protocol::RecordingKind::Output, kId}, "Sprachkanal-" + id + ".srt"},
      {ArchiveExportKind::Txt, TranscriptTarget{kId, TextSide::Original}, "Transkript-" + id + "-original.txt"},
      {ArchiveExportKind::Txt, TranscriptTarget{kId, TextSide::Translation}, "Transkript-" + id + "-translation.txt"},
      {ArchiveExportKind::Jsonl, TimelineTarget{kId}, "Zeitachse-" + id + ".jsonl"},
      {ArchiveExportKind::Zip, WholeBroadcast{}, "Vestralink-Archiv.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_save_name(c.kind, c.target), c.name);
}

TEST(ArchiveSaveDialog, ZenityGetsOneArgumentPerOptionAndNoShell) {
  // The name holds a space and a semicolon on purpose. It has to arrive as part of a single
  // argument, unquoted and unescaped, because the arguments go to the program as a list and no
  // shell splits them.
  const SaveDialogRequest request{"Aufnahme speichern", "a b; rm -rf ~.mp3", "mp3", "mp3"};
  EXPECT_EQ(zenity_save_arguments(request),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--title=Aufnahme speichern",
                                      "--filename=a b; rm -rf ~.mp3", "--file-filter=mp3 | *.mp3"}));
}

TEST(ArchivePackageNames, EntryNameCheck) {
  struct Case {
    const char* name;
    bool valid;
  };
  // A valid name is relative, uses forward slashes and has no empty, "." or ".." part.
  // "sources//a.mp3" and "sources/" fail for the empty part, and "a/../b" fails although it would
  // resolve inside the archive.
  for (const Case& c : {Case{"sources/a.mp3", true}, Case{"manifest.json", true}, Case{"/sources/a.mp3", false},
                        Case{"sources\\a.mp3", false}, Case{"sources//a.mp3", false}, Case{"sources/", false},
                        Case{"./a", false}, Case{"a/../b", false}, Case{"", false}}) {
    EXPECT_EQ(valid_entry_name(c.name), c.valid) << c.name;
  }
}

// ---- SRT writer ----

CaptionCue cue(std::string text, bool complete = true) {
  // The cue runs for ten seconds, longer than any frame it is used in. Block times therefore have
  // to come from the frames; if they came from the cue, the expected end times below would not
  // hold.
  return CaptionCue{0, 480'000, std::move(text), "de", "original", complete};
}

CaptionFrame frame(std::int64_t at, std::int64_t until, std::vector<CaptionCue> cues) {
  return CaptionFrame{at, until, std::move(cues)};
}

// Feeds the frames one after another and collects the file.
std::expected<std::string, SrtRefusal> srt_of(std::int64_t first, std::int64_t end,
                                              const std::vector<CaptionFrame>& frames) {
  // The writer carries state between calls: the next expected position, the open block, the block
  // number and the byte count. Frames must therefore be fed in order and to a single writer.
  SrtWriter writer = new_srt_writer(first, end);
  std::string out;
  for (const CaptionFrame& f : frames) {
    // A frame often yields no text yet. While the next frame may carry the same cues, the end time
    // of the block is unknown, so the block is held back until it is settled.
    auto block = write_srt(writer, f);
    if (!block) return std::unexpected(block.error());
    if (*block) out += **block;
  }
  // The block still open at the end comes out here, and this is also where an incomplete track or
  // one without any caption is refused.
  auto last = finish_srt(writer);
  if (!last) return std::unexpected(last.error());
  if (*last) out += **last;
  return out;
}

TEST(ArchiveSrtWriter, NormalisesLineBreaksAndWhiteSpace) {
  // CRLF, a lone CR and LF each end a line. Lines are trimmed, Unicode spaces included, and empty
  // ones are dropped, because a blank line would end the block in an SRT file. The tab inside
  // "a\tb" stays.
  const auto texts = normalize_cue_texts({cue(" Eins \r\n\r\n Zwei \r"), cue("a\tb\r\nc"), cue("\u00a0x\u2003")});  // U+00A0 no-break space, U+2003 em space
  EXPECT_EQ(texts, (std::vector<std::string>{"Eins\nZwei", "a\tb\nc", "x"}));
}

TEST(ArchiveSrtWriter, BlocksFromFrames) {
  struct Case {
    const char* name;
    std::int64_t first;
    std::int64_t end;
    std::vector<CaptionFrame> frames;
    std::string srt;
  };
  // One millisecond is 48 samples, so a track end at 30,000 gives 625 ms. In the case starting at
  // 1,000 the caption runs from one to two samples after the start, about 0.02 to 0.04 ms.
  // Rounding the start down and the end up gives 0 to 1 ms, so even the shortest caption keeps a
  // visible length.
  const std::vector<Case> cases = {
      {"two cues in one block", 0, 48'000, {frame(0, 48'000, {cue("Eins"), cue("Zwei")})},
       "1\n00:00:00,000 --> 00:00:01,000\nEins\nZwei\n\n"},
      {"equal frames merge", 0, 96'000, {frame(0, 48'000, {cue("A")}), frame(48'000, 96'000, {cue("A")})},
       "1\n00:00:00,000 --> 00:00:02,000\nA\n\n"},
      {"only `complete` differs: a new block", 0, 96'000,
       {frame(0, 48'000, {cue("A", false)}), frame(48'000, 96'000, {cue("A", true)})},
       "1\n00:00:00,000 --> 00:00:01,000\nA\n\n2\n00:00:01,000 --> 00:00:02,000\nA\n\n"},
      {"an empty frame leaves a gap", 0, 144'000,
       {frame(0, 48'000, {cue("A")}), frame(48'000, 96'000, {}), frame(96'000, 144'000, {cue("A")})},
       "1\n00:00:00,000 --> 00:00:01,000\nA\n\n2\n00:00:02,000 --> 00:00:03,000\nA\n\n"},
      {"times count from the track start, start down and end up", 1000, 1002,
       {frame(1000, 1001, {}), frame(1001, 1002, {CaptionCue{0, 2000, "A", "de", "original", true}})},
       "1\n00:00:00,000 --> 00:00:00,001\nA\n\n"},
      {"the track end cuts the last frame", 0, 30'000, {frame(0, 48'000, {cue("A")})},
       "1\n00:00:00,000 --> 00:00:00,625\nA\n\n"},
  };
  for (const Case& c : cases) {
    auto srt = srt_of(c.first, c.end, c.frames);
    // The value may be read just after this check; a refusal is printed as its number.
    ASSERT_TRUE(srt) << c.name << " refused " << static_cast<int>(srt.error());
    EXPECT_EQ(*srt, c.srt) << c.name;
  }
}

TEST(ArchiveSrtWriter, TimesReachTwentyFourHours) {
  // 4,147,200,000 / 48,000 = 86,400 seconds. The hours must run on to 24 and not wrap to 00, and
  // the count is beyond a signed 32-bit integer.
  SrtWriter writer = new_srt_writer(0, 4'147'200'000);
  SrtBlock block{{}, "A", 4'147'152'000, 4'147'200'000};
  auto text = format_srt_block(writer, block);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "1\n23:59:59,000 --> 24:00:00,000\nA\n\n");
}

TEST(ArchiveSrtWriter, Refusals) {
  struct Case {
    const char* name;
    std::vector<CaptionFrame> frames;
    SrtRefusal refusal;
  };
  // All cases run on the track [0, 48,000). The first two are refused by the finishing step and
  // the others as the bad frame arrives. A frame of 48,001 samples is refused for its length and
  // not cut to the track end, unlike the 48,000-sample frame on a shorter track above.
  const std::vector<Case> cases = {
      {"no caption at all", {frame(0, 48'000, {})}, SrtRefusal::NoBlock},
      {"finished before the end", {}, SrtRefusal::BeforeEnd},
      {"frame for another position", {frame(1, 48'000, {cue("A")})}, SrtRefusal::BadFrame},
      {"frame longer than a second", {frame(0, 48'001, {cue("A")})}, SrtRefusal::BadFrame},
      {"frame after the end", {frame(0, 48'000, {cue("A")}), frame(48'000, 96'000, {})}, SrtRefusal::AfterEnd},
  };
  for (const Case& c : cases) {
    auto srt = srt_of(0, 48'000, c.frames);
    // Reading the error of a successful result would be undefined, so the test stops here if there
    // was no refusal.
    ASSERT_FALSE(srt) << c.name;
    EXPECT_EQ(srt.error(), c.refusal) << c.name;
  }
}

TEST(ArchiveSrtWriter, TextAbove128MiBIsRefusedExactlyAtTheLimit) {
  SrtWriter writer = new_srt_writer(0, 48'000);
  const std::string head = "1\n00:00:00,000 --> 00:00:01,000\n";
  // The count is set directly, which spares writing 128 MiB. The block needs 32 bytes for number
  // and times, one for "A" and two for the line breaks, so starting 35 below the limit ends
  // exactly on it.
  writer.byte_count = kMaxExportBytes - (head.size() + 1 + 2);
  auto fits = format_srt_block(writer, SrtBlock{{}, "A", 0, 48'000});
  ASSERT_TRUE(fits);
  // Reaching the limit is still allowed; going over it is not.
  EXPECT_EQ(writer.byte_count, kMaxExportBytes);
  // Numbering starts again, so the second block has the same 35 bytes as the first and the one
  // extra byte below is the sole difference.
  writer.block_count = 0;
  writer.byte_count = kMaxExportBytes - (head.size() + 1 + 2) + 1;
  EXPECT_FALSE(format_srt_block(writer, SrtBlock{{}, "A", 0, 48'000}));
}

}  // namespace
}  // namespace quarn::app::archive
