// The archive player's transport and caption fetcher against a stand-in server, on a
// player clock that runs fast: segments and gaps reach the ring in order, a seek lands
// inside a segment, the list and files are checked, every failure ends playback with its
// kind, and a failure already stored is never overwritten. The pure checks (segment
// pages, the list against the record, the WAV file) are tables.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "archive_stand_in.hpp"
#include "quarn/app/archive/player.hpp"
#include "quarn/app/archive/player_captions.hpp"
#include "quarn/app/archive/player_transport.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "quarn/audio_output/output_devices.hpp"
#include "quarn/core/json/json.hpp"
#include "segment_wav.hpp"

namespace quarn::app::archive::testing {
namespace {

using sender_client::ApiClient;

// A 16-bit PCM file as the server stores segments; sample i of channel c of a segment
// starting at `start` is (start + i) % 1000 (+ 500 on the right channel).
std::string segment_wav(std::uint16_t channels, std::size_t frames, std::int64_t start, std::uint32_t rate = 48'000) {
  // The value depends on the absolute position, so audio that is shifted or taken from the wrong
  // place inside a segment shows up as a wrong sample. The largest value, 999 + 500 = 1499, fits
  // 16 bits.
  return wav_file(
      channels, frames,
      [start](std::size_t i, std::uint16_t c) {
        return static_cast<std::int16_t>((start + static_cast<std::int64_t>(i)) % 1000 + (c == 1 ? 500 : 0));
      },
      rate);
}

// What the left or mono channel must give at a track position. Dividing an integer below 1000 by a
// power of two is exact in float, so tests can compare with == and need no tolerance.
float sample_at(std::int64_t position) { return static_cast<float>(position % 1000) / 32'768.0F; }

// Appends a page to a list that may already hold earlier pages, within the range 0 to 192,000.
// Segments lie on a grid of 960 samples, 20 ms at 48 kHz, and last at most 96,000, or 2 s.
TEST(SegmentChecks, PagesFollowEveryRule) {
  struct Case {
    const char* name;
    std::vector<SegmentSpan> before;
    std::vector<SegmentSpan> page;
    // No value means the page must be accepted.
    std::optional<ErrorKind> refused;
  };
  // The two size cases also overlap, yet they expect Server and not AudioTimeline, so the sizes
  // have to be checked before the spans. The list limit is crossed by adding 2 to 99,999, which
  // makes 100,001. Spans may touch: one ending at 1920 and the next starting there is no overlap.
  const std::vector<Case> cases = {
      {"aligned, gaps allowed", {}, {{0, 960}, {1920, 96'000 + 1920}}, std::nullopt},
      {"start not aligned", {}, {{10, 960}}, ErrorKind::AudioTimeline},
      {"end not aligned", {}, {{0, 970}}, ErrorKind::AudioTimeline},
      {"empty", {}, {{960, 960}}, ErrorKind::AudioTimeline},
      {"longer than 2 s", {}, {{0, 96'960}}, ErrorKind::AudioTimeline},
      {"before the range", {}, {{-960, 960}}, ErrorKind::AudioTimeline},
      {"past the range", {}, {{0, 192'960}}, ErrorKind::AudioTimeline},
      {"overlapping within the page", {}, {{0, 1920}, {960, 2880}}, ErrorKind::AudioTimeline},
      {"overlapping across pages", {{0, 1920}}, {{960, 2880}}, ErrorKind::AudioTimeline},
      {"touching across pages", {{0, 1920}}, {{1920, 2880}}, std::nullopt},
      {"page over 128", {}, std::vector<SegmentSpan>(129, SegmentSpan{0, 960}), ErrorKind::Server},
      {"list over 100,000", std::vector<SegmentSpan>(99'999, SegmentSpan{0, 960}), {{0, 960}, {960, 1920}},
       ErrorKind::Server},
  };
  for (const Case& c : cases) {
    std::vector<SegmentSpan> list = c.before;
    auto result = append_segment_page(list, c.page, 0, 192'000);
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.refused) << c.name;
    // A refused page must leave the list at its old length, with no part of the page added.
    EXPECT_EQ(list.size(), c.before.size() + (result ? c.page.size() : 0)) << c.name;
  }
}

TEST(SegmentChecks, TheListMatchesTheRecord) {
  // Two segments with 960 + 1920 = 2880 samples, the first at 960. The gap from 1920 to 3840 does
  // not count as recorded.
  const std::vector<SegmentSpan> list = {{960, 1920}, {3840, 5760}};
  struct Case {
    const char* name;
    std::string record;
    protocol::RecordingKind kind;
    std::int64_t first;
    std::optional<ErrorKind> refused;
  };
  // The count is stored under a different key for each kind, "segment_count" for input and
  // "stored_segments" for output, so a record read with the wrong kind has no count and is a
  // Conflict, like a wrong number.
  const std::vector<Case> cases = {
      {"input", R"({"segment_count":2,"recorded_samples":2880})", protocol::RecordingKind::Input, 960, {}},
      {"output", R"({"stored_segments":2,"recorded_samples":2880})", protocol::RecordingKind::Output, 960, {}},
      {"output read by the input key", R"({"segment_count":2,"recorded_samples":2880})",
       protocol::RecordingKind::Output, 960, ErrorKind::Conflict},
      {"count differs", R"({"segment_count":3,"recorded_samples":2880})", protocol::RecordingKind::Input, 960,
       ErrorKind::Conflict},
      {"samples differ", R"({"segment_count":2,"recorded_samples":2881})", protocol::RecordingKind::Input, 960,
       ErrorKind::Conflict},
      {"samples not an integer", R"({"segment_count":2,"recorded_samples":"2880"})", protocol::RecordingKind::Input,
       960, ErrorKind::Conflict},
      {"first segment after the range's start", R"({"segment_count":2,"recorded_samples":2880})",
       protocol::RecordingKind::Input, 0, ErrorKind::Conflict},
  };
  for (const Case& c : cases) {
    auto record = core::json::parse(c.record);
    // A fatal check, because the record is dereferenced in the next step.
    ASSERT_TRUE(record) << c.name;
    auto result = check_segments_against_record(list, *record, c.kind, c.first);
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.refused) << c.name;
  }
}

// Checks a file against what the track and the list promise, channels and frame count, and not
// merely against its own header.
TEST(SegmentChecks, WavFilesMatchTheTrackExactly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t channels;
    std::size_t frames;
    bool accepted;
  };
  std::string long_by_one = segment_wav(1, 960, 0) + "x";
  std::string wrong_riff = segment_wav(1, 960, 0);
  // Offset 4 is the low byte of the RIFF length. A file of 44 + 1920 bytes states 1956, or 0x7A4,
  // so clearing that byte really changes the length, to 1792.
  wrong_riff[4] = 0;
  std::string wrong_data = segment_wav(2, 960, 0);
  // Offset 40 is the low byte of the data length. For 960 stereo frames that length is 3840, or
  // 0xF00, whose low byte is already 0; writing 1 makes it 3841, while writing 0 would change
  // nothing.
  wrong_data[40] = 1;
  // Several refused files have the right size on purpose. 960 stereo frames take as many bytes as
  // 1920 mono frames, and 960 mono frames as many as 320 frames of three channels, so the channel
  // count has to be looked at and not just the byte count.
  const std::vector<Case> cases = {
      {"mono", segment_wav(1, 960, 0), 1, 960, true},
      {"stereo", segment_wav(2, 960, 0), 2, 960, true},
      {"longest", segment_wav(2, 96'000, 0), 2, 96'000, true},
      {"44.1 kHz in the header", segment_wav(1, 960, 0, 44'100), 1, 960, false},
      {"channels differ from the track", segment_wav(2, 960, 0), 1, 1920, false},
      {"one byte more", long_by_one, 1, 960, false},
      {"RIFF length wrong", wrong_riff, 1, 960, false},
      {"data length wrong", wrong_data, 2, 960, false},
      {"three channels", segment_wav(1, 960, 0), 3, 320, false},
      {"no frames", segment_wav(1, 0, 0), 1, 0, false},
      {"over 2 s", segment_wav(1, 96'960, 0), 1, 96'960, false},
  };
  for (const Case& c : cases) {
    auto frames = parse_segment_wav(c.bytes, c.channels, c.frames);
    EXPECT_EQ(frames.has_value(), c.accepted) << c.name;
    if (!frames) {
      EXPECT_EQ(frames.error(), ErrorKind::AudioFormat) << c.name;
    }
  }
  auto stereo = parse_segment_wav(segment_wav(2, 960, 100), 2, 960);
  ASSERT_TRUE(stereo);
  // Frame 3 of a segment starting at 100 is position 103: 103 on the left and 103 + 500 on the
  // right.
  EXPECT_EQ((*stereo)[3], (StereoFrame{103.0F / 32'768.0F, 603.0F / 32'768.0F}));
  auto mono = parse_segment_wav(segment_wav(1, 960, 100), 1, 960);
  ASSERT_TRUE(mono);
  // A mono track is copied to both sides, so the player deals with stereo frames in either case.
  EXPECT_EQ((*mono)[3], (StereoFrame{103.0F / 32'768.0F, 103.0F / 32'768.0F}));
}

// The start must be a multiple of 960 and not negative: 1920 passes, 1000 is off the grid, and
// -960 is on it but below zero. The path is relative, without the "/api/v1/" that the server's
// routes carry.
TEST(SegmentChecks, AudioPathNeedsAnAlignedStart) {
  const ArchiveTrack output{protocol::RecordingKind::Output, id(kOutputTrack)};
  EXPECT_EQ(segment_audio_path(id(kBroadcast), output, 1920).value(),
            fmt::format("events/{}/output-recordings/{}/audio/1920", kBroadcast, kOutputTrack));
  EXPECT_EQ(segment_audio_path(id(kBroadcast), output, 1000).error(), ErrorKind::Invalid);
  EXPECT_EQ(segment_audio_path(id(kBroadcast), output, -960).error(), ErrorKind::Invalid);
}

// ---- the running transport ----------------------------------------------------------

constexpr double kClockScale = 20.0;

class ArchiveTransport : public ArchiveStandIn {
 public:
  ArchiveTransport() {
    // The default track is 2 s of audio, a gap of 3 s and 1 s of audio, 288,000 samples in all.
    set_segments({{0, 96'000}, {240'000, 240'000 + 48'000}}, 288'000);
    server.route("GET", events(fmt::format("input-recordings/{}/segments", kInputTrack)),
                 [this](const RecordedRequest& request) {
                   std::lock_guard lock(mutex);
                   // A fixed answer replaces both pages, whichever one is asked for.
                   if (!segment_answer.empty()) return ScriptedResponse::json(200, segment_answer);
                   const bool second = request.target.find("after=") != std::string::npos;
                   return ScriptedResponse::json(200, second ? second_page : first_page);
                 });
    server.route_prefix("GET", events(fmt::format("input-recordings/{}/audio/", kInputTrack)),
                        [this](const RecordedRequest& request) {
                          const std::string_view path = request.path();
                          // The last part of the path is the start sample of the segment.
                          const std::int64_t start = std::stoll(std::string(path.substr(path.rfind('/') + 1)));
                          std::lock_guard lock(mutex);
                          if (audio_answer) return *audio_answer;
                          // Audio exists at exact segment starts only. A player that asked for the
                          // position of a seek, and not for the segment around it, would get the
                          // 404 below.
                          for (const SegmentSpan& s : segments) {
                            if (s.start_sample == start) {
                              const auto frames = static_cast<std::size_t>(s.end_sample - s.start_sample);
                              return ScriptedResponse::text(200, segment_wav(1, frames, start, wav_rate), "audio/wav");
                            }
                          }
                          return ScriptedResponse::text(404, "{}", "application/json");
                        });
  }

  // The input track's record and the list the server gives for it.
  void set_segments(std::vector<SegmentSpan> list, std::int64_t end) {
    // Adds up the segments without the gaps: 96,000 + 48,000 = 144,000 for the default track,
    // though it ends at 288,000. The transport compares this sum with the list.
    std::int64_t recorded = 0;
    std::vector<std::string> items;
    for (const SegmentSpan& s : list) {
      recorded += s.end_sample - s.start_sample;
      items.push_back(fmt::format(R"({{"start_sample":{},"end_sample":{},"configuration_revision":1,)"
                                  R"("source_label":"Kanzel","source_language":"de"}})",
                                  s.start_sample, s.end_sample));
    }
    // Call this between runs only. The handlers read the list and the pages under the mutex, which
    // is not taken here.
    segments = list;
    // The first page takes up to 128 items and the second takes the rest. Exactly 128 leave the
    // second page as "[]".
    const std::size_t split = std::min<std::size_t>(items.size(), 128);
    first_page = json_list({items.begin(), items.begin() + static_cast<std::ptrdiff_t>(split)});
    second_page = json_list({items.begin() + static_cast<std::ptrdiff_t>(split), items.end()});
    inputs = fmt::format(
        R"({{"tracks":[{{"id":"{}","source_id":"{}","channels":1,"segment_count":{},"recorded_samples":{},)"
        R"("first_sample":{},"last_sample":{},"accepted_end_sample":{}}}],)"
        R"("health":{{"ingest_accepted_frames":5,"stored_segments":2,"dropped_frames":0,"failed_segments":0}}}})",
        kInputTrack, app::testkit::kSourceA, list.size(), recorded, list.empty() ? 0 : list.front().start_sample,
        end, end);
  }

  // Runs the transport (and, when asked, the caption fetcher) with a device that drains
  // the ring at 48 kHz in 10 ms buffers; `steer` is called after every buffer with the
  // frames heard so far and says whether to go on.
  template <class Steer>
  void play(Steer steer, bool with_captions = false) {
    // A new state for every run, so an error or a stop from an earlier run cannot leak in. It
    // stays after play() returns for the test to read; `heard` is not cleared here.
    state = std::make_shared<ArchivePlayerState>(PlayerClock{kClockScale});
    // Outlives the fetcher's last wait, which holds its slot.
    asio::cancellation_signal stop_captions;
    run([&](ApiClient api) -> asio::awaitable<void> {
      const sender_client::AccountView view = co_await api.current_account();
      const SessionScope scope{view.server, id(app::testkit::kAnaId)};
      const ArchiveTrack track{protocol::RecordingKind::Input, id(kInputTrack)};
      auto executor = co_await asio::this_coro::executor;
      // Shared with the completion handler, which may still run after this coroutine has given up
      // waiting.
      auto ended = std::make_shared<std::atomic<bool>>(false);
      // The handler sets the flag whether the transport returned or threw. What went wrong is read
      // from the state, not from the exception.
      asio::co_spawn(executor, run_archive_transport(TransportInputs{api, scope, id(kSpace), id(kBroadcast), track}, state),
                     [ended](std::exception_ptr) { ended->store(true); });
      if (with_captions) {
        // Detached, so nobody waits for its end; the cancellation slot is the way to stop it.
        asio::co_spawn(executor, run_caption_fetcher(CaptionFetcherInputs{api, scope, id(kSpace), id(kBroadcast), track}, state),
                       asio::bind_cancellation_slot(stop_captions.slot(), asio::detached));
      }
      asio::steady_timer timer(executor);
      // Generous: a starved machine gets far more than the few seconds of clock time a
      // case needs.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // 480 mono frames are 10 ms at 48 kHz.
      std::vector<float> buffer(480);
      while (std::chrono::steady_clock::now() < give_up) {
        // The difference in position tells how many frames of the buffer were really played. When
        // the ring is empty or the player is paused it stays 0, and the filler in the buffer is
        // not logged as heard.
        const std::int64_t before = state->position;
        render_player_output(*state, buffer.data(), buffer.size(), 1, 48'000);
        const std::int64_t moved = state->position - before;
        for (std::int64_t i = 0; i < moved; ++i) heard.push_back({before + i, buffer[static_cast<std::size_t>(i)]});
        // `steer` comes first, so it also sees the buffer during which the transport ended.
        if (!steer(*this) || ended->load()) break;
        timer.expires_after(PlayerClock{kClockScale}.real_wait(std::chrono::milliseconds(10)));
        co_await timer.async_wait(asio::use_awaitable);
      }
      (void)control_archive_player(*state, player_command::Stop{});
      // Emitted on the same executor, while the fetcher may be waiting in a timer or a request;
      // without it that wait would go on after the test is done.
      stop_captions.emit(asio::cancellation_type::terminal);
      // Real time, not player time. The wait lets the transport finish before run() returns.
      const auto stop_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!ended->load() && std::chrono::steady_clock::now() < stop_deadline) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
      }
      EXPECT_TRUE(ended->load()) << "the transport did not end after stop";
    });
  }

  // Matches any part of the target, so a pattern must be narrow enough: "/audio/0" finds the
  // segment at 0 and not the one at 240000.
  std::size_t requests_to(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& r : sent()) n += r.target.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  // Takes the player's own lock, as the transport and the caption fetcher may store an error
  // meanwhile. Needs a state, so call it from inside or after play().
  std::optional<ErrorKind> stored_error() {
    std::lock_guard lock(state->mutex);
    return state->error;
  }

  struct Heard {
    std::int64_t position;
    float value;
  };
  std::vector<Heard> heard;
  std::shared_ptr<ArchivePlayerState> state;
  // Guards the members below that the handlers read.
  std::mutex mutex;
  std::vector<SegmentSpan> segments;
  std::string first_page;
  std::string second_page;
  std::string segment_answer;  // set: every list page is this
  // When set, it answers every audio request, whatever start was asked for.
  std::optional<ScriptedResponse> audio_answer;
  std::uint32_t wav_rate = 48'000;
};

TEST_F(ArchiveTransport, PlaysSegmentsAndGapsInOrderToTheEnd) {
  play([](ArchiveTransport& t) { return t.state->position < 288'000; });
  EXPECT_EQ(stored_error(), std::nullopt);
  ASSERT_EQ(heard.size(), 288'000U);
  std::size_t wrong = 0;
  // Inside a segment the exact sample is expected, and in the gap from 96,000 to 240,000 plain
  // silence.
  for (const Heard& h : heard) {
    const bool in_segment = h.position < 96'000 || h.position >= 240'000;
    const float expected = in_segment ? sample_at(h.position) : 0.0F;
    // Reports the first four wrong frames at most, as a shift would otherwise print up to 288,000
    // failures; the total is checked afterwards.
    if (h.value != expected && ++wrong < 5) ADD_FAILURE() << "at " << h.position << ": " << h.value;
  }
  EXPECT_EQ(wrong, 0U);
  // The 3 s gap costs no request; each segment is fetched once.
  EXPECT_EQ(requests_to("/audio/"), 2U);
  EXPECT_EQ(requests_to("/audio/0"), 1U);
  EXPECT_EQ(requests_to("/audio/240000"), 1U);
  EXPECT_EQ(requests_to("segments?limit=128"), 1U);
  ASSERT_TRUE(state);
  // play() ends with a Stop, so the phase is stopped and not ended.
  EXPECT_EQ(read_player_status(*state).phase, PlayerPhase::stopped);
}

TEST_F(ArchiveTransport, ASeekLandsInsideASegmentAndTheEndIsReachedAgain) {
  bool sought = false;
  play([&sought](ArchiveTransport& t) {
    if (!sought && t.state->position >= 48'000) {
      sought = true;
      EXPECT_TRUE(control_archive_player(*t.state, player_command::Seek{250'000}));
      // Cleared between two buffers, right after the seek, so the first frame heard next must be
      // the target itself. Old audio left in the ring would show up here.
      t.heard.clear();
    }
    return !sought || t.state->position < 288'000;
  });
  EXPECT_EQ(stored_error(), std::nullopt);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().position, 250'000);
  EXPECT_EQ(heard.front().value, sample_at(250'000));
  EXPECT_EQ(heard.back().position, 287'999);
  // From 250,000 to 288,000 are 38,000 frames, with nothing lost or played twice.
  EXPECT_EQ(heard.size(), 38'000U);
  EXPECT_EQ(requests_to("/audio/240000"), 1U);
}

// The whole player on a synthetic default output: the device is held only while the
// player can still sound. Reading the status changes nothing; a stop lets the device go
// at once, an end or a failure that came about elsewhere with the runtime's next pass.
TEST_F(ArchiveTransport, TheOutputIsClosedOnceThePlayerEndsStopsOrFailsAndOpenedAgainOnASeek) {
  // Only 0.2 s of audio, so each run to the end is short.
  set_segments({{0, 9'600}}, 9'600);
  audio::SyntheticDeviceSpec speaker;
  speaker.id = "{out}";
  speaker.name = "Lautsprecher";
  speaker.capture = false;
  speaker.playback = true;
  speaker.output_ranges = {{audio::SampleFormat::F32, 2, 48'000, 48'000}};
  auto speakers = audio::SyntheticAudioSystem::windows({speaker});
  speakers->set_default_output("wasapi", "{out}");
  // Returns the newest stream, so after the device is opened again it no longer gives the earlier
  // one. The test keeps its own handles to ask those about closed().
  auto output = [&] { return speakers->last_stream("wasapi", "{out}", audio::StreamDirection::Output); };

  run([&](ApiClient api) -> asio::awaitable<void> {
    const auto target = audio_output::default_output_target(*speakers, audio_output::list_output_devices(*speakers));
    // The fatal gtest checks use a plain return, which a coroutine must not contain, so a check
    // that has to end the test is an EXPECT followed by co_return.
    EXPECT_TRUE(target);
    if (!target) co_return;
    const sender_client::AccountView view = co_await api.current_account();
    const SessionScope scope{view.server, id(app::testkit::kAnaId)};
    auto executor = co_await asio::this_coro::executor;
    const ArchivePlaybackRequest request{api, scope, id(kSpace), id(kBroadcast), protocol::RecordingKind::Input,
                                         id(kInputTrack), *target, protocol::TrackInfo{0, 9'600, "Kanzel"}, speakers,
                                         executor};
    asio::steady_timer timer(executor);
    // Pulls 10 ms buffers from the open output until the player shows `phase`.
    auto drive_until = [&](ArchivePlayer& player, PlayerPhase phase) -> asio::awaitable<PlayerPhase> {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      PlayerPhase seen = player.status().phase;
      while (seen != phase && std::chrono::steady_clock::now() < give_up) {
        if (auto stream = output(); stream && !stream->closed()) (void)stream->pull(480);
        timer.expires_after(PlayerClock{kClockScale}.real_wait(std::chrono::milliseconds(10)));
        co_await timer.async_wait(asio::use_awaitable);
        seen = player.status().phase;
      }
      // Gives back the last phase seen, so after a timeout the failed check names the phase in
      // which the player got stuck.
      co_return seen;
    };

    auto started = start_archive_playback(request, PlayerClock{kClockScale});
    EXPECT_TRUE(started);
    if (!started) co_return;
    ArchivePlayer& player = **started;
    const auto first = output();
    EXPECT_TRUE(first && first->playing());
    const PlayerPhase ended = co_await drive_until(player, PlayerPhase::ended);
    EXPECT_EQ(ended, PlayerPhase::ended);
    EXPECT_EQ(player.status().phase, PlayerPhase::ended);
    EXPECT_FALSE(first->closed()) << "reading the status closed the device";
    // Stands for the runtime's pass. Reaching the end does not close the stream by itself, as the
    // check before this shows.
    player.release_finished_output();
    EXPECT_TRUE(first->closed()) << "the ended player still holds the device";
    EXPECT_EQ(speakers->streams_built(), 1u);

    // An ended player can be sought: it builds a second stream and does not revive the closed one.
    EXPECT_TRUE(player.control(player_command::Seek{4'800}));
    const auto second = output();
    EXPECT_NE(second, first);
    EXPECT_TRUE(second && second->playing() && !second->closed());
    EXPECT_EQ(speakers->streams_built(), 2u);
    const PlayerPhase ended_again = co_await drive_until(player, PlayerPhase::ended);
    EXPECT_EQ(ended_again, PlayerPhase::ended);
    EXPECT_FALSE(second->closed());
    player.release_finished_output();
    EXPECT_TRUE(second->closed());

    EXPECT_TRUE(player.control(player_command::Seek{0}));
    const auto third = output();
    EXPECT_TRUE(third && third->playing());
    // Unlike the end, a stop closes the stream inside the call, with no pass in between.
    EXPECT_TRUE(player.control(player_command::Stop{}));
    EXPECT_TRUE(third->closed()) << "the stopped player still holds the device";
    // A stop is final. The seek is refused and the number of streams built stays at 3.
    EXPECT_EQ(player.control(player_command::Seek{0}).error(), ErrorKind::Invalid);
    EXPECT_EQ(speakers->streams_built(), 3u);
    started->reset();

    // A device that fails: the output goes, and nothing opens it again.
    auto failing = start_archive_playback(request, PlayerClock{kClockScale});
    EXPECT_TRUE(failing);
    if (!failing) co_return;
    const auto fourth = output();
    fourth->report(audio::StreamErrorKind::DeviceNotAvailable);
    // Read twice on purpose: neither the first nor a repeated read may close the device or change
    // the phase.
    EXPECT_EQ((*failing)->status().phase, PlayerPhase::failed);
    EXPECT_EQ((*failing)->status().phase, PlayerPhase::failed);
    EXPECT_FALSE(fourth->closed()) << "reading the status closed the device";
    (*failing)->release_finished_output();
    EXPECT_TRUE(fourth->closed()) << "the failed player still holds the device";
    // After a failure neither a seek nor a resume works, and the count below shows that no fifth
    // stream was tried.
    EXPECT_FALSE((*failing)->control(player_command::Seek{0}));
    EXPECT_FALSE((*failing)->control(player_command::Resume{}));
    EXPECT_EQ(speakers->streams_built(), 4u);
    (*failing)->stop();
    failing->reset();
  });
}

TEST_F(ArchiveTransport, ExactlyOneFullPageAsksForASecondEmptyOne) {
  std::vector<SegmentSpan> list;
  // 128 segments that touch, so the track has no gap. The last one starts at 127 * 960 = 121,920,
  // the value the second request carries in "after=".
  for (std::int64_t i = 0; i < 128; ++i) list.push_back({i * 960, (i + 1) * 960});
  set_segments(list, 128 * 960);
  // A full page does not tell whether more follows, so the transport has to ask again and accept
  // an empty list as the end.
  play([](ArchiveTransport& t) { return t.state->position < 128 * 960; });
  EXPECT_EQ(stored_error(), std::nullopt);
  EXPECT_EQ(requests_to("segments?limit=128&after=121920"), 1U);
  EXPECT_EQ(heard.size(), 128U * 960U);
}

TEST_F(ArchiveTransport, FailuresEndPlaybackWithTheirKind) {
  struct Case {
    const char* name;
    // A plain function pointer, so the cases capture nothing and change the fixture through the
    // argument.
    void (*prepare)(ArchiveTransport&);
    ErrorKind kind;
  };
  // Status and type are told apart: a 404 labelled as WAV is NotFound, while a 200 with JSON is
  // Server. A well-formed file at the wrong rate is AudioFormat, but a body that is no RIFF file
  // at all is Server.
  const std::vector<Case> cases = {
      {"misaligned segment",
       [](ArchiveTransport& t) {
         t.segment_answer = R"([{"start_sample":10,"end_sample":960,"configuration_revision":1,)"
                            R"("source_label":"a","source_language":"de"}])";
       },
       ErrorKind::AudioTimeline},
      {"list not of segments", [](ArchiveTransport& t) { t.segment_answer = R"({"start_sample":0})"; },
       ErrorKind::Server},
      {"first segment after the range's start",
       [](ArchiveTransport& t) {
         t.set_segments({{960, 1920}}, 1920);
         // The 18 is the length of the text being replaced. The record now claims a start at 0
         // while the list begins at 960.
         t.inputs.replace(t.inputs.find("\"first_sample\":960"), 18, "\"first_sample\":0");
       },
       ErrorKind::Conflict},
      {"segment at 44.1 kHz", [](ArchiveTransport& t) { t.wav_rate = 44'100; }, ErrorKind::AudioFormat},
      {"200 answered as JSON",
       [](ArchiveTransport& t) { t.audio_answer = ScriptedResponse::text(200, "{}", "application/json"); },
       ErrorKind::Server},
      {"404 answered as WAV",
       [](ArchiveTransport& t) { t.audio_answer = ScriptedResponse::text(404, "", "audio/wav"); },
       ErrorKind::NotFound},
      {"not a RIFF body",
       [](ArchiveTransport& t) { t.audio_answer = ScriptedResponse::text(200, std::string(96'044, 'x'), "audio/wav"); },
       ErrorKind::Server},
      {"archive expired", [](ArchiveTransport& t) { t.expires_at = "2001-01-01T00:00:00Z"; }, ErrorKind::Conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveTransport* self = this;
    // One fixture serves all cases, so each starts by undoing what the last one changed.
    // `expires_at` is not restored, which is why the expired case has to stay at the end of the
    // table.
    segment_answer.clear();
    audio_answer.reset();
    wav_rate = 48'000;
    set_segments({{0, 96'000}, {240'000, 240'000 + 48'000}}, 288'000);
    c.prepare(*self);
    heard.clear();
    play([](ArchiveTransport& t) { return !t.stored_error(); });
    EXPECT_EQ(stored_error(), c.kind);
    // play() has sent its Stop by now, yet the phase must still say failed: a stop does not hide a
    // failure.
    EXPECT_EQ(read_player_status(*state).phase, PlayerPhase::failed);
    EXPECT_TRUE(state->paused);
  }
}

TEST_F(ArchiveTransport, AFailureTheCaptionsStoredIsKeptAndEndsTheTransport) {
  // The caption fetcher gets NotFound for the captions and fails the player; the
  // transport, which would go on happily, ends without putting its own kind over it.
  server.route("GET", events("recording-captions"),
               [](const RecordedRequest&) { return ScriptedResponse::json(404, "{}"); });
  bool switched = false;
  play(
      [&switched](ArchiveTransport& t) {
        // Repeats the command after each buffer until the player accepts it, then sends it no
        // more.
        if (!switched) switched = control_archive_player(*t.state, player_command::Caption{1}).has_value();
        return !t.stored_error();
      },
      true);
  // The transport also ends on this error; had it stored a kind of its own, NotFound would be
  // gone.
  EXPECT_EQ(stored_error(), ErrorKind::NotFound);
  EXPECT_EQ(read_player_status(*state).phase, PlayerPhase::failed);
}

TEST_F(ArchiveTransport, CaptionsFollowThePlayingPosition) {
  frames[0] = R"({"at_sample":0,"until_sample":48000,"cues":[]})";
  bool seen = false;
  bool switched = false;
  play(
      [&](ArchiveTransport& t) {
        if (!switched) {
          switched = true;
          EXPECT_TRUE(control_archive_player(*t.state, player_command::Caption{1}));
        }
        const CaptionStatus captions = read_player_status(*t.state).captions;
        // Between two frames there may be none, and then there is nothing to compare. A frame that
        // is shown must cover the position, with its start included and its end not.
        if (captions.frame) {
          seen = true;
          EXPECT_LE(captions.frame->at_sample, t.state->position);
          EXPECT_LT(t.state->position, captions.frame->until_sample);
        }
        // Runs past 96,000 into the gap, so captions are asked for where there is no audio as
        // well.
        return t.state->position < 150'000;
      },
      true);
  // Without this the test would pass even if no frame ever appeared, as the checks above would
  // never run.
  EXPECT_TRUE(seen);
  EXPECT_EQ(stored_error(), std::nullopt);
  // Asked once per frame's position at least; the gap's frames are empty but still asked.
  EXPECT_GE(requests_to("recording-captions?kind=input"), 2U);
  // Availability is asked once for the run and not again for every frame.
  EXPECT_EQ(requests_to("archive-media"), 1U);
}

}  // namespace
}  // namespace quarn::app::archive::testing
