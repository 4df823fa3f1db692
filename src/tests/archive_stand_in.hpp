/*
 * Answers the HTTP requests of an archive export or player from plain members, so a case is set up
 * by changing strings and counts. The fixture's constructor registers the routes, and the handlers
 * read the members when a request arrives, so a change made after construction still counts.
 * Presentation jobs are the one part with a memory: the POST and the polls that follow move
 * through one shared list of states. Free helpers build the JSON bodies from the same ids that the
 * routes use, which keeps records and paths in agreement. A clock moved by hand and an output held
 * in memory replace real time and a real file.
 */
#pragma once

// One archived broadcast on a stand-in server for the archive save tests: its space and
// broadcast record, media availability, input and output tracks, text recordings with
// their chunks and timelines, caption frames, and presentation jobs with their MP3. A
// test changes the members before it runs and reads the request log afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quarn/app/archive/export_writer.hpp"
#include "runtime_session_fixture.hpp"
#include "signed_in_client.hpp"

namespace quarn::app::archive::testing {

namespace asio = boost::asio;
using core::ErrorKind;
using core::Uuid;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;

// These ids go into both the route paths and the JSON bodies. A body that named another id would
// send the client to a path with no route.
inline constexpr std::string_view kSpace = "3c4d5e6f-1a2b-4c3d-8e4f-5a6b7c8d9e0f";
inline constexpr std::string_view kBroadcast = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr std::string_view kInputTrack = "10000000-0000-4000-8000-000000000001";
inline constexpr std::string_view kOutputTrack = "20000000-0000-4000-8000-000000000002";
inline constexpr std::string_view kTextRecording = "30000000-0000-4000-8000-000000000003";
inline constexpr std::string_view kJob = "40000000-0000-4000-8000-000000000004";
inline constexpr std::string_view kTextSource = "11111111-1111-4111-8111-111111111111";
inline constexpr std::string_view kTextChannel = "22222222-2222-4222-8222-222222222222";
inline constexpr std::string_view kConfigChannel = "a3bb189e-8bf9-4888-9912-ace4e6543002";

// Takes the parsed value without looking at the result first, so it is meant for well-formed
// constants, not for text out of a response.
inline Uuid id(std::string_view text) { return Uuid::parse(text).value(); }

// A clock whose time moves only when the export sleeps; every pause is recorded. Each
// pause moves the time by the pause plus `extra_ms` (to reach long bounds in few polls).
struct FakeClock {
  // Shared, because the functions handed out by clock() hold it too: a test that changes or reads
  // the time here acts on the same counter as the running export.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> extra_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  // Holds the pauses with `extra_ms` already added: a pause of 500 ms with 60,000 extra is logged
  // as 60,500, the same step by which the time moves.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  ExportClock clock() const {
    ExportClock c;
    // The functions below capture these pointers and not `this`, so the ExportClock keeps working
    // after the FakeClock it came from is gone.
    auto at = ms;
    auto log = pauses;
    auto extra = extra_ms;
    c.now = [at] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(at->load())); };
    // The extra time is loaded at every call, so a test can change it between two pauses.
    c.sleep = [at, log, extra](std::chrono::steady_clock::duration pause) {
      return advance(at, log, pause + std::chrono::milliseconds(extra->load()));
    };
    return c;
  }
  // A static coroutine that takes its arguments by value: the coroutine frame owns them, while a
  // coroutine lambda would refer to captures that can be gone when it resumes. The time moves once
  // the result is awaited, not when it is created.
  static asio::awaitable<void> advance(std::shared_ptr<std::atomic<std::int64_t>> at,
                                       std::shared_ptr<std::vector<std::chrono::milliseconds>> log,
                                       std::chrono::steady_clock::duration pause) {
    // The cast cuts off fractions, so a pause below one millisecond is logged as 0 and leaves the
    // time where it was.
    const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(pause);
    log->push_back(step);
    at->fetch_add(step.count());
    auto executor = co_await asio::this_coro::executor;
    // Gives the executor a turn. Without this the coroutine would finish without ever suspending,
    // and a polling loop could keep other work on the executor from running.
    co_await asio::post(executor, asio::use_awaitable);
  }
};

