// The single-file exports against a stand-in server: the exact bytes of MP3, SRT, TXT
// and JSONL, the presentation job's polling on a scaled clock, and the faults on the
// way (lying sizes and types, changed records, cancellation, a failing file).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_stand_in.hpp"
#include "quarn/app/archive/export_writer.hpp"

namespace quarn::app::archive::testing {
namespace {

using sender_client::ApiClient;

class ArchiveExport : public ArchiveStandIn {
 protected:
  // Runs one export and keeps what it wrote, the result and the job slot.
  void export_one(ArchiveExportKind kind, SaveTarget target) {
    // The clock and the job are locals of the coroutine and so stay alive across the co_await. The
    // tests read the members straight after this call, which relies on run having finished the
    // coroutine by then.
    run([&](ApiClient api) -> asio::awaitable<void> {
      const ExportClock clock = fake.clock();
      const ExportJob job{api, id(kBroadcast), output, status, created, clock};
      result = co_await write_archive_export(job, kind, target);
    });
  }
  void export_input_mp3() { export_one(ArchiveExportKind::Mp3, ArchiveTrack{protocol::RecordingKind::Input, id(kInputTrack)}); }

  // Gives nullopt for any result without an error, also for the false of a cancelled export. A
  // test that must tell a finished export from a cancelled one has to look at *result as well.
  std::optional<ErrorKind> error() const { return result ? std::nullopt : std::optional(result.error()); }

