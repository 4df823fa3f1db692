// A stand-in Vestralink server as a program of its own, for flows that drive the real
// binary: it answers a sign-in for any user name and password, the account, the
// capabilities and a list of two event spaces, logs every request's method and path
// (never a body: the sign-in carries the password) and ends on SIGTERM or SIGINT.
//
//   quarn_stand_in REQUEST_LOG PORT_FILE
//
// The port is written to PORT_FILE (through a rename, so a reader never sees half of
// it) once the server listens on 127.0.0.1.

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "quarn/core/time.hpp"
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

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string config_json() {
  return std::string(R"({"sources":[{"id":")") + kSource +
         R"(","label":"Bühne","language":"de","input_channels":[0],"gains":[1.0],"output_format":"mono"}],)"
         R"("channels":[{"id":"a3bb189e-8bf9-4888-9912-ace4e6543002","label":"Deutsch","language":"de",)"
         R"("route":{"kind":"direct","source_id":")" +
         kSource + R"("}}],"listener_archive":false,"listener_downloads":false})";
}

std::string space_json(const char* id, const char* title) {
  return std::string(R"({"id":")") + id + R"(","organization_id":")" + kOrg + R"(","title":")" + title +
         R"(","status":"active","revision":3,"config":)" + config_json() +
         R"(,"access_mode":"public","next_scheduled_at":null,"current_broadcast_id":null})";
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

void serve(StandInServer& server, std::string method, const std::string& path, unsigned status, std::string body) {
  server.route(std::move(method), "/api/v1/" + path,
               [status, body](const RecordedRequest&) { return ScriptedResponse::json(status, body); });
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
  serve(server, "GET", "event-spaces", 200,
        "[" + space_json(kSpaceA, "Sonntagsmesse") + "," + space_json(kSpaceB, "Jahreskonferenz") + "]");
  serve(server, "GET", std::string("event-spaces/") + kSpaceA, 200, space_json(kSpaceA, "Sonntagsmesse"));
  serve(server, "GET", std::string("event-spaces/") + kSpaceB, 200, space_json(kSpaceB, "Jahreskonferenz"));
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s REQUEST_LOG PORT_FILE\n", argv[0]);
    return 2;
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
