// A stand-in Vestralink server as a program of its own, for flows that drive the real
// binary: it answers a sign-in for any user name and password, the account, the
// capabilities and a list of two event spaces, logs every request's method and path
// (never a body: the sign-in carries the password) and ends on SIGTERM or SIGINT.
//
//   quarn_stand_in REQUEST_LOG PORT_FILE [ICECAST_PORT SOURCE_PASSWORD_FILE]
//
// The port is written to PORT_FILE (through a rename, so a reader never sees half of
// it) once the server listens on 127.0.0.1. With an icecast server's port and a file
// holding its source password, the first event space can also go on air: its encoder
// access points at that server on 127.0.0.1 (mount /buehne.mp3), and the prepare, the
// ingest start, the broadcast itself and its end are answered as a server would, one
// step after the other (an ingest start before the prepare, or an end before the
// start, is refused). The password is read from a file so that it never shows in a
// process listing.
//
//   quarn_stand_in REQUEST_LOG PORT_FILE ICECAST_PORT SOURCE_PASSWORD_FILE ROOM_URL ROOM_URL
//
// With two room services' addresses (ws://127.0.0.1:PORT/) the first event space has a
// second source "Empore" (mount /empore.mp3) and two translated channels, one from each
// source; while its broadcast runs, a monitor grant for either channel points at its
// own room service, whose publisher and track the grant names.

#include <signal.h>
#include <time.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quarn/core/time.hpp"
#include "quarn/test_support/monitor_routes.hpp"
#include "quarn/test_support/stand_in_server.hpp"

namespace {

using quarn::test_support::RecordedRequest;
using quarn::test_support::ScriptedResponse;
using quarn::test_support::StandInServer;

constexpr const char* kOrg = "11111111-2222-4333-8444-555555555555";
constexpr const char* kUser = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kSpaceA = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
constexpr const char* kSpaceB = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr const char* kSource = "9b2e4f4c-3c1a-4f5e-9d8e-1a2b3c4d5e6f";
constexpr const char* kBroadcast = "c56a4180-65aa-42ec-a945-5fd21dec0538";
constexpr const char* kEndpoint = "e0f4c7a2-8d3b-4c61-a5f9-2b7d1e6c4a90";
// The second source and the two translated channels of the first event space when the
// stand-in is given two room services.
constexpr const char* kSecondSource = "5c9a7e3d-2b1f-4a6c-8e0d-7f3b9a1c5e24";
constexpr const char* kSecondEndpoint = "1d7e3f9b-4a2c-4b8e-9f60-3c5a7e9b1d42";
constexpr const char* kChannelA = "2f6b8d1e-7c3a-4e9f-b5d0-8a1c3e5f7b96";
constexpr const char* kChannelB = "8e4a2c6f-1b9d-4f3e-a7c5-6d0b2e4f8a13";
constexpr const char* kUsageA = "4b8d2f6a-9c1e-4a7b-8d3f-5e7a9c1b3d60";
constexpr const char* kUsageB = "6a0c4e8b-3d5f-4b9a-9e1c-7f9b1d3a5c82";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// One source of the first event space: what it is called and where it sends.
struct SourceEntry {
  const char* id;
  const char* label;
  const char* mount;
  const char* endpoint;
};

// A translated channel and the room service its monitor grant points at.
struct ChannelEntry {
  const char* id;
  const char* label;
  const char* language;
  const char* source_id;
  const char* usage_id;
  std::string room_url;
};

// What the first event space offers: one source with its original channel, or (with
// two room services) two sources with a translated channel each.
struct Layout {
  std::vector<SourceEntry> sources{{kSource, "Bühne", "/buehne.mp3", kEndpoint}};
  std::vector<ChannelEntry> channels;
};

std::string source_json(const SourceEntry& source) {
  return std::string(R"({"id":")") + source.id + R"(","label":")" + source.label +
         R"(","language":"de","input_kind":"network","input_channels":[],"gains":[],"output_format":"mono"})";
}

