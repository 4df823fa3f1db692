/*
 * Describes HTTP calls as compile-time constants and turns a chosen one into a request. An
 * operation picks a constant, makes the capability check its gate names, and has the "{}" marks
 * replaced by endpoint_request when they are all ids, or by fill_path when some are other text.
 * Both give none when the number of values does not match the marks, so the result must be tested
 * before use. The constants state rules but do not apply them: ApiRequest has no field for the
 * limit, gate or bearer, so each operation must honour those itself.
 */
#pragma once

// Every endpoint of the server's HTTP interface that the application uses, with its
// method, path under "api/v1/" ("{}" marks a segment filled in order), per-request
// time-out, answer limit, capability gate and how it is authorised. Operations take
// their time-outs and limits from here, so the table is the one place to read them.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "quarn/core/uuid.hpp"
#include "quarn/sender_client/api_client.hpp"
#include "quarn/sender_client/http_transport.hpp"

namespace quarn::sender_client {

// Decides which sending path an operation uses, and with it what happens when the access token has
// expired. Moving an endpoint from Session to Direct gives up both the refresh and the resend.
enum class Bearer : std::uint8_t {
  Session,  // sent by send_authorized: refreshed token, one resend of an expired GET
  Direct,   // a token the operation supplies; sent once, never resent after a 401
  None,     // no authorization header
};

// A gate is only a label here. The operation has to call the matching check from the capability
// gates before it sends. None means that no check is made first, not that every server offers the
// call: a missing AI catalogue, for example, shows up as a 404.
enum class Gate : std::uint8_t {
  None,
  Glossary,
  EventSpaces,
  EventInformation,  // when the configuration carries event information
  LiveTranslation,
  DiagnosticLogs,
  // Stands for the capability member named by kConnectionTestCapability,
  // "connection_test_version".
  ConnectionTest,
};

// Zero is a marker, not a byte count. Given to read_body_limited as it stands, it would make any
// non-empty answer Server, so callers must test for it first. Answers read through
// read_json_response still end at kRecordAnswerLimit or, for a vector, kListAnswerLimit.
inline constexpr std::size_t kWholeBody = 0;  // read without a limit

// The constants below fill this aggregate by position, so reordering or inserting a field means
// changing every one of them.
struct Endpoint {
  HttpMethod method;
  // Has no leading slash, because join_api_url puts "api/v1/" directly in front. The view does not
  // own its text and must refer to storage that lives as long as the endpoint, as string literals
  // do.
  std::string_view path;
  // Unset: the HTTP client's own limits (15 s overall, 5 s to connect).
  std::optional<std::chrono::milliseconds> timeout;
  std::size_t limit;  // kWholeBody, or the largest body accepted
  Gate gate;
  Bearer bearer;
};

namespace endpoints {

using std::chrono::seconds;
constexpr auto k15 = std::chrono::milliseconds(seconds(15));
constexpr auto k5 = std::chrono::milliseconds(seconds(5));
constexpr auto k25 = std::chrono::milliseconds(seconds(25));
constexpr auto k60 = std::chrono::milliseconds(seconds(60));
constexpr auto k1800 = std::chrono::milliseconds(seconds(1800));
constexpr std::size_t kMiB = 1024 * 1024;

using M = HttpMethod;

// Session and account.
inline constexpr Endpoint kLogin{M::Post, "auth/login", std::nullopt, kWholeBody, Gate::None, Bearer::None};
// Cannot be Session: send_authorized keeps the token fresh through this very call and would end up
// waiting on itself.
inline constexpr Endpoint kRefresh{M::Post, "auth/refresh", std::nullopt, kWholeBody, Gate::None, Bearer::None};
// fetch_current_user is handed the token to use, so the call does not depend on a session already
// being in the slot.
inline constexpr Endpoint kMe{M::Get, "auth/me", std::nullopt, kWholeBody, Gate::None, Bearer::Direct};
inline constexpr Endpoint kLogout{M::Post, "auth/logout", std::nullopt, kWholeBody, Gate::None, Bearer::Direct};
// Needs no signed-in session, since setup_password proves the caller's right with the setup code
// instead.
inline constexpr Endpoint kPasswordSetup{M::Post, "auth/password/setup", std::nullopt, kWholeBody, Gate::None, Bearer::None};
inline constexpr Endpoint kPasswordChange{M::Post, "auth/password/change", std::nullopt, kWholeBody, Gate::None, Bearer::Direct};
// Has no gate because the gates themselves read this document, afresh for each check. A gated
// operation therefore costs two requests, each with its own time-out: with 15 s for both, it can
// take up to 30 s, plus any token refresh.
inline constexpr Endpoint kCapabilities{M::Get, "capabilities", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kTeamAccess{M::Get, "admin/users/access", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kTeamUsers{M::Get, "admin/users", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kCreateUser{M::Post, "admin/users", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kUserStatus{M::Patch, "admin/users/{}", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kReissueSetupCode{M::Post, "admin/users/{}/setup-code", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kPasswordReset{M::Post, "admin/users/{}/password-reset", k15, kWholeBody, Gate::None, Bearer::Session};

// AI catalogue and glossaries.
inline constexpr Endpoint kAiCatalog{M::Get, "ai/catalog", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kAiVoices{M::Get, "ai/voices", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kGlossaries{M::Get, "glossaries", k15, kWholeBody, Gate::Glossary, Bearer::Session};
inline constexpr Endpoint kCreateGlossary{M::Post, "glossaries", k15, kWholeBody, Gate::Glossary, Bearer::Session};
inline constexpr Endpoint kGlossary{M::Get, "glossaries/{}", k15, kWholeBody, Gate::Glossary, Bearer::Session};
inline constexpr Endpoint kSaveGlossary{M::Put, "glossaries/{}", k15, kWholeBody, Gate::Glossary, Bearer::Session};
inline constexpr Endpoint kGlossaryVersion{M::Get, "glossaries/{}/versions/{}", k15, kWholeBody, Gate::Glossary, Bearer::Session};
inline constexpr Endpoint kGlossaryPolicy{M::Get, "glossary-policy", k15, kWholeBody, Gate::Glossary, Bearer::Session};
inline constexpr Endpoint kSetGlossaryPolicy{M::Put, "glossary-policy", k15, kWholeBody, Gate::Glossary, Bearer::Session};

// Event spaces and broadcasts.
inline constexpr Endpoint kEventSpaces{M::Get, "event-spaces", k15, kWholeBody, Gate::None, Bearer::Session};
// When the gate applies, require_event_information_capability can also demand the translation
// preroll version, which this table does not show.
inline constexpr Endpoint kCreateEventSpace{M::Post, "event-spaces", k15, kWholeBody, Gate::EventInformation, Bearer::Session};
inline constexpr Endpoint kEventSpace{M::Get, "event-spaces/{}", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kUpdateEventSpace{M::Patch, "event-spaces/{}", k15, kWholeBody, Gate::EventInformation, Bearer::Session};
inline constexpr Endpoint kEventSpaceState{M::Post, "event-spaces/{}/state", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kEventSpaceAccess{M::Post, "event-spaces/{}/access", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kDuplicateEventSpace{M::Post, "event-spaces/{}/duplicate", k15, kWholeBody, Gate::EventSpaces, Bearer::Session};
inline constexpr Endpoint kParticipantLink{M::Get, "event-spaces/{}/participant-link", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kBroadcasts{M::Get, "event-spaces/{}/broadcasts", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kOpenBroadcast{M::Post, "event-spaces/{}/broadcasts/open", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kBroadcast{M::Get, "event-spaces/{}/broadcasts/{}", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kEndBroadcast{M::Post, "event-spaces/{}/broadcasts/{}/end", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kAddTranslation{M::Post, "event-spaces/{}/broadcasts/{}/translations", k15, kWholeBody, Gate::LiveTranslation, Bearer::Session};
inline constexpr Endpoint kPrepareBroadcast{M::Post, "event-spaces/{}/icecast/broadcasts/prepare", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kEncoderAccess{M::Get, "event-spaces/{}/icecast/encoder-access", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kSetEncoderPassword{M::Put, "event-spaces/{}/icecast/encoder-access", k15, kWholeBody, Gate::None, Bearer::Session};

// Events, ingest and notices.
inline constexpr Endpoint kMonitorEvent{M::Get, "events/{}", k5, kWholeBody, Gate::None, Bearer::Session};
// As a Post it is not resent when the token turns out to have expired; only a Get is.
inline constexpr Endpoint kIngestStart{M::Post, "events/{}/ingest/start", k25, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kIngestEndpoints{M::Get, "events/{}/ingest-endpoints", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kCreateIngestEndpoint{M::Post, "events/{}/ingest-endpoints", k15, kWholeBody, Gate::None, Bearer::Session};
// The event id comes first, then the ingest endpoint id. Both are Uuids, so swapped arguments
// still compile and pass the count check but address something else.
inline constexpr Endpoint kRotateCredentials{M::Post, "events/{}/ingest-endpoints/{}/rotate-credentials", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kStartIngestEndpoint{M::Post, "events/{}/ingest-endpoints/{}/start", k25, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kSetNotice{M::Put, "events/{}/notice", k15, kWholeBody, Gate::EventInformation, Bearer::Session};
inline constexpr Endpoint kWithdrawNotice{M::Delete, "events/{}/notice", k15, kWholeBody, Gate::EventInformation, Bearer::Session};

// Monitor.
inline constexpr Endpoint kMonitorGrant{M::Post, "events/{}/monitor/live", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kMonitorUsage{M::Post, "events/{}/monitor/usage", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kMonitorLatency{M::Get, "events/{}/monitor/latency", k5, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kMonitorListeners{M::Get, "events/{}/monitor/listeners", k5, kWholeBody, Gate::None, Bearer::Session};
// Marks in the query count like those in the path, so this one needs two values: the event, then
// the channel.
inline constexpr Endpoint kMonitorTexts{M::Get, "events/{}/monitor/texts?channel_id={}", k5, kWholeBody, Gate::None, Bearer::Session};

// Recordings, archive and exports.
inline constexpr Endpoint kInputRecordings{M::Get, "events/{}/input-recordings", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr Endpoint kOutputRecordings{M::Get, "events/{}/output-recordings", k15, kWholeBody, Gate::None, Bearer::Session};
inline constexpr std::size_t kArchivePackageRecordingsLimit = kMiB;  // the package builder reads the two lists under 1 MiB
// The last mark takes a whole query, including its "?", and not an id, so endpoint_request cannot
// fill this path.
inline constexpr Endpoint kInputSegments{M::Get, "events/{}/input-recordings/{}/segments{}", k15, kMiB, Gate::None, Bearer::Session};
inline constexpr Endpoint kOutputSegments{M::Get, "events/{}/output-recordings/{}/segments{}", k15, kMiB, Gate::None, Bearer::Session};
inline constexpr Endpoint kSegmentAudio{M::Get, "events/{}/{}/audio/{}", k15, 384'044, Gate::None, Bearer::Session};
// Here "?limit=" is already in the pattern, so the last mark is only for what follows the page
// size. It counts even on a first page without a cursor, where an empty text must be passed to
// keep the count at three.
inline constexpr Endpoint kTextRecordings{M::Get, "events/{}/text-recordings?limit={}{}", k15, kMiB, Gate::None, Bearer::Session};
// The last mark fits the result of paging_query: page size 256 after chunk 41 ends the path in
// "chunks?limit=256&after=41".
inline constexpr Endpoint kTextChunks{M::Get, "events/{}/text-recordings/{}/chunks{}", k15, 17 * kMiB, Gate::None, Bearer::Session};
inline constexpr Endpoint kTimeline{M::Get, "events/{}/text-recordings/{}/timeline", k1800, 128 * kMiB, Gate::None, Bearer::Session};
// Bounds the wait for each single piece, so a stalled stream is noticed after 60 s instead of
// after the endpoint's 1800 s.
inline constexpr std::chrono::milliseconds kTimelinePieceTimeout = k60;
inline constexpr Endpoint kArchiveMedia{M::Get, "events/{}/archive-media", k15, kMiB, Gate::None, Bearer::Session};
// Takes four values in order: event, kind, track and sample position. Kind and position are not
// ids, so fill_path has to build it.
inline constexpr Endpoint kRecordingCaptions{M::Get, "events/{}/recording-captions?kind={}&track_id={}&at_sample={}", k15, 2 * kMiB, Gate::None, Bearer::Session};
inline constexpr Endpoint kCreatePresentation{M::Post, "events/{}/presentations", k15, 8192, Gate::None, Bearer::Session};
inline constexpr Endpoint kPresentation{M::Get, "events/{}/presentations/{}", k15, 8192, Gate::None, Bearer::Session};
// Success is judged by status 204 alone and the body is not read, so the limit has no effect here.
inline constexpr Endpoint kDeletePresentation{M::Delete, "events/{}/presentations/{}", k15, kWholeBody, Gate::None, Bearer::Session};
// The limit is 1 GiB, or 1,073,741,824 bytes. A file of that size needs about 4.8 Mbit/s to arrive
// within 1800 s.
inline constexpr Endpoint kPresentationMp3{M::Get, "events/{}/presentations/{}/recording.mp3", k1800, 1024 * kMiB, Gate::None, Bearer::Session};
inline constexpr std::chrono::milliseconds kPresentationMp3PieceTimeout = k15;
// The lower bound for the declared length; an answer announcing fewer bytes is refused.
inline constexpr std::size_t kPresentationMp3MinimumLength = 4;

// Statistics, diagnostics and connection test.
inline constexpr Endpoint kStatistics{M::Get, "admin/statistics?{}", std::nullopt, 64 * kMiB, Gate::None, Bearer::Direct};
inline constexpr Endpoint kDiagnosticLogs{M::Post, "diagnostic-logs", k60, kWholeBody, Gate::DiagnosticLogs, Bearer::Session};
// The limit is for one web socket message, not for the whole exchange: at the highest rate of
// 32,000,000 bit/s a phase may carry 8,000,000 bytes. Time-out and limit repeat
// kConnectionTestExchangeLimit and kConnectionTestMessageLimit, and nothing ties them together, so
// change both places.
inline constexpr Endpoint kConnectionTest{M::Get, "ingest/connection-test", std::chrono::milliseconds(seconds(14)), 16'384, Gate::ConnectionTest, Bearer::Direct};
// Equal to kConnectionTestOverallLimit and to be kept so. It covers the capability check and the
// token as well as the 14 s exchange.
inline constexpr std::chrono::milliseconds kConnectionTestWhole = std::chrono::milliseconds(seconds(40));

// Filled by hand: a new endpoint is missing from any walk over this array until its address is
// added, and the compiler does not notice. The array size follows from the list.
inline constexpr std::array kAll = {
    &kLogin, &kRefresh, &kMe, &kLogout, &kPasswordSetup, &kPasswordChange, &kCapabilities, &kTeamAccess,
    &kTeamUsers, &kCreateUser, &kUserStatus, &kReissueSetupCode, &kPasswordReset, &kAiCatalog, &kAiVoices,
    &kGlossaries, &kCreateGlossary, &kGlossary, &kSaveGlossary, &kGlossaryVersion, &kGlossaryPolicy,
    &kSetGlossaryPolicy, &kEventSpaces, &kCreateEventSpace, &kEventSpace, &kUpdateEventSpace, &kEventSpaceState,
    &kEventSpaceAccess, &kDuplicateEventSpace, &kParticipantLink, &kBroadcasts, &kOpenBroadcast, &kBroadcast,
    &kEndBroadcast, &kAddTranslation, &kPrepareBroadcast, &kEncoderAccess, &kSetEncoderPassword, &kMonitorEvent,
    &kIngestStart, &kIngestEndpoints, &kCreateIngestEndpoint, &kRotateCredentials, &kStartIngestEndpoint,
    &kSetNotice, &kWithdrawNotice, &kMonitorGrant, &kMonitorUsage, &kMonitorLatency, &kMonitorListeners,
    &kMonitorTexts, &kInputRecordings, &kOutputRecordings, &kInputSegments, &kOutputSegments, &kSegmentAudio,
    &kTextRecordings, &kTextChunks, &kTimeline, &kArchiveMedia, &kRecordingCaptions, &kCreatePresentation,
    &kPresentation, &kDeletePresentation, &kPresentationMp3, &kStatistics, &kDiagnosticLogs, &kConnectionTest,
};

}  // namespace endpoints

// The path with its "{}" segments filled in order; none when the count differs.
std::optional<std::string> fill_path(std::string_view pattern, std::initializer_list<std::string_view> segments);

// The endpoint's request: its method and time-out, and its path with the "{}" segments
// filled by the ids in order; none when the count differs.
std::optional<ApiRequest> endpoint_request(const Endpoint& endpoint, std::initializer_list<core::Uuid> ids);

}  // namespace quarn::sender_client
