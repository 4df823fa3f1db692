#include "quarn/sender_client/archive_api.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/sender_client/caption_frame_check.hpp"
#include "signed_in_client.hpp"

namespace quarn::sender_client {
namespace {

using core::Uuid;
using protocol::CaptionCue;
using protocol::CaptionFrame;
using protocol::PresentationError;
using protocol::PresentationJob;
using protocol::PresentationState;
using protocol::RecordingKind;
using testkit::RecordedRequest;
using testkit::ScriptedResponse;

constexpr std::string_view kEvent = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::string_view kTrack = "9b2d6a34-5c1e-4f7a-8d3b-2e6f1a0c4d5e";
constexpr std::string_view kJob = "c56a4180-65aa-42ec-a945-5fd21dec0538";

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }
Uuid event_id() { return uuid(kEvent); }

// Ids that ascend with n, as the server pages them.
Uuid nth_id(std::uint32_t n) {
  std::array<std::uint8_t, 16> bytes{0x10};
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[12] = static_cast<std::uint8_t>(n >> 24);
  bytes[13] = static_cast<std::uint8_t>(n >> 16);
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return Uuid(bytes);
}

std::string recording_json(Uuid id, std::int64_t original = 3, std::int64_t translation = 2) {
  return fmt::format(
      R"({{"id":"{}","source_id":"11111111-1111-4111-8111-111111111111",)"
      R"("channel_id":"22222222-2222-4222-8222-222222222222","source_language":"de","target_language":"en",)"
      R"("stream_created_at":"2024-03-05T08:00:00Z","created_at":"2024-03-05T08:00:01Z","closed_at":null,)"
      R"("original_chunks":{},"translation_chunks":{}}})",
      id, original, translation);
}

std::string page_json(const std::vector<std::string>& tracks, bool has_more) {
  std::string joined;
  for (const auto& t : tracks) joined += (joined.empty() ? "" : ",") + t;
  return fmt::format(R"({{"tracks":[{}],"has_more":{}}})", joined, has_more);
}

PresentationJob ready_job() {
  PresentationJob job;
  job.id = uuid(kJob);
  job.kind = RecordingKind::Output;
  job.track_id = uuid(kTrack);
  job.state = PresentationState::Ready;
  job.first_sample = 48'000;
  job.end_sample = 96'000;
  job.channels = 2;
  job.processed_samples = 48'000;
  job.expires_at = core::Timestamp{testkit::kNow + 3600, 0};
  job.gap_samples = 0;
  job.part_count = 1;
  return job;
}

std::string job_json(const PresentationJob& job) {
  return core::json::to_text(protocol::presentation_job_to_value(job));
}

class ArchiveApiTest : public testkit::SignedInClientTest {
 protected:
  std::string events_path(std::string_view rest) const { return fmt::format("events/{}/{}", kEvent, rest); }
};

TEST(PagingQuery, BuildsOrRefuses) {
  struct Case {
    std::optional<std::int64_t> after;
    std::uint32_t page_size;
    std::optional<std::string> query;  // none: Invalid
  };
  const Case cases[] = {
      {std::nullopt, 1, "?limit=1"},
      {std::nullopt, 128, "?limit=128"},
      {0, 32, "?limit=32&after=0"},
      {9'223'372'036'854'775'807, 256, "?limit=256&after=9223372036854775807"},
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, 257, std::nullopt},
      {5, 4'294'967'295u, std::nullopt},
      {-1, 32, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("after {} size {}", c.after.value_or(-99), c.page_size));
    auto query = paging_query(c.after, c.page_size);
    if (c.query) {
      EXPECT_EQ(query.value_or("<refused>"), *c.query);
    } else {
      EXPECT_EQ(testkit::failure(query), ErrorKind::Invalid);
    }
  }
}

TEST(CheckPresentationJob, RulesByState) {
  using Change = void (*)(PresentationJob&);
  struct Case {
    const char* name;
    Change change;
    bool accepted;
  };
  const Case cases[] = {
      {"ready job", [](PresentationJob&) {}, true},
      {"mono", [](PresentationJob& j) { j.channels = 1; }, true},
      {"three channels", [](PresentationJob& j) { j.channels = 3; }, false},
      {"no channels", [](PresentationJob& j) { j.channels = 0; }, false},
      {"negative first sample", [](PresentationJob& j) { j.first_sample = -1; }, false},
      {"empty range", [](PresentationJob& j) { j.end_sample = j.first_sample; }, false},
      {"24 hours exactly",
       [](PresentationJob& j) {
         j.first_sample = 0;
         j.end_sample = 4'147'200'000;
         j.processed_samples = 4'147'200'000;
       },
       true},
      {"24 hours and one sample",
       [](PresentationJob& j) {
         j.first_sample = 0;
         j.end_sample = 4'147'200'001;
         j.processed_samples = 4'147'200'001;
       },
       false},
      {"huge end does not wrap",
       [](PresentationJob& j) {
         j.first_sample = 0;
         j.end_sample = INT64_MAX;
         j.processed_samples = 0;
         j.state = PresentationState::Queued;
         j.gap_samples.reset();
         j.part_count.reset();
       },
       false},
      {"ready but not all processed", [](PresentationJob& j) { j.processed_samples -= 1; }, false},
      {"processed above total", [](PresentationJob& j) { j.processed_samples += 1; }, false},
      {"ready without gap count", [](PresentationJob& j) { j.gap_samples.reset(); }, false},
      {"ready gaps cover everything", [](PresentationJob& j) { j.gap_samples = 48'000; }, true},
      {"ready gaps above total", [](PresentationJob& j) { j.gap_samples = 48'001; }, false},
      {"ready negative gaps", [](PresentationJob& j) { j.gap_samples = -1; }, false},
      {"ready without part count", [](PresentationJob& j) { j.part_count.reset(); }, false},
      {"ready 20,000 parts", [](PresentationJob& j) { j.part_count = 20'000; }, true},
      {"ready 20,001 parts", [](PresentationJob& j) { j.part_count = 20'001; }, false},
      {"ready 0 parts", [](PresentationJob& j) { j.part_count = 0; }, false},
      {"ready with error", [](PresentationJob& j) { j.error = PresentationError::MediaTimeout; }, false},
      {"failed with error",
       [](PresentationJob& j) {
         j.state = PresentationState::Failed;
         j.processed_samples = 10;
         j.gap_samples.reset();
         j.part_count.reset();
         j.error = PresentationError::RecordingChanged;
       },
       true},
      {"failed without error",
       [](PresentationJob& j) {
         j.state = PresentationState::Failed;
         j.gap_samples.reset();
         j.part_count.reset();
       },
       false},
      {"failed with parts",
       [](PresentationJob& j) {
         j.state = PresentationState::Failed;
         j.gap_samples.reset();
         j.error = PresentationError::AccessChanged;
       },
       false},
      {"queued clean",
       [](PresentationJob& j) {
         j.state = PresentationState::Queued;
         j.processed_samples = 0;
         j.gap_samples.reset();
         j.part_count.reset();
       },
       true},
      {"queued with gaps",
       [](PresentationJob& j) {
         j.state = PresentationState::Queued;
         j.part_count.reset();
       },
       false},
      {"processing half way",
       [](PresentationJob& j) {
         j.state = PresentationState::Processing;
         j.processed_samples = 24'000;
         j.gap_samples.reset();
         j.part_count.reset();
       },
       true},
      {"processing with error",
       [](PresentationJob& j) {
         j.state = PresentationState::Processing;
         j.gap_samples.reset();
         j.part_count.reset();
         j.error = PresentationError::MediaUnavailable;
       },
       false},
      {"processing negative progress",
       [](PresentationJob& j) {
         j.state = PresentationState::Processing;
         j.processed_samples = -1;
         j.gap_samples.reset();
         j.part_count.reset();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresentationJob job = ready_job();
    c.change(job);
    EXPECT_EQ(check_presentation_job(job), c.accepted);
  }
}

TEST(ValidateCaptionFrame, Rules) {
  const std::uint64_t at = 96'000;
  auto frame = [&] {
    CaptionFrame f;
    f.at_sample = at;
    f.until_sample = at + 48'000;
    f.cues.push_back(CaptionCue{48'000, at + 48'000, "Guten Morgen", "de", "original", true});
    f.cues.push_back(CaptionCue{90'000, 500'000, "Good morning\tall\r\n", "en-GB", "translation", false});
    return f;
  };
  using Change = void (*)(CaptionFrame&);
  struct Case {
    const char* name;
    Change change;
    bool output_ok;
    bool input_ok;
  };
  const Case cases[] = {
      {"two cues", [](CaptionFrame&) {}, true, false},
      {"only original", [](CaptionFrame& f) { f.cues.pop_back(); }, true, true},
      {"no cues", [](CaptionFrame& f) { f.cues.clear(); }, true, true},
      {"frame for another position", [](CaptionFrame& f) { f.at_sample += 1; }, false, false},
      {"until equals at", [](CaptionFrame& f) { f.until_sample = f.at_sample; }, false, false},
      {"until beyond one second",
       [](CaptionFrame& f) {
         f.until_sample += 1;
         f.cues[0].end_sample += 1;
         f.cues[1].end_sample += 1;
       },
       false, false},
      {"cue starts after at", [](CaptionFrame& f) { f.cues[0].start_sample = f.at_sample + 1; }, false, false},
      {"cue starting at at", [](CaptionFrame& f) { f.cues[0].start_sample = f.at_sample; }, true, false},
      {"negative cue start", [](CaptionFrame& f) { f.cues[0].start_sample = -1; }, false, false},
      {"cue ends before until", [](CaptionFrame& f) { f.cues[0].end_sample = f.until_sample - 1; }, false, false},
      {"cue ends after the day", [](CaptionFrame& f) { f.cues[1].end_sample = 4'147'200'001; }, false, false},
      {"white space only text", [](CaptionFrame& f) { f.cues[0].text = " \u00a0\u3000\n"; }, false, false},  // U+00A0 no-break space, U+3000 ideographic space
      {"empty text", [](CaptionFrame& f) { f.cues[0].text = ""; }, false, false},
      {"control character", [](CaptionFrame& f) { f.cues[0].text = "a\x07" "b"; }, false, false},
      {"C1 control character", [](CaptionFrame& f) { f.cues[0].text = "a\u0085b"; }, false, false},  // U+0085 next line
      {"DEL", [](CaptionFrame& f) { f.cues[0].text = "a\x7f"; }, false, false},
      {"empty language", [](CaptionFrame& f) { f.cues[0].language = ""; }, false, false},
      {"language with underscore", [](CaptionFrame& f) { f.cues[0].language = "de_DE"; }, false, false},
      {"language of 64 bytes", [](CaptionFrame& f) { f.cues[0].language = std::string(64, 'a'); }, true, false},
      {"language of 65 bytes", [](CaptionFrame& f) { f.cues[0].language = std::string(65, 'a'); }, false, false},
      {"unknown kind", [](CaptionFrame& f) { f.cues[1].kind = "summary"; }, false, false},
      {"64 cues", [](CaptionFrame& f) { f.cues.resize(64, f.cues[0]); }, true, false},
      {"65 cues", [](CaptionFrame& f) { f.cues.resize(65, f.cues[0]); }, false, false},
      {"256 KiB of text",
       [](CaptionFrame& f) {
         f.cues[0].text = std::string(131'072, 'x');
         f.cues[1].text = std::string(131'072, 'y');
       },
       true, false},
      {"256 KiB and one byte of text",
       [](CaptionFrame& f) {
         f.cues[0].text = std::string(131'072, 'x');
         f.cues[1].text = std::string(131'073, 'y');
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptionFrame f = frame();
    c.change(f);
    EXPECT_EQ(validate_caption_frame(f, at, false), c.output_ok);
    EXPECT_EQ(validate_caption_frame(f, at, true), c.input_ok);
  }
  // The position itself: the last sample of the day, and one beyond it.
  CaptionFrame last;
  last.at_sample = 4'147'199'999;
  last.until_sample = 4'147'200'000;
  EXPECT_TRUE(validate_caption_frame(last, 4'147'199'999, true));
  last.at_sample = 4'147'200'000;
  last.until_sample = 4'147'200'001;
  EXPECT_FALSE(validate_caption_frame(last, 4'147'200'000, true));
}

TEST_F(ArchiveApiTest, TextRecordingPageChecks) {
  const Uuid cursor = nth_id(10);
  struct Case {
    const char* name;
    std::uint32_t page_size;
    std::optional<Uuid> after;
    std::string body;
    std::optional<ErrorKind> kind;  // none: accepted
  };
  std::vector<std::string> full;
  for (std::uint32_t i = 11; i < 11 + 4; ++i) full.push_back(recording_json(nth_id(i)));
  std::vector<std::string> over = full;
  over.push_back(recording_json(nth_id(20)));
  const Case cases[] = {
      {"exactly the page size with more to come", 4, cursor, page_json(full, true), std::nullopt},
      {"one track more than the page size", 4, cursor, page_json(over, false), ErrorKind::Server},
      {"empty last page", 4, cursor, page_json({}, false), std::nullopt},
      {"more to come but no tracks", 4, cursor, page_json({}, true), ErrorKind::Server},
      {"first track is the cursor", 4, cursor, page_json({recording_json(cursor)}, false), ErrorKind::Server},
      {"first track below the cursor", 4, cursor, page_json({recording_json(nth_id(9))}, false), ErrorKind::Server},
      {"no cursor, any first id", 4, std::nullopt, page_json({recording_json(nth_id(1))}, false), std::nullopt},
      {"same id twice", 4, std::nullopt,
       page_json({recording_json(nth_id(12)), recording_json(nth_id(12))}, false), ErrorKind::Server},
      {"descending ids", 4, std::nullopt,
       page_json({recording_json(nth_id(13)), recording_json(nth_id(12))}, false), ErrorKind::Server},
      {"negative original chunks", 4, std::nullopt, page_json({recording_json(nth_id(1), -1, 0)}, false),
       ErrorKind::Server},
      {"negative translation chunks", 4, std::nullopt, page_json({recording_json(nth_id(1), 0, -1)}, false),
       ErrorKind::Server},
      {"zero chunks", 4, std::nullopt, page_json({recording_json(nth_id(1), 0, 0)}, false), std::nullopt},
      {"not a page", 4, std::nullopt, "[]", ErrorKind::Server},
      {"page without has_more", 4, std::nullopt, R"({"tracks":[]})", ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", events_path("text-recordings"), 200, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto page = co_await list_text_recordings(client, event_id(), c.page_size, c.after);
      EXPECT_EQ(testkit::failure(page), c.kind);
    });
  }
}

TEST_F(ArchiveApiTest, PageSizesAndPositionsRefusedBeforeSending) {
  serve("GET", events_path("text-recordings"), 200, page_json({}, false));
  run([&](ApiClient client) -> asio::awaitable<void> {
    for (std::uint32_t size : {0u, 257u}) {
      auto page = co_await list_text_recordings(client, event_id(), size, std::nullopt);
      EXPECT_EQ(testkit::failure(page), ErrorKind::Invalid);
      auto chunks = co_await get_text_chunks(client, event_id(), nth_id(1), std::nullopt, size);
      EXPECT_EQ(testkit::failure(chunks), ErrorKind::Invalid);
    }
    auto negative = co_await get_text_chunks(client, event_id(), nth_id(1), -1, 32);
    EXPECT_EQ(testkit::failure(negative), ErrorKind::Invalid);
    auto beyond = co_await get_recording_captions(client, event_id(), RecordingKind::Input, uuid(kTrack),
                                                  4'147'200'000);
    EXPECT_EQ(testkit::failure(beyond), ErrorKind::Invalid);
    EXPECT_TRUE(sent().empty());
    auto largest = co_await list_text_recordings(client, event_id(), 256, std::nullopt);
    EXPECT_TRUE(largest);
  });
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, fmt::format("/api/v1/events/{}/text-recordings?limit=256", kEvent));
}

// Exact bytes of every request this file sends: lower-case ids whatever form they came
// in, decimal numbers, the bearer token, and a body only where one belongs.
TEST_F(ArchiveApiTest, GoldenRequests) {
  const std::string caption_frame = R"({"at_sample":4147199999,"until_sample":4147200000,"cues":[]})";
  serve("GET", events_path("text-recordings"), 200, page_json({}, false));
  serve("GET", events_path(fmt::format("text-recordings/{}/chunks", kTrack)), 200, "[]");
  serve("GET", events_path("archive-media"), 200,
        R"({"version":1,"source_segments":true,"output_segments":true,"confirmed_text":true})");
  serve("GET", events_path("recording-captions"), 200, caption_frame);
  serve("GET", events_path(fmt::format("presentations/{}", kJob)), 200, job_json(ready_job()));
  server.route("DELETE", "/api/v1/" + events_path(fmt::format("presentations/{}", kJob)),
               [](const RecordedRequest&) { return ScriptedResponse::text(204, ""); });
  serve("POST", events_path("presentations"), 201, job_json(ready_job()));
  serve("GET", events_path("input-recordings"), 200, R"({"tracks":[],"health":{"ingest_accepted_frames":0,)"
                                                     R"("stored_segments":0,"dropped_frames":0,"failed_segments":0}})");
  serve("GET", events_path("output-recordings"), 200, "[]");
  const Uuid upper_event = uuid("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  const Uuid cursor = uuid("{0A000000-0000-4000-8000-0000000000FF}");
  run([&](ApiClient client) -> asio::awaitable<void> {
    auto page = co_await list_text_recordings(client, upper_event, 128, cursor);
    EXPECT_TRUE(page);
    auto chunks = co_await get_text_chunks(client, upper_event, uuid(kTrack), 0, 32);
    EXPECT_TRUE(chunks);
    auto first_chunks = co_await get_text_chunks(client, upper_event, uuid(kTrack), std::nullopt, 32);
    EXPECT_TRUE(first_chunks);
    auto media = co_await get_archive_media(client, upper_event);
    EXPECT_TRUE(media && media->confirmed_text && !media->playback_jobs);
    auto frame =
        co_await get_recording_captions(client, upper_event, RecordingKind::Output, uuid(kTrack), 4'147'199'999);
    EXPECT_TRUE(frame);
    auto job = co_await get_presentation(client, upper_event, uuid(kJob));
    EXPECT_TRUE(job);
    auto deleted = co_await delete_presentation(client, upper_event, uuid(kJob));
    EXPECT_TRUE(deleted);
    auto created = co_await create_presentation(client, upper_event, RecordingKind::Output, uuid(kTrack));
    EXPECT_TRUE(created);
    auto input = co_await list_input_recordings(client, upper_event);
    EXPECT_TRUE(input);
    auto output = co_await list_output_recordings(client, upper_event);
    EXPECT_TRUE(output);
  });
  const std::string host = fmt::format("127.0.0.1:{}", server.port());
  auto get = [&](std::string target) {
    return fmt::format("GET /api/v1/events/{}/{} HTTP/1.1\r\nHost: {}\r\nauthorization: Bearer a1\r\n\r\n", kEvent,
                       target, host);
  };
  const std::string create_body = fmt::format(R"({{"kind":"output","track_id":"{}"}})", kTrack);
  const std::string expected[] = {
      get("text-recordings?limit=128&after=0a000000-0000-4000-8000-0000000000ff"),
      get(fmt::format("text-recordings/{}/chunks?limit=32&after=0", kTrack)),
      get(fmt::format("text-recordings/{}/chunks?limit=32", kTrack)),
      get("archive-media"),
      get(fmt::format("recording-captions?kind=output&track_id={}&at_sample=4147199999", kTrack)),
      get(fmt::format("presentations/{}", kJob)),
      fmt::format("DELETE /api/v1/events/{}/presentations/{} HTTP/1.1\r\nHost: {}\r\nauthorization: Bearer a1\r\n\r\n",
                  kEvent, kJob, host),
      fmt::format("POST /api/v1/events/{}/presentations HTTP/1.1\r\nHost: {}\r\nauthorization: Bearer a1\r\n"
                  "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                  kEvent, host, create_body.size(), create_body),
      get("input-recordings"),
      get("output-recordings"),
  };
  auto requests = sent();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].raw, expected[i]) << i;
}

TEST_F(ArchiveApiTest, AnswerLimitsAndBodies) {
  struct Case {
    const char* name;
    std::string path;
    ScriptedResponse answer;
    std::optional<ErrorKind> kind;
  };
  const std::string job = job_json(ready_job());
  auto padded = [](std::string body, std::size_t size) {
    body.append(size - body.size(), ' ');
    return ScriptedResponse::json(200, body);
  };
  auto declared = [](std::string body, std::uint64_t length) {
    ScriptedResponse r = ScriptedResponse::json(200, std::move(body));
    r.declared_length = length;
    return r;
  };
  const std::string media = R"({"version":1,"source_segments":true,"output_segments":false,"confirmed_text":true})";
  const std::string page = page_json({}, false);
  const Case cases[] = {
      {"job of 8,192 bytes", fmt::format("presentations/{}", kJob), padded(job, 8192), std::nullopt},
      {"job of 8,193 bytes", fmt::format("presentations/{}", kJob), padded(job, 8193), ErrorKind::Server},
      {"job declared above the limit", fmt::format("presentations/{}", kJob), declared(job, 8193), ErrorKind::Server},
      {"job chunked above the limit", fmt::format("presentations/{}", kJob),
       [&] {
         ScriptedResponse r = padded(job, 8193);
         r.chunked = true;
         r.chunk_size = 1000;
         return r;
       }(),
       ErrorKind::Server},
      {"job cut off while reading", fmt::format("presentations/{}", kJob),
       [&] {
         ScriptedResponse r = declared(job, job.size() + 10);
         r.close_after = true;
         return r;
       }(),
       ErrorKind::Network},
      {"media of 1 MiB", "archive-media", padded(media, 1'048'576), std::nullopt},
      {"media declared above 1 MiB", "archive-media", declared(media, 1'048'577), ErrorKind::Server},
      {"page declared above 1 MiB", "text-recordings", declared(page, 1'048'577), ErrorKind::Server},
      {"chunks declared above 17 MiB", fmt::format("text-recordings/{}/chunks", kTrack), declared("[]", 17'825'793),
       ErrorKind::Server},
      {"captions declared above 2 MiB", "recording-captions", declared("{}", 2'097'153), ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedResponse answer = c.answer;
    server.route("GET", "/api/v1/" + events_path(c.path), [answer](const RecordedRequest&) { return answer; });
    run([&](ApiClient client) -> asio::awaitable<void> {
      std::optional<ErrorKind> kind;
      if (c.path.starts_with("presentations")) {
        auto r = co_await get_presentation(client, event_id(), uuid(kJob));
        kind = testkit::failure(r);
      } else if (c.path == "archive-media") {
        auto r = co_await get_archive_media(client, event_id());
        kind = testkit::failure(r);
      } else if (c.path == "text-recordings") {
        auto r = co_await list_text_recordings(client, event_id(), 10, std::nullopt);
        kind = testkit::failure(r);
      } else if (c.path == "recording-captions") {
        auto r = co_await get_recording_captions(client, event_id(), RecordingKind::Input, uuid(kTrack), 0);
        kind = testkit::failure(r);
      } else {
        auto r = co_await get_text_chunks(client, event_id(), uuid(kTrack), std::nullopt, 32);
        kind = testkit::failure(r);
      }
      EXPECT_EQ(kind, c.kind);
    });
  }
}

TEST_F(ArchiveApiTest, AnswerChecks) {
  struct Case {
    const char* name;
    std::string path;
    unsigned status;
    std::string body;
    std::optional<ErrorKind> kind;
  };
  PresentationJob other = ready_job();
  other.id = uuid(kTrack);
  PresentationJob parts = ready_job();
  parts.part_count = 20'001;
  PresentationJob failed = ready_job();
  failed.state = PresentationState::Failed;
  failed.gap_samples.reset();
  failed.part_count.reset();
  const std::string presentation = fmt::format("presentations/{}", kJob);
  const std::string at0 = R"({"at_sample":0,"until_sample":48000,"cues":[)"
                          R"({"start_sample":0,"end_sample":48000,"text":"Hallo","language":"de","kind":"%","complete":true}]})";
  auto frame_with = [&](std::string_view kind) {
    std::string body = at0;
    body.replace(body.find('%'), 1, kind);
    return body;
  };
  const Case cases[] = {
      {"media version 2", "archive-media", 200,
       R"({"version":2,"source_segments":true,"output_segments":true,"confirmed_text":true})",
       ErrorKind::ServerUpdateRequired},
      {"media version 0", "archive-media", 200,
       R"({"version":0,"source_segments":true,"output_segments":true,"confirmed_text":true})",
       ErrorKind::ServerUpdateRequired},
      {"media without flags", "archive-media", 200, R"({"version":1})", ErrorKind::Server},
      {"media refused", "archive-media", 403, "", ErrorKind::Unauthorized},
      {"job of another id", presentation, 200, job_json(other), ErrorKind::Server},
      {"job with 20,001 parts", presentation, 200, job_json(parts), ErrorKind::Server},
      {"failed job without error", presentation, 200, job_json(failed), ErrorKind::Server},
      {"job not a job", presentation, 200, "{}", ErrorKind::Server},
      {"job gone", presentation, 404, "", ErrorKind::NotFound},
      {"input caption original", "recording-captions", 200, frame_with("original"), std::nullopt},
      {"input caption translation", "recording-captions", 200, frame_with("translation"), ErrorKind::Server},
      {"caption frame for another position", "recording-captions", 200,
       R"({"at_sample":1,"until_sample":48000,"cues":[]})", ErrorKind::Server},
      {"caption frame not a frame", "recording-captions", 200, R"({"cues":[]})", ErrorKind::Server},
      {"chunk page not an array", fmt::format("text-recordings/{}/chunks", kTrack), 200, "{}", ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("GET", events_path(c.path), c.status, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      std::optional<ErrorKind> kind;
      if (c.path == presentation) {
        auto r = co_await get_presentation(client, event_id(), uuid(kJob));
        kind = testkit::failure(r);
      } else if (c.path == "archive-media") {
        auto r = co_await get_archive_media(client, event_id());
        kind = testkit::failure(r);
      } else if (c.path == "recording-captions") {
        auto r = co_await get_recording_captions(client, event_id(), RecordingKind::Input, uuid(kTrack), 0);
        kind = testkit::failure(r);
      } else {
        auto r = co_await get_text_chunks(client, event_id(), uuid(kTrack), std::nullopt, 32);
        kind = testkit::failure(r);
      }
      EXPECT_EQ(kind, c.kind);
    });
  }
}

TEST_F(ArchiveApiTest, CreatedJobMustBeForTheTrackAskedFor) {
  PresentationJob input_job = ready_job();
  input_job.kind = RecordingKind::Input;
  PresentationJob other_track = ready_job();
  other_track.track_id = uuid(kEvent);
  PresentationJob queued = ready_job();
  queued.state = PresentationState::Queued;
  queued.processed_samples = 0;
  queued.gap_samples.reset();
  queued.part_count.reset();
  struct Case {
    const char* name;
    std::string body;
    std::optional<ErrorKind> kind;
  };
  const Case cases[] = {
      {"queued job", job_json(queued), std::nullopt},
      {"job of the other kind", job_json(input_job), ErrorKind::Server},
      {"job of another track", job_json(other_track), ErrorKind::Server},
      {"inconsistent job", "{}", ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("POST", events_path("presentations"), 201, c.body);
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto job = co_await create_presentation(client, event_id(), RecordingKind::Output, uuid(kTrack));
      EXPECT_EQ(testkit::failure(job), c.kind);
    });
  }
}

TEST_F(ArchiveApiTest, DeleteSucceedsWithAny2xx) {
  struct Case {
    unsigned status;
    std::optional<ErrorKind> kind;
  };
  const Case cases[] = {{204, std::nullopt},          {200, std::nullopt},          {202, std::nullopt},
                        {299, std::nullopt},          {300, ErrorKind::Server},     {302, ErrorKind::Server},
                        {400, ErrorKind::Invalid},    {404, ErrorKind::NotFound},   {409, ErrorKind::Conflict},
                        {429, ErrorKind::RateLimited}, {500, ErrorKind::Server},    {503, ErrorKind::Server}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const unsigned status = c.status;
    server.route("DELETE", "/api/v1/" + events_path(fmt::format("presentations/{}", kJob)),
                 [status](const RecordedRequest&) { return ScriptedResponse::text(status, ""); });
    run([&](ApiClient client) -> asio::awaitable<void> {
      auto deleted = co_await delete_presentation(client, event_id(), uuid(kJob));
      EXPECT_EQ(testkit::failure(deleted), c.kind);
    });
  }
}

TEST_F(ArchiveApiTest, JointListingKeepsEachResult) {
  serve("GET", events_path("input-recordings"), 200,
        fmt::format(R"({{"tracks":[{{"id":"{}","source_id":"{}","channels":1,"segment_count":2,)"
                    R"("recorded_samples":96000,"first_sample":0,"last_sample":95999,"accepted_end_sample":96000}}],)"
                    R"("health":{{"ingest_accepted_frames":5,"stored_segments":2,"dropped_frames":0,)"
                    R"("failed_segments":0}}}})",
                    kTrack, kEvent));
  server.route("GET", "/api/v1/" + events_path("output-recordings"), [](const RecordedRequest&) {
    ScriptedResponse r;
    r.close_without_answer = true;
    return r;
  });
  run([&](ApiClient client) -> asio::awaitable<void> {
    EventRecordings both = co_await list_event_recordings(client, event_id());
    EXPECT_TRUE(both.input);
    if (both.input) {
      EXPECT_EQ(both.input->tracks.size(), 1u);
      EXPECT_EQ(both.input->health.ingest_accepted_frames, 5);
    }
    EXPECT_EQ(testkit::failure(both.output), ErrorKind::Network);
  });
  // And the other way round: a broken input listing leaves the output listing alone.
  serve("GET", events_path("input-recordings"), 200, "[]");
  serve("GET", events_path("output-recordings"), 200, "[]");
  run([&](ApiClient client) -> asio::awaitable<void> {
    EventRecordings both = co_await list_event_recordings(client, event_id());
    EXPECT_EQ(testkit::failure(both.input), ErrorKind::Server);
    EXPECT_TRUE(both.output && both.output->empty());
  });
}

// ---- Streamed downloads -------------------------------------------------------------

struct Collected {
  std::string bytes;
  std::vector<StreamProgress> progress;
};

ChunkSink collect_into(Collected& out) {
  return [&out](std::string_view piece, const StreamProgress& progress) -> ApiResult<void> {
    out.bytes.append(piece);
    out.progress.push_back(progress);
    return {};
  };
}

TEST_F(ArchiveApiTest, TimelineHeadChecks) {
  const std::string rows = "{\"a\":1}\n{\"b\":2}\n";
  auto ndjson = [&](std::string type) { return ScriptedResponse::text(200, rows, std::move(type)); };
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::optional<ErrorKind> kind;
  };
  const Case cases[] = {
      {"plain answer", ndjson("application/x-ndjson"), std::nullopt},
      {"chunked answer",
       [&] {
         ScriptedResponse r = ndjson("application/x-ndjson");
         r.chunked = true;
         r.chunk_size = 5;
         return r;
       }(),
       std::nullopt},
      {"content type with parameter", ndjson("application/x-ndjson; charset=utf-8"), ErrorKind::Server},
      {"content type in other case", ndjson("Application/X-NDJSON"), ErrorKind::Server},
      {"json content type", ndjson("application/json"), ErrorKind::Server},
      {"content encoding",
       [&] {
         ScriptedResponse r = ndjson("application/x-ndjson");
         r.headers.emplace_back("Content-Encoding", "identity");
         return r;
       }(),
       ErrorKind::Server},
      {"status 203",
       [&] {
         ScriptedResponse r = ndjson("application/x-ndjson");
         r.status = 203;
         return r;
       }(),
       ErrorKind::Server},
      {"declared above 128 MiB",
       [&] {
         ScriptedResponse r = ndjson("application/x-ndjson");
         r.declared_length = 134'217'729;
         return r;
       }(),
       ErrorKind::Server},
      {"cut off", [&] {
         ScriptedResponse r = ndjson("application/x-ndjson");
         r.declared_length = rows.size() + 100;
         r.close_after = true;
         return r;
       }(),
       ErrorKind::Network},
      {"not found", ScriptedResponse::text(404, ""), ErrorKind::NotFound},
  };
  const std::string path = "/api/v1/" + events_path(fmt::format("text-recordings/{}/timeline", kTrack));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedResponse answer = c.answer;
    server.route("GET", path, [answer](const RecordedRequest&) { return answer; });
    Collected got;
    run([&](ApiClient client) -> asio::awaitable<void> {
      ChunkSink sink = collect_into(got);
      auto received = co_await download_timeline(client, event_id(), uuid(kTrack), sink);
      EXPECT_EQ(testkit::failure(received), c.kind);
      if (received) {
        EXPECT_EQ(*received, rows.size());
      }
    });
    if (!c.kind) {
      EXPECT_EQ(got.bytes, rows);
      ASSERT_FALSE(got.progress.empty());
      EXPECT_EQ(got.progress.back().received, rows.size());
    }
  }
  auto requests = sent();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].raw,
            fmt::format("GET /api/v1/events/{}/text-recordings/{}/timeline HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                        "authorization: Bearer a1\r\n\r\n",
                        kEvent, kTrack, server.port()));
}

TEST_F(ArchiveApiTest, TimelineWithoutLengthStopsAfter128MiB) {
  const std::string path = "/api/v1/" + events_path(fmt::format("text-recordings/{}/timeline", kTrack));
  // One size only: the counting is the same at the limit, and every run moves 128 MiB.
  for (std::size_t size : {std::size_t{134'217'729}}) {
    SCOPED_TRACE(size);
    server.route("GET", path, [size](const RecordedRequest&) {
      ScriptedResponse r = ScriptedResponse::text(200, std::string(size, 'x'), "application/x-ndjson");
      r.omit_content_length = true;
      return r;
    });
    std::uint64_t seen = 0;
    run([&](ApiClient client) -> asio::awaitable<void> {
      ChunkSink sink = [&seen](std::string_view piece, const StreamProgress& progress) -> ApiResult<void> {
        seen += piece.size();
        EXPECT_EQ(progress.declared, std::nullopt);
        return {};
      };
      auto received = co_await download_timeline(client, event_id(), uuid(kTrack), sink);
      if (size == 134'217'728) {
        EXPECT_EQ(received.value_or(0), size);
      } else {
        EXPECT_EQ(testkit::failure(received), ErrorKind::Server);
      }
    });
    EXPECT_LE(seen, 134'217'728u);  // the byte beyond the limit never reaches the file
  }
}

TEST_F(ArchiveApiTest, Mp3HeadAndLengthChecks) {
  const std::string mp3 = "\xff\xfb\x90\x64 frames";
  auto audio = [&](std::string body, std::string type = "audio/mpeg") {
    return ScriptedResponse::text(200, std::move(body), std::move(type));
  };
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::optional<ErrorKind> kind;
  };
  const Case cases[] = {
      {"declared length", audio(mp3), std::nullopt},
      {"four bytes", audio("ID3\x03"), std::nullopt},
      {"three bytes", audio("ID3"), ErrorKind::Server},
      {"no declared length",
       [&] {
         ScriptedResponse r = audio(mp3);
         r.chunked = true;
         return r;
       }(),
       ErrorKind::Server},
      {"close-delimited",
       [&] {
         ScriptedResponse r = audio(mp3);
         r.omit_content_length = true;
         return r;
       }(),
       ErrorKind::Server},
      {"content type with parameter", audio(mp3, "audio/mpeg; q=1"), ErrorKind::Server},
      {"content type in other case", audio(mp3, "Audio/MPEG"), ErrorKind::Server},
      {"content encoding",
       [&] {
         ScriptedResponse r = audio(mp3);
         r.headers.emplace_back("Content-Encoding", "gzip");
         return r;
       }(),
       ErrorKind::Server},
      {"status 206",
       [&] {
         ScriptedResponse r = audio(mp3);
         r.status = 206;
         return r;
       }(),
       ErrorKind::Server},
      // 1 GiB passes the head check; the body then ends early, which is a failed read.
      {"1 GiB declared",
       [&] {
         ScriptedResponse r = audio(mp3);
         r.declared_length = 1'073'741'824;
         r.close_after = true;
         return r;
       }(),
       ErrorKind::Network},
      {"above 1 GiB declared",
       [&] {
         ScriptedResponse r = audio(mp3);
         r.declared_length = 1'073'741'825;
         return r;
       }(),
       ErrorKind::Server},
      {"job gone", ScriptedResponse::text(404, ""), ErrorKind::NotFound},
  };
  const std::string path = "/api/v1/" + events_path(fmt::format("presentations/{}/recording.mp3", kJob));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedResponse answer = c.answer;
    server.route("GET", path, [answer](const RecordedRequest&) { return answer; });
    Collected got;
    run([&](ApiClient client) -> asio::awaitable<void> {
      ChunkSink sink = collect_into(got);
      auto received = co_await download_presentation_mp3(client, event_id(), uuid(kJob), sink);
      EXPECT_EQ(testkit::failure(received), c.kind);
    });
    if (!c.kind) {
      EXPECT_EQ(got.bytes, c.answer.body);
      ASSERT_FALSE(got.progress.empty());
      EXPECT_EQ(got.progress.back().received, c.answer.body.size());
      EXPECT_EQ(got.progress.back().declared, c.answer.body.size());
    }
  }
  auto requests = sent();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].raw,
            fmt::format("GET /api/v1/events/{}/presentations/{}/recording.mp3 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                        "authorization: Bearer a1\r\n\r\n",
                        kEvent, kJob, server.port()));
}

TEST_F(ArchiveApiTest, SinkFailureEndsTheDownload) {
  const std::string body(200'000, 'z');
  server.route("GET", "/api/v1/" + events_path(fmt::format("presentations/{}/recording.mp3", kJob)),
               [body](const RecordedRequest&) { return ScriptedResponse::text(200, body, "audio/mpeg"); });
  int calls = 0;
  run([&](ApiClient client) -> asio::awaitable<void> {
    ChunkSink sink = [&calls](std::string_view, const StreamProgress&) -> ApiResult<void> {
      ++calls;
      return std::unexpected(ErrorKind::ExportFileUnavailable);
    };
    auto received = co_await download_presentation_mp3(client, event_id(), uuid(kJob), sink);
    EXPECT_EQ(testkit::failure(received), ErrorKind::ExportFileUnavailable);
  });
  EXPECT_EQ(calls, 1);
}

// Every answer with a byte limit: a body of exactly the limit (the record padded with
// white space) is read, one byte more is Server.
TEST_F(ArchiveApiTest, EachAnswerLimitPassesAtTheLimitAndFailsOneAbove) {
  struct Case {
    std::string name;
    std::string path;
    std::string record;
    std::size_t limit;
  };
  const std::vector<Case> cases = {
      {"text recordings", events_path("text-recordings"), page_json({}, false), 1'048'576},
      {"text chunks", events_path(fmt::format("text-recordings/{}/chunks", kTrack)), "[]", 17'825'792},
      {"archive media", events_path("archive-media"),
       R"({"version":1,"source_segments":true,"output_segments":true,"confirmed_text":true})", 1'048'576},
      {"recording captions", events_path("recording-captions"),
       R"({"at_sample":4147199999,"until_sample":4147200000,"cues":[]})", 2'097'152},
  };
  for (const Case& c : cases) {
    for (std::size_t size : {c.limit, c.limit + 1}) {
      SCOPED_TRACE(fmt::format("{} with {} bytes", c.name, size));
      std::string body = c.record;
      body.append(size - body.size(), ' ');
      serve("GET", c.path, 200, body);
      const bool fits = size == c.limit;
      run([&](ApiClient client) -> asio::awaitable<void> {
        const Uuid event = uuid(kEvent);
        bool ok = false;
        std::optional<ErrorKind> kind;
        if (c.name == "text recordings") {
          auto r = co_await list_text_recordings(client, event, 128, std::nullopt);
          ok = r.has_value();
          if (!r) kind = r.error();
        } else if (c.name == "text chunks") {
          auto r = co_await get_text_chunks(client, event, uuid(kTrack), std::nullopt, 32);
          ok = r.has_value();
          if (!r) kind = r.error();
        } else if (c.name == "archive media") {
          auto r = co_await get_archive_media(client, event);
          ok = r.has_value();
          if (!r) kind = r.error();
        } else {
          auto r = co_await get_recording_captions(client, event, RecordingKind::Output, uuid(kTrack), 4'147'199'999);
          ok = r.has_value();
          if (!r) kind = r.error();
        }
        EXPECT_EQ(ok, fits);
        if (!fits) {
          EXPECT_EQ(kind, ErrorKind::Server);
        }
      });
    }
  }
}

}  // namespace
}  // namespace quarn::sender_client