std::string config_json(const Layout& layout) {
  std::string sources;
  for (const SourceEntry& source : layout.sources) sources += (sources.empty() ? "" : ",") + source_json(source);
  std::string channels;
  for (const ChannelEntry& channel : layout.channels) {
    channels += std::string(channels.empty() ? "" : ",") + R"({"id":")" + channel.id + R"(","label":")" +
                channel.label + R"(","language":")" + channel.language +
                R"(","route":{"kind":"translation","source_id":")" + channel.source_id +
                R"(","voice":"anna","glossary_id":null}})";
  }
  if (layout.channels.empty()) {
    channels = std::string(R"({"id":"a3bb189e-8bf9-4888-9912-ace4e6543002","label":"Deutsch","language":"de",)"
                           R"("route":{"kind":"direct","source_id":")") +
               kSource + R"("}})";
  }
  return R"({"sources":[)" + sources + R"(],"channels":[)" + channels +
         R"(],"listener_archive":false,"listener_downloads":false})";
}

std::string space_json(const Layout& layout, const char* id, const char* title,
                       const char* current_broadcast = nullptr) {
  return std::string(R"({"id":")") + id + R"(","organization_id":")" + kOrg + R"(","title":")" + title +
         R"(","status":"active","revision":3,"config":)" + config_json(layout) +
         R"(,"access_mode":"public","next_scheduled_at":null,"current_broadcast_id":)" +
         (current_broadcast ? quoted(current_broadcast) : std::string("null")) + "}";
}

std::string user_json() {
  return std::string(R"({"id":")") + kUser + R"(","organization_id":")" + kOrg +
         R"(","username":"ana","email":"ana@example.org","display_name":"Ana Beispiel","status":"active"})";
}

std::string tokens_json() {
  const auto now = quarn::core::Timestamp::now();
  return R"({"access_token":"stand-in-access","refresh_token":"stand-in-refresh","access_expires_at":)" +
         quoted(quarn::core::Timestamp{now.seconds + 3600, 0}.to_rfc3339()) + R"(,"refresh_expires_at":)" +
         quoted(quarn::core::Timestamp{now.seconds + 86400, 0}.to_rfc3339()) + "}";
}

// The icecast server the first event space sends to.
struct Encoder {
  unsigned port = 0;
  std::string password;
};

std::string stamp() { return quoted(quarn::core::Timestamp::now().to_rfc3339()); }

// The broadcast of the first event space as the server reports it after each step.
std::string broadcast_json(const Layout& layout, const char* status, std::int64_t revision, const std::string& extra) {
  return std::string(R"({"id":")") + kBroadcast + R"(","organization_id":")" + kOrg +
         R"(","title":"Sonntagsmesse","status":")" + status + R"(","revision":)" + std::to_string(revision) +
         R"(,"config":)" + config_json(layout) + R"(,"ai_mode":"translation","access_mode":"public")" + extra + "}";
}

std::string encoder_access_json(const Layout& layout, const Encoder& encoder) {
  std::string sources;
  for (const SourceEntry& source : layout.sources) {
    sources += std::string(sources.empty() ? "" : ",") + R"({"source_id":")" + source.id + R"(","label":")" +
               source.label + R"(","server_host":"127.0.0.1","server_port":)" + std::to_string(encoder.port) +
               R"(,"tls":false,"mountpoint":")" + source.mount + R"(","username":"source","format":"mp3"})";
  }
  return R"({"password":)" + quoted(encoder.password) + R"(,"listening":true,"sources":[)" + sources + "]}";
}

std::string ingest_inputs_json(const Layout& layout) {
  std::string inputs;
  for (const SourceEntry& source : layout.sources) {
    inputs += std::string(inputs.empty() ? "" : ",") + R"({"source_id":")" + source.id + R"(","endpoint_id":")" +
              source.endpoint + R"(","ready":true})";
  }
  return "[" + inputs + "]";
}

void serve(StandInServer& server, std::string method, const std::string& path, unsigned status, std::string body) {
  server.route(std::move(method), "/api/v1/" + path,
               [status, body](const RecordedRequest&) { return ScriptedResponse::json(status, body); });
}

// Where the first event space's broadcast stands; the routes run on the server's
// thread, so every read and change holds the lock.
struct BroadcastState {
  enum class Phase { None, Prepared, Live, EndRequested };
  explicit BroadcastState(Layout shape) : layout(std::move(shape)) {}
  const Layout layout;
  std::mutex mutex;
  Phase phase = Phase::None;
  std::string started_at;
  std::string end_requested_at;
};

