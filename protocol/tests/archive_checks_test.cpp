/*
 * Pins down which archive listings pass their validators, when an archive counts as available, and
 * how its dates are written. Small builders make records that are usable as they stand. The tables
 * then change a little of such a record and state the expected verdict, so that a failing case
 * points at the rule it touches. A refused listing must carry ErrorKind::Server, not just any
 * error. Pages of text tracks are linked by a cursor that the validator itself moves forward,
 * while pages of text chunks get the last ordinal of the previous page as plain input.
 */
#include "quarn/protocol/archive_checks.hpp"

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::protocol {
namespace {

using core::ErrorKind;
using core::Timestamp;
using core::Uuid;

// The tables compare whole results with these two values, so a refusal with another error kind
// fails the test just as an unexpected pass does.
const std::expected<void, ErrorKind> kUsable{};
const std::expected<void, ErrorKind> kUnusable = std::unexpected(ErrorKind::Server);

// Sets only the first and the last byte, which makes ids easy to tell apart and to order: high is
// compared before low. The builders below use 1 for recording tracks, 2 for sources, 3 for
// channels and 5 for text tracks.
Uuid numbered(std::uint8_t high, std::uint8_t low) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = high;
  bytes[15] = low;
  return Uuid(bytes);
}

// The numbers sit right on a limit: 49'000 - 1000 leaves room for 48'000 samples, and that many
// are recorded, so one more is too many. The accepted end lies 1000 samples behind the last one,
// which lets cases move either of them. The number n goes into both ids, so tracks with different
// n share neither.
InputRecording input_track(std::uint8_t n = 1) {
  InputRecording t;
  t.id = numbered(1, n);
  t.source_id = numbered(2, n);
  t.channels = 2;
  t.segment_count = 3;
  t.recorded_samples = 48'000;
  t.first_sample = 1000;
  t.last_sample = 49'000;
  t.accepted_end_sample = 50'000;
  return t;
}

// As with the input track, the recorded samples fill the range exactly, here from 0 to 48'000.
// Fields that are not set, such as failed_segments, dropped_frames and closed_at, keep their
// defaults, and those have to be usable too.
OutputRecording output_track(std::uint8_t n = 1) {
  OutputRecording t;
  t.id = numbered(1, n);
  t.channel_id = numbered(3, n);
  t.channels = 1;
  t.accepted_frames = 10;
  t.stored_segments = 2;
  t.recorded_samples = 48'000;
  t.first_sample = 0;
  t.last_sample = 48'000;
  return t;
}

TEST(ValidateInputRecordings, OneTrackChanged) {
  using Change = std::function<void(InputRecordings&)>;
  // The change gets the whole listing and not one track, because some cases touch the health
  // counters, add tracks or remove them all.
  struct Case {
    const char* name;
    Change change;
    bool usable;
  };
  // Turns a change of one track into a change of the listing by applying it to the first track.
  // The inner lambda keeps its own copy of f, since the outer call has long returned when the case
  // runs.
  const auto track = [](auto f) { return [f](InputRecordings& r) { f(r.tracks[0]); }; };
  const std::vector<Case> cases = {
      {"as built", [](InputRecordings&) {}, true},
      {"empty track at zero", track([](InputRecording& t) {
         // A track that never received anything is usable: the range from 0 to 0 is empty, and so
         // are the samples and the segments that have to fit it.
         t.first_sample = t.last_sample = t.accepted_end_sample = 0;
         t.recorded_samples = t.segment_count = 0;
       }), true},
      {"empty track with one recorded sample", track([](InputRecording& t) {
         // This breaks two rules at once: the range from 0 to 0 has no room for a sample, and a
         // sample needs at least one segment.
         t.first_sample = 0;
         t.last_sample = t.accepted_end_sample = 0;
         t.recorded_samples = 1;
         t.segment_count = 0;
       }), false},
      {"samples without segments", track([](InputRecording& t) { t.segment_count = 0; }), false},
      {"nil id", track([](InputRecording& t) { t.id = Uuid(); }), false},
      {"nil source id", track([](InputRecording& t) { t.source_id = Uuid(); }), false},
      {"recorded fills the range", track([](InputRecording& t) { t.recorded_samples = 48'000; }), true},
      {"recorded beyond the range", track([](InputRecording& t) { t.recorded_samples = 48'001; }), false},
      {"last sample at the day bound", track([](InputRecording& t) {
         // The day bound itself is still allowed. The accepted end moves along because it must not
         // lie before the last sample; left at 50'000 it would get the track refused for another
         // reason.
         t.last_sample = t.accepted_end_sample = kArchiveDaySamples;
       }), true},
      {"last sample one past the day bound", track([](InputRecording& t) {
         // Both ends move together again, so the order between them stays right and the bound is
         // all that is broken.
         t.last_sample = t.accepted_end_sample = kArchiveDaySamples + 1;
       }), false},
      {"range reversed", track([](InputRecording& t) {
         // With no recorded samples the count cannot be what fails, and the accepted end of 50'000
         // is still behind both values. Only the order of first and last is wrong.
         t.first_sample = 2000;
         t.last_sample = 1000;
         t.recorded_samples = 0;
       }), false},
      {"negative first sample", track([](InputRecording& t) { t.first_sample = -1; }), false},
      {"negative recorded samples", track([](InputRecording& t) { t.recorded_samples = -1; }), false},
      {"negative segment count", track([](InputRecording& t) { t.segment_count = -1; }), false},
      {"extreme first sample does not overflow", track([](InputRecording& t) {
         // The distance from the smallest 64-bit value to 49'000 does not fit into 64 bits, and
         // signed overflow is undefined in C++. The negative start therefore has to lead to a
         // refusal without the validator relying on last minus first.
         t.first_sample = std::numeric_limits<std::int64_t>::min();
         t.recorded_samples = std::numeric_limits<std::int64_t>::max();
       }), false},
      {"mono", track([](InputRecording& t) { t.channels = 1; }), true},
      {"no channels", track([](InputRecording& t) { t.channels = 0; }), false},
      {"three channels", track([](InputRecording& t) { t.channels = 3; }), false},
      {"accepted end equals last sample", track([](InputRecording& t) { t.accepted_end_sample = t.last_sample; }),
       true},
      {"accepted end before last sample", track([](InputRecording& t) { t.accepted_end_sample = t.last_sample - 1; }),
       false},
      {"accepted end at the day bound", track([](InputRecording& t) { t.accepted_end_sample = kArchiveDaySamples; }),
       true},
      {"accepted end past the day bound",
       track([](InputRecording& t) { t.accepted_end_sample = kArchiveDaySamples + 1; }), false},
      {"negative health counter", [](InputRecordings& r) { r.health.dropped_frames = -1; }, false},
      {"negative health counter without tracks", [](InputRecordings& r) {
         // The health counters belong to the listing, not to a track, so they are judged even when
         // there is no track to look at.
         r.tracks.clear();
         r.health.failed_segments = -1;
       }, false},
      {"repeated id", [](InputRecordings& r) { r.tracks.push_back(r.tracks[0]); }, false},
      {"repeated id further down", [](InputRecordings& r) {
         // The ids end in 1, 2 and 2, so the first track is not part of the clash. A check that
         // compares each id with the first one only would let this pass.
         r.tracks.push_back(input_track(2));
         r.tracks.push_back(input_track(3));
         r.tracks.back().id = r.tracks[1].id;
       }, false},
      {"same source twice", [](InputRecordings& r) {
         // Only track ids have to be unique. One source may own several recordings, so a repeated
         // source id must not lead to a refusal.
         r.tracks.push_back(input_track(2));
         r.tracks.back().source_id = r.tracks[0].source_id;
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no change leaks into the next one. The second pair of braces
    // leaves the health counters at their defaults.
    InputRecordings recordings{{input_track()}, {}};
    c.change(recordings);
    EXPECT_EQ(validate_input_recordings(recordings), c.usable ? kUsable : kUnusable);
  }
}

// Fills both listings to exactly kMaxRecordingTracks, which must pass, and then adds one more
// track to each, which must not.
TEST(ValidateRecordings, TrackCountLimit) {
  InputRecordings inputs;
  std::vector<OutputRecording> outputs;
  // The index is spread over two bytes to keep the ids apart beyond 255: 255 gives 0 and 255 in
  // the last two bytes, 256 gives 1 and 0. With one byte the ids would repeat after 256 tracks,
  // and the listing would fail as a duplicate instead of showing the limit.
  for (std::size_t i = 0; i < kMaxRecordingTracks; ++i) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 9;
    bytes[14] = static_cast<std::uint8_t>(i >> 8);
    bytes[15] = static_cast<std::uint8_t>(i);
    inputs.tracks.push_back(input_track());
    inputs.tracks.back().id = Uuid(bytes);
    outputs.push_back(output_track());
    outputs.back().id = inputs.tracks.back().id;  // the two listings are judged apart
  }
  EXPECT_EQ(validate_input_recordings(inputs), kUsable);
  EXPECT_EQ(validate_output_recordings(outputs), kUsable);

  // The added tracks keep their built id, which starts with 1 while the ids of the loop start with
  // 9. It is therefore no duplicate, and the count is the only reason left to refuse.
  inputs.tracks.push_back(input_track());
  outputs.push_back(output_track());
  EXPECT_EQ(validate_input_recordings(inputs), kUnusable);
  EXPECT_EQ(validate_output_recordings(outputs), kUnusable);
}

TEST(ValidateOutputRecordings, OneTrackChanged) {
  using Change = std::function<void(OutputRecording&)>;
  struct Case {
    const char* name;
    Change change;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"as built", [](OutputRecording&) {}, true},
      {"no range and no samples", [](OutputRecording& t) {
         // An output track may lack a range as long as it has no samples either. The two stored
         // segments stay in place, so segments without samples are accepted, whereas the reverse
         // is refused further down.
         t.first_sample.reset();
         t.last_sample.reset();
         t.recorded_samples = 0;
       }, true},
      {"no range but samples", [](OutputRecording& t) {
         // The 48'000 recorded samples stay, and without a range there is nothing they could lie
         // in.
         t.first_sample.reset();
         t.last_sample.reset();
       }, false},
      {"first sample without last", [](OutputRecording& t) { t.last_sample.reset(); }, false},
      {"last sample without first", [](OutputRecording& t) {
         // The range is all or nothing: one end alone is refused, whichever of the two is missing.
         t.first_sample.reset();
       }, false},
      {"nil id", [](OutputRecording& t) { t.id = Uuid(); }, false},
      {"nil channel id", [](OutputRecording& t) { t.channel_id = Uuid(); }, false},
      {"recorded beyond the range", [](OutputRecording& t) { t.recorded_samples = 48'001; }, false},
      {"last sample at the day bound", [](OutputRecording& t) { t.last_sample = kArchiveDaySamples; }, true},
      {"last sample past the day bound", [](OutputRecording& t) { t.last_sample = kArchiveDaySamples + 1; }, false},
      {"range reversed", [](OutputRecording& t) {
         // Zero recorded samples again keep the sample count out of it, so that the order of the
         // two ends decides.
         t.first_sample = 10;
         t.last_sample = 5;
         t.recorded_samples = 0;
       }, false},
      {"negative first sample", [](OutputRecording& t) { t.first_sample = -1; }, false},
      {"negative stored segments", [](OutputRecording& t) { t.stored_segments = -1; }, false},
      {"negative recorded samples", [](OutputRecording& t) { t.recorded_samples = -1; }, false},
      {"samples without stored segments", [](OutputRecording& t) { t.stored_segments = 0; }, false},
      {"stereo", [](OutputRecording& t) { t.channels = 2; }, true},
      {"no channels", [](OutputRecording& t) { t.channels = 0; }, false},
      {"negative accepted frames", [](OutputRecording& t) { t.accepted_frames = -1; }, false},
      {"negative failed segments", [](OutputRecording& t) { t.failed_segments = -1; }, false},
      {"negative dropped frames", [](OutputRecording& t) { t.dropped_frames = -1; }, false},
      {"open track is not judged here", [](OutputRecording& t) { t.closed_at.reset(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The changed track comes second, behind a usable one, so a validator that stops after the
    // first track would miss every refused case.
    std::vector<OutputRecording> tracks{output_track(), output_track(2)};
    c.change(tracks[1]);
    EXPECT_EQ(validate_output_recordings(tracks), c.usable ? kUsable : kUnusable);
  }
  // Both tracks are built with the same number and so share one id, which is refused although each
  // would pass alone. A listing with no tracks at all is usable.
  EXPECT_EQ(validate_output_recordings({output_track(), output_track()}), kUnusable);
  EXPECT_EQ(validate_output_recordings({}), kUsable);
}

// Only the id depends on n, and it rises with n. Source and channel stay the same, so several
// tracks on a page differ in nothing but their id, the value that paging goes by.
TextRecording text_track(std::uint8_t n) {
  TextRecording t;
  t.id = numbered(5, n);
  t.source_id = numbered(2, 1);
  t.channel_id = numbered(3, 1);
  t.source_language = "de";
  t.target_language = "en";
  t.stream_created_at = Timestamp{1'700'000'000, 0};
  t.created_at = t.stream_created_at;
  t.original_chunks = 4;
  t.translation_chunks = 4;
  return t;
}

// Ids have to rise strictly within a page and start above the cursor. A usable page leaves the
// cursor at its last id, and an empty one leaves it where it was, unset included.
TEST(ValidateTextRecordings, PageAndCursor) {
  struct Case {
    const char* name;
    std::vector<TextRecording> tracks;
    std::optional<Uuid> cursor;
    bool usable;
    std::optional<Uuid> cursor_after;
  };
  // Takes the track by value and returns the changed copy, so it can be used right inside the
  // initializer of a case.
  const auto with = [](TextRecording t, auto f) {
    f(t);
    return t;
  };
  std::vector<TextRecording> full;
  for (std::uint8_t i = 1; i <= 128; ++i) full.push_back(text_track(i));
  std::vector<TextRecording> too_many = full;
  // 200 lies above the 128 of the last track, so the ids still rise and the page fails for its
  // length alone.
  too_many.push_back(text_track(200));

  const std::vector<Case> cases = {
      {"empty page keeps the cursor", {}, numbered(5, 9), true, numbered(5, 9)},
      {"empty first page", {}, std::nullopt, true, std::nullopt},
      {"first page", {text_track(1), text_track(2)}, std::nullopt, true, numbered(5, 2)},
      {"after the cursor", {text_track(3)}, numbered(5, 2), true, numbered(5, 3)},
      {"first id equals the cursor", {text_track(2)}, numbered(5, 2), false, std::nullopt},
      {"first id below the cursor", {text_track(1)}, numbered(5, 2), false, std::nullopt},
      {"compared as bytes, first byte first", {text_track(1)}, numbered(4, 255), true, numbered(5, 1)},
      {"repeated id", {text_track(1), text_track(1)}, std::nullopt, false, std::nullopt},
      {"descending ids", {text_track(2), text_track(1)}, std::nullopt, false, std::nullopt},
      {"128 tracks", full, std::nullopt, true, numbered(5, 128)},
      {"129 tracks", too_many, std::nullopt, false, std::nullopt},
      {"nil id", {with(text_track(1), [](auto& t) { t.id = Uuid(); })}, std::nullopt, false, std::nullopt},
      {"nil source", {with(text_track(1), [](auto& t) { t.source_id = Uuid(); })}, std::nullopt, false, std::nullopt},
      {"nil channel", {with(text_track(1), [](auto& t) { t.channel_id = Uuid(); })}, std::nullopt, false,
       std::nullopt},
      {"negative original chunks", {with(text_track(1), [](auto& t) { t.original_chunks = -1; })}, std::nullopt,
       false, std::nullopt},
      {"negative translation chunks", {with(text_track(1), [](auto& t) { t.translation_chunks = -1; })},
       std::nullopt, false, std::nullopt},
      {"letters, hyphen, letters", {with(text_track(1), [](auto& t) { t.target_language = "pt-BR"; })},
       std::nullopt, true, numbered(5, 1)},
      {"16 letters", {with(text_track(1), [](auto& t) { t.source_language = std::string(16, 'a'); })},
       std::nullopt, true, numbered(5, 1)},
      {"17 letters", {with(text_track(1), [](auto& t) { t.source_language = std::string(17, 'a'); })},
       std::nullopt, false, std::nullopt},
      {"one letter", {with(text_track(1), [](auto& t) { t.source_language = "d"; })}, std::nullopt, false,
       std::nullopt},
      {"digit in the tag", {with(text_track(1), [](auto& t) { t.target_language = "en1"; })}, std::nullopt, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The validator writes to the cursor, while the cases are const, so each run works on a copy.
    std::optional<Uuid> cursor = c.cursor;
    EXPECT_EQ(validate_text_recordings(c.tracks, cursor), c.usable ? kUsable : kUnusable);
    // After a refusal the cursor is not compared, so the table promises nothing about its value
    // then. The cursor_after of those cases is only a filler.
    if (c.usable) {
      EXPECT_EQ(cursor, c.cursor_after);
    }
  }
}

// Runs several pages through one cursor, as a caller does that loads them one after another. Ids
// may skip numbers between and within pages, as 1 and 4 show.
TEST(ValidateTextRecordings, CursorCarriesAcrossPages) {
  std::optional<Uuid> cursor;
  // Stops the test on failure, because the calls below only make sense once the cursor stands at
  // the id ending in 4.
  ASSERT_EQ(validate_text_recordings({text_track(1), text_track(4)}, cursor), kUsable);
  EXPECT_EQ(validate_text_recordings({text_track(5)}, cursor), kUsable);
  // A page that repeats the last id of the previous one fails.
  EXPECT_EQ(validate_text_recordings({text_track(5)}, cursor), kUnusable);
}

// Builds a chunk that fits its track: ids and stream start are copied from r, and the language
// follows the kind, source language for an original and target language for a translation.
ConfirmedText chunk(const TextRecording& r, std::int64_t ordinal, bool original = true) {
  ConfirmedText c;
  c.ordinal = ordinal;
  c.kind = original ? "original" : "translation";
  c.text = "Gnade sei mit euch";
  c.source_id = r.source_id;
  c.channel_id = r.channel_id;
  c.language = original ? r.source_language : r.target_language;
  c.stream_created_at = r.stream_created_at;
  return c;
}

TEST(ValidateTextChunks, Table) {
  const TextRecording r = text_track(1);
  // Starts from an original, so a case that only sets the kind to translation keeps "de" and then
  // contradicts its own language.
  const auto with = [&](std::int64_t ordinal, auto f) {
    ConfirmedText c = chunk(r, ordinal);
    f(c);
    return c;
  };
  std::vector<ConfirmedText> full;
  for (std::int64_t i = 0; i < 32; ++i) full.push_back(chunk(r, i));
  std::vector<ConfirmedText> too_many = full;
  // The ordinals so far run from 0 to 31, and 40 continues them with a gap, which is allowed. Only
  // the number of chunks is one too many.
  too_many.push_back(chunk(r, 40));

  struct Case {
    const char* name;
    std::vector<ConfirmedText> chunks;
    std::optional<std::int64_t> previous;
    bool usable;
  };
  // A chunk has to match its track exactly, down to the letter case of the language and the
  // nanosecond of the stream start. Ordinals rise strictly but may leave gaps; after a previous 7,
  // an 8 passes and another 7 does not. Text length counts in bytes, from 1 to 65'536. The text
  // with a NUL is built with an explicit length, as the string would otherwise end after the "a".
  const std::vector<Case> cases = {
      {"empty page", {}, std::nullopt, true},
      {"both kinds", {chunk(r, 0), chunk(r, 1, false)}, std::nullopt, true},
      {"32 chunks", full, std::nullopt, true},
      {"33 chunks", too_many, std::nullopt, false},
      {"unknown kind", {with(0, [](auto& c) { c.kind = "summary"; })}, std::nullopt, false},
      {"original in the target language", {with(0, [](auto& c) { c.language = "en"; })}, std::nullopt, false},
      {"translation in the source language",
       {with(0, [](auto& c) { c.kind = "translation"; })}, std::nullopt, false},
      {"language differs in letter case", {with(0, [](auto& c) { c.language = "DE"; })}, std::nullopt, false},
      {"negative ordinal", {chunk(r, -1)}, std::nullopt, false},
      {"ordinal above the previous page", {chunk(r, 8)}, 7, true},
      {"ordinal equal to the previous page's last", {chunk(r, 7)}, 7, false},
      {"ordinals gap", {chunk(r, 0), chunk(r, 5)}, std::nullopt, true},
      {"ordinal repeated", {chunk(r, 3), chunk(r, 3)}, std::nullopt, false},
      {"ordinals descend", {chunk(r, 3), chunk(r, 2)}, std::nullopt, false},
      {"other source", {with(0, [](auto& c) { c.source_id = numbered(2, 9); })}, std::nullopt, false},
      {"other channel", {with(0, [](auto& c) { c.channel_id = numbered(3, 9); })}, std::nullopt, false},
      {"other stream start",
       {with(0, [](auto& c) { c.stream_created_at = Timestamp{1'700'000'000, 1}; })}, std::nullopt, false},
      {"one-byte text", {with(0, [](auto& c) { c.text = "a"; })}, std::nullopt, true},
      {"empty text", {with(0, [](auto& c) { c.text.clear(); })}, std::nullopt, false},
      {"65536-byte text", {with(0, [](auto& c) { c.text = std::string(65'536, 'a'); })}, std::nullopt, true},
      {"65537-byte text", {with(0, [](auto& c) { c.text = std::string(65'537, 'a'); })}, std::nullopt, false},
      {"NUL in the text", {with(0, [](auto& c) { c.text = std::string("a\0b", 3); })}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_text_chunks(r, c.chunks, c.previous), c.usable ? kUsable : kUnusable);
  }
}

// Available means archived, with start, end and expiry all known, the end not before the start,
// and the expiry after both the end and the present moment.
TEST(ArchiveIsAvailable, Table) {
  const Timestamp now{1'741'539'900, 0};
  struct Case {
    const char* name;
    EventStatus status;
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> ended_at;
    std::optional<Timestamp> expires_at;
    bool available;
  };
  // Started two hours ago, ended one hour ago and expires in a day: the cases replace one or two
  // of these and leave the others in a valid order.
  const Timestamp start{now.seconds - 7200, 0};
  const Timestamp end{now.seconds - 3600, 0};
  const Timestamp expiry{now.seconds + 86'400, 0};
  // Equality is treated differently at the two borders: an end equal to the start is fine, but an
  // expiry equal to the end or to now is not. Nanoseconds count, so an expiry one nanosecond after
  // now still leaves the archive available.
  const std::vector<Case> cases = {
      {"archived and in time", EventStatus::Archived, start, end, expiry, true},
      {"live", EventStatus::Live, start, end, expiry, false},
      {"expired status", EventStatus::Expired, start, end, expiry, false},
      {"no expiry", EventStatus::Archived, start, end, std::nullopt, false},
      {"expired a second ago", EventStatus::Archived, start, end, Timestamp{now.seconds - 1, 0}, false},
      {"expires exactly now", EventStatus::Archived, Timestamp{now.seconds - 20, 0}, Timestamp{now.seconds - 10, 0},
       now, false},
      {"expires one nanosecond later", EventStatus::Archived, start, end, Timestamp{now.seconds, 1}, true},
      {"no start", EventStatus::Archived, std::nullopt, end, expiry, false},
      {"no end", EventStatus::Archived, start, std::nullopt, expiry, false},
      {"ended when it started", EventStatus::Archived, end, end, expiry, true},
      {"ended before it started", EventStatus::Archived, end, start, expiry, false},
      {"ended when it expires", EventStatus::Archived, start, expiry, expiry, false},
      {"ended after it expires", EventStatus::Archived, start, Timestamp{expiry.seconds + 1, 0}, expiry, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event event;
    event.status = c.status;
    event.started_at = c.started_at;
    event.ended_at = c.ended_at;
    event.expires_at = c.expires_at;
    EXPECT_EQ(archive_is_available(event, now), c.available);
  }
}

// Dates of the archive in the zone they are shown in; one still open is named as such,
// not as a dash that reads like a missing value.
TEST(ArchiveDateText, WritesLocalDatesAndNamesAnOpenOne) {
  // value() throws if the zone cannot be found, so a machine without time zone data fails here and
  // not with a wrong date further down.
  const core::TimeZone berlin = core::TimeZone::named("Europe/Berlin").value();
  // The zone is held by reference, so berlin has to be declared before the cases and outlive them.
  // The second of summer time is 23:30 UTC on 1 July, which two hours of offset carry into the
  // next day. The last case lies a nanosecond fraction before midnight UTC; rounding would turn
  // 00:59 into 01:00.
  const struct {
    const char* name;
    std::optional<Timestamp> instant;
    const core::TimeZone& zone;
    const char* text;
  } cases[] = {
      {"none", std::nullopt, berlin, "Noch nicht bestätigt"},
      {"winter time", Timestamp{1741539900, 0}, berlin, "09.03.2025 · 18:05"},
      {"summer time across midnight", Timestamp{1751412600, 0}, berlin, "02.07.2025 · 01:30"},
      {"seconds are dropped, not rounded", Timestamp{1735689599, 999'000'000}, berlin, "01.01.2025 · 00:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive_date_text(c.instant, c.zone), c.text);
  }
  // The same second as in the last case above falls into the old year in UTC, so the zone passed
  // in decides even the year.
  const core::TimeZone utc = core::TimeZone::utc();
  EXPECT_EQ(archive_date_text(Timestamp{1735689599, 0}, utc), "31.12.2024 · 23:59");
  // Without a zone the computer's own is used.
  EXPECT_EQ(archive_date_text(Timestamp{1741539900, 0}),
            core::format_local(Timestamp{1741539900, 0}, core::TimeZone::computer(), "%d.%m.%Y · %H:%M"));
  // The text for an open date needs no zone, so it is the same on each computer, unlike the line
  // above, which has to work out its expectation at run time.
  EXPECT_EQ(archive_date_text(std::nullopt), "Noch nicht bestätigt");
}

// Leaves out the second argument, so the function has to read the clock itself. The margins of an
// hour and a minute are wide enough that the time the test takes does not matter.
TEST(ArchiveIsAvailable, DefaultsToTheSystemClock) {
  Event event;
  event.status = EventStatus::Archived;
  const auto now = Timestamp::now();
  event.started_at = Timestamp{now.seconds - 7200, 0};
  event.ended_at = Timestamp{now.seconds - 3600, 0};
  event.expires_at = Timestamp{now.seconds + 3600, 0};
  EXPECT_TRUE(archive_is_available(event));
  // A minute ago is still later than the end an hour ago, so the order of the dates holds and only
  // the comparison with the clock can refuse.
  event.expires_at = Timestamp{now.seconds - 60, 0};
  EXPECT_FALSE(archive_is_available(event));
}

}  // namespace
}  // namespace quarn::protocol