  FakeClock fake;
  MemoryOutput output;
  ArchiveSaveStatus status;
  CreatedJob created;
  // Starts as an error, so an export that never stored a result cannot pass for a success.
  std::expected<bool, ErrorKind> result = std::unexpected(ErrorKind::RuntimeUnavailable);
};

// ---- MP3 ----

TEST_F(ArchiveExport, Mp3OfAReadyJobIsTheServersBytesWithoutAnyPoll) {
  export_input_mp3();
  ASSERT_TRUE(result) << static_cast<int>(result.error());
  EXPECT_TRUE(*result);
  EXPECT_EQ(output.bytes, mp3);
  // The job is ready in the answer to its creation, so the export never has to wait.
  EXPECT_TRUE(fake.pauses->empty());
  EXPECT_TRUE(created.present);
  EXPECT_EQ(created.id, id(kJob));
  const ArchiveSaveView view = archive_save_view(status);
  // The phase is still writing although the export has returned: write_archive_export does not
  // mark the save as finished itself.
  EXPECT_EQ(view.phase, ArchiveSavePhase::writing);
  EXPECT_EQ(view.done_bytes, mp3.size());
  EXPECT_EQ(view.total_bytes, mp3.size());
  // The job was made for the track, compactly, members in byte order.
  const auto made = sent();
  // An assertion rather than an expectation, because made[1] is read next and must exist.
  ASSERT_GE(made.size(), 2u);
  EXPECT_EQ(made[1].method, "POST");
  // The doubled braces are fmt's escape for a single one. The body is compared as a whole string,
  // so the order of members and any white space count.
  EXPECT_EQ(made[1].body, fmt::format(R"({{"kind":"input","track_id":"{}"}})", kInputTrack));
  // One poll-free download, then the job and the track are read again.
  EXPECT_EQ(polls(), 1u);
  EXPECT_EQ(count(events("input-recordings")), 2u);
}

TEST_F(ArchiveExport, Mp3PollsEveryQuarterSecondUntilTheJobIsReady) {
  // The first state answers the request that creates the job, the following ones answer the polls
  // in turn, and the last one repeats. Here creation says queued, three polls say processing,
  // processing and ready, and the final check gets ready again.
  job_states = {"queued", "processing", "processing", "ready"};
  export_input_mp3();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  // One pause of 250 ms comes before each of the three waiting polls. The final check after the
  // download adds a poll but no pause.
  EXPECT_EQ(*fake.pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(250)));
  EXPECT_EQ(polls(), 4u);  // three polls and the final check
}

TEST_F(ArchiveExport, Mp3OfAJobThatFailsIsPreparationFailedAndTheJobIsHandedOn) {
  job_states = {"queued", "failed"};
  export_input_mp3();
  EXPECT_EQ(error(), ErrorKind::ExportPreparationFailed);
  // The job existed before it failed, so its id must still reach the caller, who needs it to
  // delete the job.
  EXPECT_TRUE(created.present);
  EXPECT_TRUE(output.bytes.empty());
}

TEST_F(ArchiveExport, Mp3GivesUpAfterSixHundredSecondsOfPreparation) {
  job_states = {"processing"};
  // Each poll takes a minute: after the 10th the wait has lasted exactly 600 s and goes
  // on; after the 11th it is over the bound.
  fake.extra_ms->store(60'000 - 250);
  export_input_mp3();
  // Running out of time is Network. ExportPreparationFailed is kept for a job that the server
  // itself reports as failed.
  EXPECT_EQ(error(), ErrorKind::Network);
  EXPECT_EQ(fake.pauses->size(), 11u);
  // As many polls as pauses: the job never became ready, so there was no download and no final
  // check.
  EXPECT_EQ(polls(), 11u);
}

TEST_F(ArchiveExport, Mp3DownloadThatOutlastsItsBudgetIsNetworkEvenWhenEveryPieceIsOnTime) {
  // The server holds the download while the clock runs on: each piece comes within its
  // own time-out, but the transfer as a whole has lasted the given time when the first
  // one is there.
  struct Case {
    const char* name;
    std::chrono::milliseconds held;
    std::optional<ErrorKind> expected;
  };
  const std::vector<Case> cases = {
      {"exactly 1,800 s still goes on", std::chrono::seconds(1800), std::nullopt},
      {"past 1,800 s", std::chrono::seconds(1800) + std::chrono::milliseconds(1), ErrorKind::Network},
      {"past it by a day", std::chrono::hours(24), ErrorKind::Network},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the pointer, not of the time, so the handler below moves the very counter that the
    // export's clock reads.
    const auto at = fake.ms;
    const auto held = c.held;
    // Registered anew for each case, since the handler holds the case's delay by value.
    server.route("GET", events(fmt::format("presentations/{}/recording.mp3", kJob)),
                 [this, at, held](const RecordedRequest&) {
                   // The clock jumps while the download is being answered, so the delay counts
                   // against the transfer and not against the preparation. 1,800,000 ms is still
                   // allowed, 1,800,001 ms is not.
                   at->fetch_add(held.count());
                   return ScriptedResponse::text(200, mp3, mp3_type);
                 });
    output = {};
    // Cleared so that the check for a created job at the end of the loop speaks of this case and
    // not of the one before.
    created = {};
    result = std::unexpected(ErrorKind::RuntimeUnavailable);
    export_input_mp3();
    EXPECT_EQ(error(), c.expected);
    // On a time-out nothing at all is written: the budget is checked when the first piece arrives,
    // before that piece goes to the output.
    EXPECT_EQ(output.bytes, c.expected ? std::string() : mp3);
    EXPECT_TRUE(created.present);  // the save still releases the job
  }
}

TEST_F(ArchiveExport, Mp3DownloadHeadsThatLieAreRefusedBeforeAnyByteIsWritten) {
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    std::optional<ErrorKind> expected;
  };
  // The type must equal audio/mpeg to the letter, without parameters, and the body must have at
  // least four bytes: abc is refused, abcd passes. The content is not examined further, so plain
  // letters will do.
  const std::vector<Case> cases = {
      {"parameter after the type", "audio/mpeg; charset=binary", "abcdef", ErrorKind::Server},
      {"other letter case", "Audio/MPEG", "abcdef", ErrorKind::Server},
      {"three bytes", "audio/mpeg", "abc", ErrorKind::Server},
      {"four bytes", "audio/mpeg", "abcd", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mp3_type = c.type;
    mp3 = c.body;
    output = {};
    // Back to an error, so that the result of an earlier case cannot satisfy this one.
    result = std::unexpected(ErrorKind::RuntimeUnavailable);
    export_input_mp3();
    EXPECT_EQ(error(), c.expected);
    EXPECT_EQ(output.bytes, c.expected ? std::string() : c.body);
  }
}

TEST_F(ArchiveExport, Mp3JobChangesBetweenReadyAndTheEnd) {
  struct Case {
    const char* name;
    std::string final_job;
    std::optional<ErrorKind> expected;
  };
  // The expiry may differ between the two reads of the job. The range may not, because the bytes
  // already fetched would then belong to another stretch of audio than the job now describes.
  const std::vector<Case> cases = {
      {"only the expiry moved", job_json("ready", "2099-02-01T00:00:00Z"), std::nullopt},
      {"the range grew", job_json("ready", "2099-01-01T00:00:00Z", 96001), ErrorKind::Conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first entry answers the creation and the second the check after the download, so the
    // change shows only once the bytes have been fetched. An entry can be a bare state or a whole
    // job record.
    job_states = {"ready", c.final_job};
    output = {};
    export_input_mp3();
    EXPECT_EQ(error(), c.expected);
  }
}

TEST_F(ArchiveExport, Mp3JobForAnotherRangeThanTheTrackIsConflict) {
  // Here the answer to the creation itself carries the wrong range, so the job is refused before
  // its state matters.
  job_states = {job_json("ready", "2099-01-01T00:00:00Z", 95000)};
  export_input_mp3();
  EXPECT_EQ(error(), ErrorKind::Conflict);
  EXPECT_TRUE(created.present);  // made on the server, so it must be deleted
}

TEST_F(ArchiveExport, Mp3CancelledDuringThePreparationWaitStopsAtTheNextPoint) {
  job_states = {"queued"};
  // The cancellation is set from inside the answer to the first poll, which places it exactly
  // within the preparation wait. The flag is shared with the export and is therefore written under
  // the status mutex.
  server.route("GET", events(fmt::format("presentations/{}", kJob)), [this](const RecordedRequest&) {
    std::lock_guard lock(status.mutex);
    status.cancel_requested = true;
    return ScriptedResponse::json(200, job_json("processing"));
  });
  export_input_mp3();
  ASSERT_TRUE(result);
  // Cancelling is no error: the export returns a value, and that value is false.
  EXPECT_FALSE(*result);
  EXPECT_EQ(polls(), 1u);
  EXPECT_TRUE(output.bytes.empty());
}

TEST_F(ArchiveExport, Mp3WriteFailureOnTheFirstPieceIsFileUnavailable) {
  output.refuse = true;
  export_input_mp3();
  EXPECT_EQ(error(), ErrorKind::ExportFileUnavailable);
}

TEST_F(ArchiveExport, ZipIsNoSingleFile) {
  export_one(ArchiveExportKind::Zip, WholeBroadcast{});
  EXPECT_EQ(error(), ErrorKind::Invalid);
  // The kind is refused before the first request, so no job or other record is touched on the
  // server.
  EXPECT_TRUE(sent().empty());
}

// ---- SRT ----

TEST_F(ArchiveExport, SrtMergesEqualFramesAndNormalisesTheCueText) {
  // In this raw string \r and \n stay JSON escapes, which turn into control characters only when
  // the answer is parsed. The export trims each line and drops the empty one, leaving Hallo and
  // Welt.
  const std::string cue =
      R"({"start_sample":0,"end_sample":96000,"text":"  Hallo \r\n\r\n Welt \r","language":"de","kind":"original","complete":true})";
  frames[0] = fmt::format(R"({{"at_sample":0,"until_sample":48000,"cues":[{}]}})", cue);
  // The same cue again in the next frame. As both frames carry equal cues they become one entry
  // from sample 0 to 96,000, which at 48 kHz is 00:00:02,000.
  frames[48000] = fmt::format(R"({{"at_sample":48000,"until_sample":96000,"cues":[{}]}})", cue);
  export_one(ArchiveExportKind::Srt, ArchiveTrack{protocol::RecordingKind::Input, id(kInputTrack)});
  ASSERT_TRUE(result) << static_cast<int>(result.error());
  EXPECT_TRUE(*result);
  EXPECT_EQ(output.bytes, "1\n00:00:00,000 --> 00:00:02,000\nHallo\nWelt\n\n");
  // Captions are assembled frame by frame, so no total size is given.
  EXPECT_FALSE(archive_save_view(status).total_bytes);
  // One request for each frame: the second starts where the first ends, and its own end closes the
  // track.
  EXPECT_EQ(count(events("recording-captions")), 2u);
}

TEST_F(ArchiveExport, SrtOfATrackWithoutCaptionsIsNotFoundAndEmpty) {
  export_one(ArchiveExportKind::Srt, ArchiveTrack{protocol::RecordingKind::Input, id(kInputTrack)});
  // No captions were put into frames, so there is nothing to export, and that counts as not found
  // rather than as an empty file.
  EXPECT_EQ(error(), ErrorKind::NotFound);
  EXPECT_TRUE(output.bytes.empty());
}

TEST_F(ArchiveExport, SrtWithoutRecordingCaptionsIsAudioUnavailable) {
  // Only recording_captions is off. The other abilities stay on, so the error can have no other
  // cause.
  media = R"({"version":1,"source_segments":true,"output_segments":true,"confirmed_text":true,)"
          R"("playback_jobs":true,"recording_captions":false})";
  export_one(ArchiveExportKind::Srt, ArchiveTrack{protocol::RecordingKind::Input, id(kInputTrack)});
  EXPECT_EQ(error(), ErrorKind::AudioUnavailable);
}

// ---- TXT ----

TEST_F(ArchiveExport, TranscriptSidesHoldOnlyTheirChunksEachFollowedByOneLineFeed) {
  struct Case {
    TextSide side;
    std::string bytes;
  };
  for (const Case& c : {Case{TextSide::Original, "Guten Morgen\nAmen\n"}, Case{TextSide::Translation, "Good morning\n"}}) {
    output = {};
    // Both sides come in the same page and are separated by the kind of each chunk. The ordinals
    // 1, 3, 4 have a gap, which is allowed.
    chunk_pages = {json_list({chunk_json(1, "original", "Guten Morgen", "de"),
                              chunk_json(3, "translation", "Good morning", "en"), chunk_json(4, "original", "Amen", "de")})};
    export_one(ArchiveExportKind::Txt, TranscriptTarget{id(kTextRecording), c.side});
    ASSERT_TRUE(result) << static_cast<int>(result.error());
    EXPECT_TRUE(*result);
    EXPECT_EQ(output.bytes, c.bytes);
  }
}

TEST_F(ArchiveExport, TranscriptChunkFaultsAreServer) {
  struct Case {
    const char* name;
    std::string page;
  };
  // Every chunk of the page is checked, not just those of the wanted side: the export asks for the
  // translation, yet an original in fr fails it. Ordinals must rise, so 5, 7, 6 is refused at the
  // 6.
  const std::vector<Case> cases = {
      {"other side in a wrong language",
       json_list({chunk_json(1, "original", "Guten Morgen", "fr"), chunk_json(3, "translation", "Good morning", "en"),
                  chunk_json(4, "original", "Amen", "de")})},
      {"ordinals 5, 7, 6",
       json_list({chunk_json(5, "original", "Guten Morgen", "de"), chunk_json(7, "translation", "Good morning", "en"),
                  chunk_json(6, "original", "Amen", "de")})},
      {"fewer chunks than announced", json_list({chunk_json(1, "original", "Guten Morgen", "de")})},
      {"an unknown kind", json_list({chunk_json(1, "summary", "Guten Morgen", "de")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = c.page;
    server.route("GET", events(fmt::format("text-recordings/{}/chunks", kTextRecording)),
                 [page](const RecordedRequest&) { return ScriptedResponse::json(200, page); });
    output = {};
    export_one(ArchiveExportKind::Txt, TranscriptTarget{id(kTextRecording), TextSide::Translation});
    EXPECT_EQ(error(), ErrorKind::Server);
  }
}

TEST_F(ArchiveExport, TranscriptAfterAFullPageAsksOnceMoreAfterTheLastOrdinal) {
  std::vector<std::string> chunks;
  // Ordinals 0, 2, 4 up to 62. They differ from the running count, so a cursor made from the
  // number of chunks would show up as 32 instead of 62.
  for (int n = 0; n < 32; ++n) chunks.push_back(chunk_json(n * 2, "original", fmt::format("Satz {}", n), "de"));
  original_chunks = 32;
  translation_chunks = 0;
  chunk_pages = {json_list(chunks), "[]"};
  export_one(ArchiveExportKind::Txt, TranscriptTarget{id(kTextRecording), TextSide::Original});
  ASSERT_TRUE(result);
  const auto requests = sent();
  std::vector<std::string> pages;
  for (const auto& r : requests) {
    if (r.path().ends_with("/chunks")) pages.push_back(r.target.substr(r.target.find('?')));
  }
  // A page with as many chunks as the limit may have a successor, even though all 32 announced
  // chunks are already there. The empty second page ends the reading.
  EXPECT_EQ(pages, (std::vector<std::string>{"?limit=32", "?limit=32&after=62"}));
  EXPECT_TRUE(output.bytes.starts_with("Satz 0\nSatz 1\n"));
}

TEST_F(ArchiveExport, TranscriptOfAnOpenRecordingIsConflictAndAnEmptySideNotFound) {
  // The value is placed in the record as raw JSON, so null stands bare while the time below brings
  // its own quotes.
  closed_at = "null";
  export_one(ArchiveExportKind::Txt, TranscriptTarget{id(kTextRecording), TextSide::Original});
  EXPECT_EQ(error(), ErrorKind::Conflict);
  // The recording is closed again, so the second export can fail only because its side has no
  // chunks.
  closed_at = "\"2024-03-05T23:00:00Z\"";
  translation_chunks = 0;
  export_one(ArchiveExportKind::Txt, TranscriptTarget{id(kTextRecording), TextSide::Translation});
  EXPECT_EQ(error(), ErrorKind::NotFound);
}

// ---- JSONL ----

TEST_F(ArchiveExport, TimelineIsTheServersBytesCheckedLineByLine) {
  export_one(ArchiveExportKind::Jsonl, TimelineTarget{id(kTextRecording)});
  ASSERT_TRUE(result) << static_cast<int>(result.error());
  EXPECT_EQ(output.bytes, timeline);
  EXPECT_FALSE(archive_save_view(status).total_bytes);
}

TEST_F(ArchiveExport, TimelineFaults) {
  struct Case {
    const char* name;
    std::string body;
    std::string kept;  // what may have been written before the fault showed (pieces may come joined)
  };
  const std::vector<Case> cases = {
      {"last line without line feed", "{\"at\":1}\n{\"at\":2}", "{\"at\":1}\n"},
      {"a line that is no object", "{\"at\":1}\n[2]\n", "{\"at\":1}\n"},
      {"more lines than reported", "{}\n{}\n{}\n", "{}\n"},
      {"fewer lines than reported", "{}\n", "{}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timeline = c.body;
    output = {};
    export_one(ArchiveExportKind::Jsonl, TimelineTarget{id(kTextRecording)});
    EXPECT_EQ(error(), ErrorKind::Server);
    // The output must be a beginning of the kept text, not the reverse. An empty output passes
    // too, as the fault may show before anything is written.
    EXPECT_TRUE(c.kept.starts_with(output.bytes)) << output.bytes;
  }
}

TEST_F(ArchiveExport, TimelineCountsDecideBeforeAnythingIsFetched) {
  struct Case {
    const char* name;
    std::string extra;
    ErrorKind expected;
  };
  // The text is spliced into the recording's JSON, hence the leading comma. Each segment needs at
  // least one row, so 4 segments with 3 rows contradict each other and are a server fault, while
  // absent or zero counts mean there is no timeline.
  const std::vector<Case> cases = {
      {"not reported", "", ErrorKind::NotFound},
      {"rows without segments", R"(,"timeline_rows":3)", ErrorKind::Server},
      {"no segments", R"(,"timeline_segments":0,"timeline_rows":0)", ErrorKind::NotFound},
      {"fewer rows than segments", R"(,"timeline_segments":4,"timeline_rows":3)", ErrorKind::Server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text_recording_extra = c.extra;
    export_one(ArchiveExportKind::Jsonl, TimelineTarget{id(kTextRecording)});
    EXPECT_EQ(error(), c.expected);
  }
  // Counted once after the loop, so it covers all four cases together.
  EXPECT_EQ(count(events(fmt::format("text-recordings/{}/timeline", kTextRecording))), 0u);
}

}  // namespace
}  // namespace quarn::app::archive::testing