std::string broadcast_now(BroadcastState& state) {
  using Phase = BroadcastState::Phase;
  switch (state.phase) {
    case Phase::Prepared: return broadcast_json(state.layout, "prepared", 1, "");
    case Phase::Live: return broadcast_json(state.layout, "live", 2, R"(,"started_at":)" + state.started_at);
    case Phase::EndRequested:
      // The end is asked for; the server still finalizes the recording.
      return broadcast_json(state.layout, "finalizing", 3,
                            R"(,"started_at":)" + state.started_at + R"(,"end_requested_at":)" + state.end_requested_at);
    case Phase::None: break;
  }
  return {};
}

// The monitor grants of the translated channels, for the broadcast while it runs: the
// grant answers for the channel the body names; the event record is the broadcast's.
void script_monitor(StandInServer& server, const std::shared_ptr<BroadcastState>& state) {
  using Phase = BroadcastState::Phase;
  const std::string event = std::string("/api/v1/events/") + kBroadcast;
  server.route("POST", event + "/monitor/live", [state](const RecordedRequest& request) {
    const std::lock_guard lock(state->mutex);
    if (state->phase != Phase::Live) return ScriptedResponse::json(409, R"({"error":"not_live"})");
    for (const ChannelEntry& channel : state->layout.channels) {
      if (request.body.find(channel.id) == std::string::npos) continue;
      quarn::test_support::GrantFields grant{channel.room_url, "room-token-good", channel.id,
                                             std::string("channel/") + channel.id,
                                             std::string("vestralink-worker-") + kBroadcast, channel.usage_id};
      return ScriptedResponse::json(200, quarn::test_support::grant_json(grant));
    }
    return ScriptedResponse::json(404, R"({"error":"not_found"})");
  });
  server.route("POST", event + "/monitor/usage", [](const RecordedRequest&) { return ScriptedResponse{.status = 204}; });
  server.route("GET", event, [state](const RecordedRequest&) {
    const std::lock_guard lock(state->mutex);
    if (state->phase == Phase::None) return ScriptedResponse::json(404, R"({"error":"not_found"})");
    return ScriptedResponse::json(200, broadcast_now(*state));
  });
}

void script_broadcast(StandInServer& server, const Layout& layout, const Encoder& encoder) {
  using Phase = BroadcastState::Phase;
  auto state = std::make_shared<BroadcastState>(layout);
  const std::string space = std::string("/api/v1/event-spaces/") + kSpaceA;
  // Until the end is asked for, the space names the broadcast as its current one.
  const auto space_now = [state] {
    const std::lock_guard lock(state->mutex);
    const bool current = state->phase == Phase::Prepared || state->phase == Phase::Live;
    return space_json(state->layout, kSpaceA, "Sonntagsmesse", current ? kBroadcast : nullptr);
  };
  server.route("GET", space, [space_now](const RecordedRequest&) { return ScriptedResponse::json(200, space_now()); });
  const std::string other = space_json(Layout{}, kSpaceB, "Jahreskonferenz");
  server.route("GET", "/api/v1/event-spaces", [space_now, other](const RecordedRequest&) {
    return ScriptedResponse::json(200, "[" + space_now() + "," + other + "]");
  });
  const std::string access = encoder_access_json(layout, encoder);
  server.route("GET", space + "/icecast/encoder-access",
               [access](const RecordedRequest&) { return ScriptedResponse::json(200, access); });
  server.route("POST", space + "/icecast/broadcasts/prepare", [state](const RecordedRequest&) {
    const std::lock_guard lock(state->mutex);
    if (state->phase == Phase::None || state->phase == Phase::EndRequested) state->phase = Phase::Prepared;
    return ScriptedResponse::json(200, broadcast_now(*state));
  });
  server.route("POST", std::string("/api/v1/events/") + kBroadcast + "/ingest/start", [state](const RecordedRequest&) {
    const std::lock_guard lock(state->mutex);
    if (state->phase != Phase::Prepared && state->phase != Phase::Live) {
      return ScriptedResponse::json(409, R"({"error":"not_prepared"})");
    }
    if (state->phase == Phase::Prepared) state->started_at = stamp();
    state->phase = Phase::Live;
    return ScriptedResponse::json(200, R"({"event":)" + broadcast_now(*state) + R"(,"inputs":)" +
                                           ingest_inputs_json(state->layout) + "}");
  });
  const std::string broadcast = space + "/broadcasts/" + kBroadcast;
  server.route("GET", broadcast, [state](const RecordedRequest&) {
    const std::lock_guard lock(state->mutex);
    if (state->phase == Phase::None) return ScriptedResponse::json(404, R"({"error":"not_found"})");
    return ScriptedResponse::json(200, broadcast_now(*state));
  });
  server.route("POST", broadcast + "/end", [state](const RecordedRequest&) {
    const std::lock_guard lock(state->mutex);
    if (state->phase != Phase::Live && state->phase != Phase::EndRequested) {
      return ScriptedResponse::json(409, R"({"error":"not_live"})");
    }
    if (state->phase == Phase::Live) state->end_requested_at = stamp();
    state->phase = Phase::EndRequested;
    return ScriptedResponse::json(200, broadcast_now(*state));
  });
  if (!layout.channels.empty()) script_monitor(server, state);
}