// A presentation job as the server sends it, for the input track over 0..96000.
// The output track's job covers 0..48000 in stereo.
inline std::string job_json(std::string_view state, std::string_view expires = "2099-01-01T00:00:00Z",
                            std::int64_t end_sample = 96000, bool output = false) {
  // The state decides the dependent fields. "ready" gives processed_samples equal to the end,
  // gap_samples 0 and part_count 1; other states give 0, null and null. An error text appears for
  // "failed" alone.
  const bool ready = state == "ready";
  const bool failed = state == "failed";
  // Replaces whatever end the caller passed, so `end_sample` has an effect for input jobs only.
  if (output) end_sample = 48000;
  return fmt::format(
      R"({{"id":"{}","kind":"{}","track_id":"{}","state":"{}","first_sample":0,"end_sample":{},"channels":{},)"
      R"("processed_samples":{},"expires_at":"{}","gap_samples":{},"part_count":{},"error":{}}})",
      kJob, output ? "output" : "input", output ? kOutputTrack : kInputTrack, state, end_sample, output ? 2 : 1,
      ready ? end_sample : 0, expires, ready ? "0" : "null", ready ? "1" : "null",
      failed ? "\"media_timeout\"" : "null");
}

// Newlines are the one thing escaped here, so `text` must not contain quotes, backslashes or other
// control characters, or the body stops being valid JSON.
inline std::string chunk_json(std::int64_t ordinal, std::string_view kind, std::string_view text,
                              std::string_view language) {
  std::string escaped;
  for (char c : text) {
    if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return fmt::format(R"({{"ordinal":{},"kind":"{}","text":"{}","source_id":"{}","channel_id":"{}",)"
                     R"("language":"{}","stream_created_at":"2024-03-05T08:00:00Z"}})",
                     ordinal, kind, escaped, kTextSource, kTextChannel, language);
}

// The items must already be JSON. The comma is put before an item once something has been joined,
// so no items give "[]" and two give "[a,b]".
inline std::string json_list(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
  return "[" + joined + "]";
}

class ArchiveStandIn : public sender_client::testkit::SignedInClientTest {
 public:
  // Runs before the constructor body of a derived fixture, which can therefore add its own routes
  // after these.
  ArchiveStandIn() { install(); }

  // ---- what the server reports (tests change these before running) ----
  std::string broadcast_status = "archived";
  std::string expires_at = "2099-01-01T00:00:00Z";
  std::string media = R"({"version":1,"source_segments":true,"output_segments":true,"confirmed_text":true,)"
                      R"("playback_jobs":true,"recording_captions":true})";
  std::string inputs = fmt::format(
      R"({{"tracks":[{{"id":"{}","source_id":"{}","channels":1,"segment_count":2,"recorded_samples":95999,)"
      R"("first_sample":0,"last_sample":95999,"accepted_end_sample":96000}}],)"
      R"("health":{{"ingest_accepted_frames":5,"stored_segments":2,"dropped_frames":0,"failed_segments":0}}}})",
      kInputTrack, app::testkit::kSourceA);
  std::string outputs = fmt::format(
      R"([{{"id":"{}","channel_id":"{}","event_started_at":"2024-03-05T08:00:00Z","channels":2,)"
      R"("accepted_frames":100,"stored_segments":2,"dropped_frames":0,"failed_segments":0,)"
      R"("closed_at":"2024-03-05T23:00:00Z","recorded_samples":48000,"first_sample":0,"last_sample":48000}}])",
      kOutputTrack, kConfigChannel);
  // Pasted directly behind the last field of the recording, hence the leading comma. Set to an
  // empty string, it leaves the three timeline fields out altogether.
  std::string text_recording_extra = R"(,"timeline_segments":2,"timeline_rows":3,"timeline_revisions":1)";
  // Matches the two original chunks and one translation in `chunk_pages`. Nothing derives one from
  // the other, so a test that changes the pages has to change the counts too, unless it wants them
  // to disagree.
  std::int64_t original_chunks = 2;
  std::int64_t translation_chunks = 1;
  // Carries its own quotes because it is inserted as raw JSON, which lets a test put null here.
  std::string closed_at = "\"2024-03-05T23:00:00Z\"";
  // One entry per page. The ordinals 1, 3, 4 leave out 2, so the default list already has a hole
  // in its numbering.
  std::vector<std::string> chunk_pages = {json_list({chunk_json(1, "original", "Guten Morgen", "de"),
                                                     chunk_json(3, "translation", "Good morning", "en"),
                                                     chunk_json(4, "original", "Amen", "de")})};
  // One line ends in LF and the other in CRLF, so both endings pass through the reader by default.
  std::string timeline = "{\"at\":1}\n{\"at\":2}\r\n";
  // Job states answered in turn: the POST gets the first, each poll the next (the last
  // repeats).
  std::vector<std::string> job_states = {"ready"};
  // The explicit length of 4 keeps the literal's closing NUL out; the whole body is 5,004 bytes.
  std::string mp3 = std::string("ID3\x03", 4) + std::string(5000, 'm');
  std::string mp3_type = "audio/mpeg";
  // Caption frames by position asked for; a position without an entry gets a frame
  // without cues up to one second on.
  std::map<std::int64_t, std::string> frames;
  // Called when the MP3 is served (a test makes a file appear at the target then).
  std::function<void()> on_download;

  std::string broadcast_json() const {
    return fmt::format(
        R"({{"id":"{}","organization_id":"{}","title":"Gottesdienst","status":"{}","revision":4,"config":{},)"
        R"("ai_mode":"translation","access_mode":"public","started_at":"2024-03-05T08:00:00Z",)"
        R"("ended_at":"2024-03-05T09:00:00Z","expires_at":"{}","archive_with_gaps":false}})",
        kBroadcast, app::testkit::kOrg, broadcast_status, app::testkit::config_json(app::testkit::kSourceA),
        expires_at);
  }

  std::string text_recording_json() const {
    return fmt::format(
        R"({{"id":"{}","source_id":"{}","channel_id":"{}","source_language":"de","target_language":"en",)"
        R"("stream_created_at":"2024-03-05T08:00:00Z","created_at":"2024-03-05T08:00:01Z","closed_at":{},)"
        R"("original_chunks":{},"translation_chunks":{}{}}})",
        kTextRecording, kTextSource, kTextChannel, closed_at, original_chunks, translation_chunks,
        text_recording_extra);
  }

  static std::string events(std::string_view rest) { return fmt::format("/api/v1/events/{}/{}", kBroadcast, rest); }

  std::size_t polls() const { return count(events(fmt::format("presentations/{}", kJob))); }

  SessionScope scope() const { return SessionScope{"stand-in", id(app::testkit::kAnaId)}; }

 private:
  // Needs at least one entry in `job_states`, as size() - 1 would wrap on an empty list. With two
  // entries the POST gets index 0, the first poll index 1, and later polls stay at 1. The lock
  // makes reading and advancing a single step.
  std::string next_job_state() {
    std::lock_guard lock(mutex_);
    const std::string state = job_states[std::min(job_turn_, job_states.size() - 1)];
    ++job_turn_;
    return state;
  }

  // A state name, or a whole job when it starts with "{".
  std::string next_job() {
    // Looks at the first character, so no entry may be empty. A whole job is returned as it
    // stands, and the kind of track last asked for does not alter it.
    const std::string state = next_job_state();
    return state.front() == '{' ? state : job_json(state, "2099-01-01T00:00:00Z", 96000, output_job_);
  }

  void install() {
    auto json = [](std::string body) { return ScriptedResponse::json(200, std::move(body)); };
    server.route("GET", fmt::format("/api/v1/event-spaces/{}", kSpace), [json](const RecordedRequest&) {
      return json(app::testkit::space_json({id(kSpace)}));
    });
    server.route("GET", fmt::format("/api/v1/event-spaces/{}/broadcasts/{}", kSpace, kBroadcast),
                 [this, json](const RecordedRequest&) { return json(broadcast_json()); });
    server.route("GET", events("archive-media"), [this, json](const RecordedRequest&) { return json(media); });
    server.route("GET", events("input-recordings"), [this, json](const RecordedRequest&) { return json(inputs); });
    server.route("GET", events("output-recordings"), [this, json](const RecordedRequest&) { return json(outputs); });
    server.route("GET", events("text-recordings"), [this, json](const RecordedRequest&) {
      return json(fmt::format(R"({{"tracks":[{}],"has_more":false}})", text_recording_json()));
    });
    server.route("GET", events(fmt::format("text-recordings/{}/chunks", kTextRecording)),
                 [this, json](const RecordedRequest& request) {
                   // The first page, or the second once the export asks after an ordinal.
                   const std::size_t page = request.target.find("after=") == std::string::npos ? 0 : 1;
                   // A request with "after=" gets index 1 whatever ordinal it names, so a third
                   // entry would never be served. A missing page becomes an empty list, which is
                   // also the answer when a test clears the pages.
                   return json(page < chunk_pages.size() ? chunk_pages[page] : std::string("[]"));
                 });
    server.route("GET", events(fmt::format("text-recordings/{}/timeline", kTextRecording)),
                 [this](const RecordedRequest&) {
                   // Sent in pieces of five bytes while the first line has nine with its newline,
                   // so lines arrive split and the reader has to join them. The default 19 bytes
                   // make four pieces.
                   ScriptedResponse response = ScriptedResponse::text(200, timeline, "application/x-ndjson");
                   response.chunked = true;
                   response.chunk_size = 5;
                   return response;
                 });
    server.route("GET", events("recording-captions"), [this, json](const RecordedRequest& request) {
      const std::string_view target = request.target;
      // The request must carry "at_sample=". The 10 below is the length of that key, and the
      // number ends at the first character that is not a digit, such as an ampersand.
      const std::size_t at = target.find("at_sample=");
      const std::int64_t position = std::stoll(std::string(target.substr(at + 10)));
      auto found = frames.find(position);
      if (found != frames.end()) return json(found->second);
      return json(fmt::format(R"({{"at_sample":{},"until_sample":{},"cues":[]}})", position, position + 48000));
    });
    server.route("POST", events("presentations"), [this, json](const RecordedRequest& request) {
      // Set before next_job() reads it, so the POST already answers with the right kind. Later
      // polls carry no body and rely on the value kept here.
      output_job_ = request.body.find("\"output\"") != std::string::npos;
      return json(next_job());
    });
    server.route("GET", events(fmt::format("presentations/{}", kJob)),
                 [this, json](const RecordedRequest&) { return json(next_job()); });
    server.route("DELETE", events(fmt::format("presentations/{}", kJob)),
                 [](const RecordedRequest&) { return ScriptedResponse::text(204, ""); });
    server.route("GET", events(fmt::format("presentations/{}/recording.mp3", kJob)), [this](const RecordedRequest&) {
      // Runs before the MP3 goes out, so its effect is in place while the client is still waiting
      // for the download.
      if (on_download) on_download();
      return ScriptedResponse::text(200, mp3, mp3_type);
    });
  }

  std::mutex mutex_;
  // Not reset by a new POST: a second job in the same test goes on in the list where the first one
  // stopped.
  std::size_t job_turn_ = 0;
  bool output_job_ = false;  // the last job made was for an output track
};

// An output that keeps what it was given, or refuses every write.
struct MemoryOutput final : ExportOutput {
  std::string bytes;
  bool refuse = false;
  std::expected<void, ErrorKind> append(std::string_view piece) override {
    // Refusal comes before the append, so `bytes` holds accepted pieces only. The flag is read per
    // call and can be switched halfway through.
    if (refuse) return std::unexpected(ErrorKind::ExportFileUnavailable);
    bytes.append(piece);
    return {};
  }
};

}  // namespace quarn::app::archive::testing
