/*
 * Pins how presentation jobs and their enumerations are read from JSON text and written back as
 * JSON values, down to exact refusal messages and the member order of the text. The reading cases
 * start from one queued job text, kQueued, and swap a fragment in it, so a changed outcome comes
 * from that fragment. The writing cases also use a job built in memory by ready_job. Both
 * directions meet where a written value is read again and compared with the job it came from.
 */
#include "quarn/protocol/presentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"

using namespace quarn::protocol;
using quarn::core::Timestamp;
using quarn::core::Uuid;
namespace json = quarn::core::json;

namespace {

// Only the first occurrence is replaced. `from` must occur in the text: otherwise find gives npos
// and std::string::replace throws std::out_of_range, so a stale fragment stops the test instead of
// leaving the text unchanged.
std::string with(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Leaves out `error`, `gap_samples` and `part_count`, so tests can add them. The raw string holds
// line breaks between some members, and a fragment to be swapped has to match byte for byte.
constexpr const char* kQueued = R"({"id":"5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9","kind":"output",
    "track_id":"6f1c2a4e-0b7d-4c39-9a51-3e8f0d2b7c61","state":"queued","first_sample":0,"end_sample":480000,
    "channels":2,"processed_samples":0,"expires_at":"2025-03-10T17:00:00Z"})";

// Uses values at the edges of the members: a negative channel count, half a second in the expiry,
// the largest u64 as part count, and a gap count of 0, which is present and must not be written
// like an absent one.
PresentationJob ready_job() {
  PresentationJob job;
  job.id = *Uuid::parse("5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9");
  job.kind = RecordingKind::Input;
  job.track_id = *Uuid::parse("6f1c2a4e-0b7d-4c39-9a51-3e8f0d2b7c61");
  job.state = PresentationState::Ready;
  job.first_sample = 48000;
  job.end_sample = 96000;
  job.channels = -1;
  job.processed_samples = 48000;
  job.expires_at = *Timestamp::parse_rfc3339("2025-03-10T17:00:00.5Z");
  job.gap_samples = 0;
  job.part_count = 18446744073709551615u;
  return job;
}