std::optional<Encoder> read_encoder(const char* port_text, const char* password_file) {
  Encoder encoder;
  const std::string_view text(port_text);
  if (std::from_chars(text.data(), text.data() + text.size(), encoder.port).ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  std::ifstream in(password_file);
  if (!std::getline(in, encoder.password) || encoder.password.empty() || encoder.port == 0 || encoder.port > 65535) {
    return std::nullopt;
  }
  return encoder;
}

void script(StandInServer& server) {
  server.route("POST", "/api/v1/auth/login", [](const RecordedRequest&) {
    return ScriptedResponse::json(200, R"({"user":)" + user_json() + R"(,"tokens":)" + tokens_json() + "}");
  });
  server.route("POST", "/api/v1/auth/refresh",
               [](const RecordedRequest&) { return ScriptedResponse::json(200, tokens_json()); });
  server.route("POST", "/api/v1/auth/logout", [](const RecordedRequest&) { return ScriptedResponse{.status = 204}; });
  serve(server, "GET", "auth/me", 200, user_json());
  serve(server, "GET", "capabilities", 200, R"({"event_spaces_version":1})");
  const Layout one;
  serve(server, "GET", "event-spaces", 200,
        "[" + space_json(one, kSpaceA, "Sonntagsmesse") + "," + space_json(one, kSpaceB, "Jahreskonferenz") + "]");
  serve(server, "GET", std::string("event-spaces/") + kSpaceA, 200, space_json(one, kSpaceA, "Sonntagsmesse"));
  serve(server, "GET", std::string("event-spaces/") + kSpaceB, 200, space_json(one, kSpaceB, "Jahreskonferenz"));
}

bool write_port(const std::filesystem::path& file, unsigned port) {
  const std::filesystem::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, file, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: %s REQUEST_LOG PORT_FILE [ICECAST_PORT SOURCE_PASSWORD_FILE [ROOM_URL ROOM_URL]]\n",
                 argv[0]);
    return 2;
  }
  Layout layout;
  if (argc == 7) {
    layout.sources.push_back({kSecondSource, "Empore", "/empore.mp3", kSecondEndpoint});
    layout.channels = {{kChannelA, "Ukrainisch", "uk", kSource, kUsageA, argv[5]},
                       {kChannelB, "Englisch", "en", kSecondSource, kUsageB, argv[6]}};
  }
  std::optional<Encoder> encoder;
  if (argc >= 5) {
    encoder = read_encoder(argv[3], argv[4]);
    if (!encoder) {
      std::fprintf(stderr, "cannot read the icecast port %s or the password file %s\n", argv[3], argv[4]);
      return 2;
    }
  }
  // The signals are taken synchronously below; blocked before the server's thread
  // starts, so that thread inherits the mask and never receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::ofstream log(argv[1], std::ios::app);
  if (!log) {
    std::fprintf(stderr, "cannot open the request log %s\n", argv[1]);
    return 1;
  }
  StandInServer server;
  script(server);
  if (encoder) script_broadcast(server, layout, *encoder);
  if (!write_port(argv[2], server.port())) {
    std::fprintf(stderr, "cannot write the port file %s\n", argv[2]);
    return 1;
  }
  std::printf("listening on %s\n", server.base_url().c_str());
  std::fflush(stdout);

  std::size_t logged = 0;
  const timespec tick{0, 100'000'000};
  for (;;) {
    const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
    if (server.request_count() > logged) {
      const auto requests = server.requests();
      for (; logged < requests.size(); ++logged) {
        log << requests[logged].method << ' ' << requests[logged].path() << '\n';
      }
      log.flush();
    }
    if (signal == SIGTERM || signal == SIGINT) break;
  }
  server.stop();
  return 0;
}