TEST(PresentationJob, ReadsItsMembersAndSkipsOthers) {
  struct Case {
    std::string text;
    const char* refusal;  // nullptr: reads
  };
  // Null and absence both read for the optional members. A gap count of -10 reads while a part
  // count of -1 is refused, since only the latter is unsigned; 32768 is one above the i16 maximum
  // of 32767. Member names are case-sensitive: `Error` is skipped as unknown, so its value
  // `disk_full` goes unchecked, while the same value under `error` is refused.
  const std::vector<Case> cases = {
      {kQueued, nullptr},
      {with(kQueued, R"("channels":2)", R"("channels":2,"error":null,"gap_samples":null,"part_count":null)"), nullptr},
      {with(kQueued, R"("channels":2)", R"("channels":2,"gap_samples":-10,"worker":{"host":["a"]})"), nullptr},
      {with(kQueued, R"("channels":2)", R"("channels":2,"part_count":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {with(kQueued, R"(,"expires_at":"2025-03-10T17:00:00Z")", ""), "missing field `expires_at`"},
      {with(kQueued, R"("channels":2)", R"("channels":32768)"), "invalid value: integer `32768`, expected i16"},
      {with(kQueued, R"("kind":"output")", R"("kind":"both")"), "unknown variant `both`, expected `input` or `output`"},
      {with(kQueued, R"("channels":2)", R"("channels":2,"error":"disk_full")"),
       "unknown variant `disk_full`, expected one of `recording_changed`, `access_changed`, `media_unavailable`, "
       "`media_timeout`"},
      {with(kQueued, R"("channels":2)", R"("channels":2,"Error":"disk_full")"), nullptr},
  };
  for (const auto& c : cases) {
    auto job = read_presentation_job(c.text);
    if (!c.refusal) {
      // The streamed part runs only when the expectation fails, so error() is not called on a job
      // that was read.
      EXPECT_TRUE(job) << c.text << ": " << job.error().to_string();
      continue;
    }
    // ASSERT leaves the test here, so the next line does not ask a successful result for its
    // error.
    ASSERT_FALSE(job) << c.text;
    EXPECT_EQ(job.error().message, c.refusal) << c.text;
  }
  auto job = *read_presentation_job(kQueued);
  EXPECT_EQ(job.kind, RecordingKind::Output);
  EXPECT_EQ(job.state, PresentationState::Queued);
  EXPECT_FALSE(job.gap_samples);
  EXPECT_FALSE(job.part_count);
  EXPECT_FALSE(job.error);
}

TEST(PresentationJob, EnumerationForms) {
  struct Case {
    const char* state;
    const char* refusal;  // nullptr: reads as Ready
  };
  // A variant reads as a bare string or as an object with that one name and a null value. A second
  // member, a value other than null, a number or another letter case is refused.
  const std::vector<Case> states = {
      {R"("ready")", nullptr},
      {R"({"ready":null})", nullptr},
      {R"("Ready")", "unknown variant `Ready`, expected one of `queued`, `processing`, `ready`, `failed`"},
      {R"({"ready":1})", "invalid type: integer `1`, expected unit"},
      {R"({"ready":null,"failed":null})", "expected value"},
      {"3", "expected value"},
  };
  for (const auto& c : states) {
    auto state = read_presentation_state(c.state);
    // The swapped fragment includes the quotes around `queued`, so an object or a number can take
    // the place of the whole value.
    auto job = read_presentation_job(with(kQueued, R"("queued")", c.state));
    if (!c.refusal) {
      ASSERT_TRUE(state) << c.state << ": " << state.error().to_string();
      EXPECT_EQ(*state, PresentationState::Ready);
      ASSERT_TRUE(job) << c.state;
      EXPECT_EQ(job->state, PresentationState::Ready);
      continue;
    }
    ASSERT_FALSE(state) << c.state;
    EXPECT_EQ(state.error().message, c.refusal) << c.state;
    EXPECT_FALSE(job) << c.state;
  }

  EXPECT_EQ(read_presentation_error(R"("media_timeout")"), PresentationError::MediaTimeout);
  EXPECT_EQ(read_recording_kind(R"({"input":null})"), RecordingKind::Input);
  // The replacement closes the state and brings a further member along, giving
  // `"state":"failed","error":"media_timeout"` in the job.
  auto failed = read_presentation_job(with(kQueued, R"("queued")", R"("failed","error":"media_timeout")"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, PresentationError::MediaTimeout);

  EXPECT_EQ(presentation_state_to_value(PresentationState::Processing), json::Value("processing"));
  EXPECT_EQ(presentation_error_to_value(PresentationError::RecordingChanged), json::Value("recording_changed"));
}

TEST(PresentationJob, ValueHoldsAllTwelveMembers) {
  const PresentationJob queued = *read_presentation_job(kQueued);
  // Members come out sorted by name, not in the order of kQueued, and the three absent ones are
  // written as null.
  EXPECT_EQ(json::to_text(presentation_job_to_value(queued)),
            R"({"channels":2,"end_sample":480000,"error":null,"expires_at":"2025-03-10T17:00:00Z",)"
            R"("first_sample":0,"gap_samples":null,"id":"5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9","kind":"output",)"
            R"("part_count":null,"processed_samples":0,"state":"queued",)"
            R"("track_id":"6f1c2a4e-0b7d-4c39-9a51-3e8f0d2b7c61"})");

  const PresentationJob ready = ready_job();
  const json::Value v = presentation_job_to_value(ready);
  EXPECT_EQ(json::to_text(v),
            R"({"channels":-1,"end_sample":96000,"error":null,"expires_at":"2025-03-10T17:00:00.500Z",)"
            R"("first_sample":48000,"gap_samples":0,"id":"5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9","kind":"input",)"
            R"("part_count":18446744073709551615,"processed_samples":48000,"state":"ready",)"
            R"("track_id":"6f1c2a4e-0b7d-4c39-9a51-3e8f0d2b7c61"})");
  EXPECT_EQ(*json::read_value<PresentationJob>(v), ready);

  PresentationJob failed = ready;
  // Starting from the ready job, the optionals are swapped round: the counts are emptied and the
  // error is set, so the round trip below covers the opposite choice for each of them.
  failed.state = PresentationState::Failed;
  failed.gap_samples.reset();
  failed.part_count.reset();
  failed.error = PresentationError::AccessChanged;
  const json::Value fv = presentation_job_to_value(failed);
  EXPECT_EQ(fv.find("error")->as_string(), "access_changed");
  EXPECT_TRUE(fv.find("part_count")->is_null());
  EXPECT_EQ(*json::read_value<PresentationJob>(fv), failed);
}

}  // namespace
