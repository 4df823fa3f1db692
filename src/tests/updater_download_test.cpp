/*
 * Drives the updater's download code against a local HTTPS server whose answers the tests script.
 * A test first sets the routes, then runs the client code in a coroutine until it ends, and then
 * looks at the result, the recorded requests and the files in a temporary folder. The steps build
 * on each other: a single request with its size limit, the description that becomes an offer, and
 * the installation, which reads the description again before it loads, verifies and saves the
 * package. The redirect rule is also tested without a server.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/updater/update_download.hpp"
#include "quarn/app/updater/updater.hpp"
#include "quarn/core/json/json.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "quarn/test_support/test_ca.hpp"
#include "updater_fixtures.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;
using test_support::StandInServerOptions;
using test_support::TestCa;
using testing::next_version;
using testing::release_comment;
using testing::shared_signer;

using testing::kPlatform;
const std::string kPackage = "#!/bin/sh\nexit 0\n";

// Adds the quotes and escapes, so a signature with line feeds can stand in the feed as one JSON
// string.
std::string json_string(std::string_view text) { return core::json::write_text(std::string(text)); }

std::string feed_json(std::string_view version, std::string_view url, std::string_view signature,
                      std::string_view platform = kPlatform) {
  // Doubled braces are literal ones in fmt; the platform is the key of the inner object. For
  // version 1.6 and platform x the result begins
  // {"version":"1.6","notes":"Neu","platforms":{"x":{"url": and goes on with the address and the
  // signature.
  return fmt::format(R"({{"version":{},"notes":"Neu","platforms":{{{}:{{"url":{},"signature":{}}}}}}})",
                     json_string(version), json_string(platform), json_string(url), json_string(signature));
}

// Holds the TLS server, the temporary folder and the routes, and wraps each layer of the download
// code in a plain call that returns its result. The routes are built from the server, so server
// has to be declared before them.
class UpdateDownload : public ::testing::Test {
 protected:
  StandInServer server{StandInServerOptions{.tls = true}};
  testing::ScopedTempDir temp;
  testing::ScriptedRoutes routes{server};

  // The base address ends in a slash and a path begins with one, so the first character of the
  // path is dropped. An empty path would make substr throw.
  std::string url(std::string_view path) const { return server.base_url() + std::string(path.substr(1)); }

  // Uses the key of the signer that signs in publish(), and the certificate of the test authority,
  // without which the client would not trust the server.
  UpdateConfig config() const {
    return make_update_config(url("/quarn/latest.json"), shared_signer().public_key_text(),
                              TestCa::shared().certificate_pem())
        .value();
  }

  // Serves the description and the signed package.
  void publish(std::string version, std::string package = kPackage) {
    // The signature binds the package to a version and platform through the comment, so both must
    // agree with the feed. The feed carries the signature text in base64;
    // InstallAcceptsTheSignatureAsPlainText covers the other form.
    const std::string signature = shared_signer().sign(package, release_comment(version, kPlatform));
    const std::string feed = feed_json(version, url("/downloads/setup"), testing::base64_of(signature));
    routes.serve("/quarn/latest.json", ScriptedResponse::json(200, feed));
    routes.serve("/downloads/setup", ScriptedResponse::text(200, package, "application/octet-stream"));
  }

  std::expected<std::optional<UpdateOffer>, UpdateFailure> fetch(std::string_view path = "/quarn/latest.json") {
    // Launch is a value that no case expects from a fetch, so a coroutine that ends early, for
    // example because no client could be built, shows up as a wrong failure and not as a pass.
    std::expected<std::optional<UpdateOffer>, UpdateFailure> out = std::unexpected(UpdateFailure::Launch);
    const std::string address = url(path);
    testing::run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto client = build_update_client(ex, kUpdateCheckTimeout, TestCa::shared().certificate_pem());
      if (!client) co_return;
      auto result = co_await fetch_update_offer(*client, accept_update_address(address).value(), kPlatform);
      out = std::move(result);
    });
    return out;
  }

  // Reads one body with a limit chosen by the test, so the limit rules can be tried with 10 bytes
  // instead of whole packages.
  std::expected<std::string, UpdateFailure> body_of(ScriptedResponse response, std::size_t limit) {
    routes.serve("/body", response);
    std::expected<std::string, UpdateFailure> out = std::unexpected(UpdateFailure::Launch);
    testing::run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto client = build_update_client(ex, kUpdateCheckTimeout, TestCa::shared().certificate_pem());
      if (!client) co_return;
      auto sent = co_await update_get(*client, accept_update_address(url("/body")).value());
      if (!sent) {
        out = std::unexpected(sent.error());
        co_return;
      }
      auto body = co_await read_limited_body(*sent, limit);
      out = std::move(body);
    });
    return out;
  }

  // Takes the accepted offer through run_update_install, which gets the configuration instead of a
  // client, so the coroutine does not use its executor.
  std::expected<SavedInstaller, UpdateFailure> install(const UpdateOffer& accepted) {
    std::expected<SavedInstaller, UpdateFailure> out = std::unexpected(UpdateFailure::Launch);
    const UpdateConfig cfg = config();
    testing::run_coroutine([&](asio::any_io_executor) -> asio::awaitable<void> {
      auto result = co_await run_update_install(cfg, std::string(kPlatform), accepted);
      out = std::move(result);
    });
    return out;
  }
};

TEST_F(UpdateDownload, CheckAsksWithoutCacheAndOffersTheNewerVersion) {
  publish(next_version());
  const UpdateConfig cfg = config();
  std::optional<UpdateOffer> offer;
  testing::run_coroutine([&](asio::any_io_executor) -> asio::awaitable<void> {
    auto result = co_await run_update_check(cfg, std::string(kPlatform));
    offer = std::move(result);
  });
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, next_version());
  EXPECT_EQ(offer->notes, "Neu");
  EXPECT_EQ(offer->url, url("/downloads/setup"));
  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests().front();
  EXPECT_EQ(request.target, "/quarn/latest.json");
  EXPECT_EQ(request.header("cache-control"), "no-cache");
  EXPECT_EQ(request.header("user-agent"), fmt::format("Vestralink-Quarn/{}", app_version()));
}

TEST_F(UpdateDownload, FailedCheckGivesNoOffer) {
  routes.serve("/quarn/latest.json", ScriptedResponse::json(200, "{"));
  const UpdateConfig cfg = config();
  // Starts with a value, so the empty result below must come from the check itself.
  std::optional<UpdateOffer> offer{UpdateOffer{}};
  testing::run_coroutine([&](asio::any_io_executor) -> asio::awaitable<void> {
    auto result = co_await run_update_check(cfg, std::string(kPlatform));
    offer = std::move(result);
  });
  EXPECT_FALSE(offer);
}

TEST_F(UpdateDownload, FailuresAreLoggedByName) {
  testing::TempFolder logs;
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  DiagnosticLogger logger(DiagnosticLogger::Options{.logs_folder = logs.path(), .run_id = "0a1b2c3d", .stderr_fd = null_fd});
  // The logger is installed by address, so it must stay alive until install_logger(nullptr) takes
  // it out again below.
  detail::install_logger(&logger);

  // A version of two parts is no version, so the check ends with Feed, the name the log line has
  // to contain.
  routes.serve("/quarn/latest.json", ScriptedResponse::json(200, feed_json("1.6", "https://u.example/s", "s")));
  const UpdateConfig cfg = config();
  testing::run_coroutine([&](asio::any_io_executor) -> asio::awaitable<void> {
    auto result = co_await run_update_check(cfg, std::string(kPlatform));
    EXPECT_FALSE(result);
  });
  // No address and no key are needed, as nothing is loaded: the test sets the phase and puts the
  // result of an installation into the channel by hand, where poll_updater picks it up and logs
  // it.
  UpdaterState state = new_updater({}, UpdaterOptions{.description_address = "", .public_key = ""});
  state.phase = UpdateDownloading{UpdateOffer{"1.5.5", "", "https://u.example/s", ""}};
  state.results->send(UpdateInstalled{UpdateOffer{"1.5.5", "", "https://u.example/s", ""},
                                      std::unexpected(UpdateFailure::Withdrawn)});
  poll_updater(state);

  // Comes before the close, so that no later message goes to a closed descriptor.
  detail::install_logger(nullptr);
  ::close(null_fd);
  const std::string file = testkit::read_file(logs.path() / "quarn.log");
  // A failed check is logged as INFO and a failed installation as WARN; both name the
  // UpdateFailure. The search is for raw JSON text, so the order of the fields counts too.
  EXPECT_NE(file.find(R"("level":"INFO","message":"Updateprüfung ohne Ergebnis: Feed","run":"0a1b2c3d","target":"vestralink_quarn::updater")"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find(R"("level":"WARN","message":"Update 1.5.5 nicht geladen: Withdrawn")"), std::string::npos) << file;
}

TEST_F(UpdateDownload, DescriptionOutcomes) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::expected<bool, UpdateFailure> offered;
  };
  const std::string newer = feed_json(next_version(), "https://updates.example/s", "sig");
  ScriptedResponse chunked = ScriptedResponse::json(200, newer);
  chunked.chunked = true;
  // Seven bytes per chunk split the JSON in the middle of its words, so the client must join the
  // chunks before it parses.
  chunked.chunk_size = 7;
  ScriptedResponse close_delimited = ScriptedResponse::json(200, newer);
  close_delimited.omit_content_length = true;
  // Feed stands for a readable answer with bad contents, Unreachable for the statuses 404, 500 and
  // 599, even though these answers carry a valid feed. Status 203 is read like a 200. The same
  // version or a missing platform is a success without an offer.
  const std::vector<Case> cases = {
      {"newer", ScriptedResponse::json(200, newer), true},
      {"chunked", chunked, true},
      {"close-delimited", close_delimited, true},
      {"same version", ScriptedResponse::json(200, feed_json(app_version(), "https://u.example/s", "s")), false},
      {"no platform entry", ScriptedResponse::json(200, feed_json(next_version(), "https://u.example/s", "s", "x")),
       false},
      {"not JSON", ScriptedResponse::json(200, "<html>"), std::unexpected(UpdateFailure::Feed)},
      {"not a version", ScriptedResponse::json(200, feed_json("1.6", "https://u.example/s", "s")),
       std::unexpected(UpdateFailure::Feed)},
      {"http installer", ScriptedResponse::json(200, feed_json(next_version(), "http://u.example/s", "s")),
       std::unexpected(UpdateFailure::Feed)},
      {"404", ScriptedResponse::text(404, newer), std::unexpected(UpdateFailure::Unreachable)},
      {"500", ScriptedResponse::text(500, newer), std::unexpected(UpdateFailure::Unreachable)},
      {"599", ScriptedResponse::text(599, newer), std::unexpected(UpdateFailure::Unreachable)},
      {"other status is read", ScriptedResponse::json(203, newer), true},
  };
  for (const auto& c : cases) {
    routes.serve("/quarn/latest.json", c.response);
    const auto result = fetch();
    if (!c.offered) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.offered.error()) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << update_failure_name(result.error());
      EXPECT_EQ(result->has_value(), *c.offered) << c.name;
    }
  }
}

TEST_F(UpdateDownload, UnreachableServer) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor closes at the end of the block, so
    // the number is known but nobody listens there and the connection is refused.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  std::expected<std::optional<UpdateOffer>, UpdateFailure> out = std::unexpected(UpdateFailure::Launch);
  testing::run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto client = build_update_client(ex, kUpdateCheckTimeout, TestCa::shared().certificate_pem());
    auto address = accept_update_address(fmt::format("https://127.0.0.1:{}/quarn/latest.json", port)).value();
    auto result = co_await fetch_update_offer(*client, address, kPlatform);
    out = std::move(result);
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), UpdateFailure::Unreachable);

  // A server whose certificate is not trusted is unreachable too.
  std::expected<std::optional<UpdateOffer>, UpdateFailure> untrusted = std::unexpected(UpdateFailure::Launch);
  testing::run_coroutine([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    // The server is up this time, but its certificate comes from another authority, so the TLS
    // handshake fails and no request is recorded, as the count of 0 shows.
    auto client = build_update_client(ex, kUpdateCheckTimeout, TestCa::unrelated().certificate_pem());
    auto result = co_await fetch_update_offer(*client, accept_update_address(url("/quarn/latest.json")).value(),
                                              kPlatform);
    untrusted = std::move(result);
  });
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), UpdateFailure::Unreachable);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(UpdateRedirectRule, HttpsOnlyAndFewerThanFiveVisited) {
  const auto at = [](const char* text) { return core::Url::parse(text).value(); };
  // The list starts with the first address, so it holds one more entry than redirects followed.
  // With 1 to 4 entries another https address may follow; with 5, after four redirects, the rule
  // stops.
  std::vector<core::Url> visited{at("https://a.example/")};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(update_redirect_rule(at("https://b.example/"), visited), RedirectDecision::Follow) << i;
    EXPECT_EQ(update_redirect_rule(at("http://b.example/"), visited), RedirectDecision::Stop) << i;
    visited.push_back(at("https://b.example/"));
  }
  EXPECT_EQ(visited.size(), 5u);
  EXPECT_EQ(update_redirect_rule(at("https://b.example/"), visited), RedirectDecision::Stop);
  EXPECT_EQ(update_redirect_rule(at("wss://b.example/"), {at("https://a.example/")}), RedirectDecision::Stop);
}

TEST_F(UpdateDownload, RedirectsAreFollowedAtMostFourTimesAndOnlyToHttps) {
  const std::string newer = feed_json(next_version(), "https://updates.example/s", "sig");
  // /hop/N redirects to /hop/N-1 (relative and absolute Location forms alternate);
  // /hop/0 is the description. The redirect answers themselves carry a description
  // with another version, so the test sees which answer was read.
  const std::string from_redirect = feed_json("99.0.0", "https://updates.example/r", "sig");
  server.route_prefix("GET", "/hop/", [&, newer, from_redirect](const RecordedRequest& request) {
    const int n = std::stoi(std::string(request.path().substr(5)));
    if (n == 0) return ScriptedResponse::json(200, newer);
    // Odd steps answer 302 with a relative address, even ones 301 with an absolute one, so one run
    // of four covers both.
    auto response = ScriptedResponse::json(n % 2 ? 302 : 301, from_redirect);
    response.headers.emplace_back("Location", n % 2 ? fmt::format("/hop/{}", n - 1) : url(fmt::format("/hop/{}", n - 1)));
    return response;
  });

  for (int hops : {1, 4}) {
    const std::size_t before = server.request_count();
    const auto result = fetch(fmt::format("/hop/{}", hops));
    ASSERT_TRUE(result && result->has_value()) << hops;
    EXPECT_EQ((*result)->version, next_version()) << hops;
    // Four hops ask for 4, 3, 2, 1 and 0, which makes five requests.
    EXPECT_EQ(server.request_count() - before, static_cast<std::size_t>(hops + 1)) << hops;
  }
  // A fifth redirect is not followed: its own answer is read as the description.
  const std::size_t before = server.request_count();
  const auto fifth = fetch("/hop/5");
  ASSERT_TRUE(fifth && fifth->has_value());
  EXPECT_EQ((*fifth)->version, "99.0.0");
  // Asked are 5, 4, 3, 2 and 1; the answer of /hop/1 would be the fifth redirect, so its own body
  // with version 99.0.0 is read.
  EXPECT_EQ(server.request_count() - before, 5u);
}

TEST_F(UpdateDownload, RedirectAnswersThatAreNotFollowed) {
  StandInServer plain;  // plain HTTP: must never be asked
  plain.route("GET", "/quarn/latest.json", [](const RecordedRequest&) {
    return ScriptedResponse::json(200, feed_json("99.0.0", "https://u.example/s", "s"));
  });
  struct Case {
    const char* name;
    unsigned status;
    std::optional<std::string> location;
    std::string body;
    std::expected<bool, UpdateFailure> offered;
  };
  // An answer that is not followed is taken as the final one. Its body decides: "moved" is no JSON
  // and gives Feed, while the valid feed in the 307 answer gives an offer. Status 300 is not
  // followed even though its address is a good one.
  const std::vector<Case> cases = {
      {"to plain http", 302, plain.base_url() + "quarn/latest.json", "moved", std::unexpected(UpdateFailure::Feed)},
      {"to plain http, body read", 307, plain.base_url() + "quarn/latest.json",
       feed_json(next_version(), "https://u.example/s", "s"), true},
      {"without Location", 302, std::nullopt, "moved", std::unexpected(UpdateFailure::Feed)},
      {"to another scheme", 308, std::string("ftp://127.0.0.1/x"), "moved", std::unexpected(UpdateFailure::Feed)},
      {"not a redirect status", 300, url("/elsewhere"), "moved", std::unexpected(UpdateFailure::Feed)},
  };
  server.route("GET", "/elsewhere", [](const RecordedRequest&) {
    return ScriptedResponse::json(200, feed_json("99.0.0", "https://u.example/s", "s"));
  });
  for (const auto& c : cases) {
    auto response = ScriptedResponse::json(c.status, c.body);
    if (c.location) response.headers.emplace_back("Location", *c.location);
    routes.serve("/quarn/latest.json", response);
    const auto result = fetch();
    if (!c.offered) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.offered.error()) << c.name;
    } else {
      ASSERT_TRUE(result && result->has_value()) << c.name;
      // The version tells the body of the redirect answer from the 99.0.0 that both possible
      // targets would give.
      EXPECT_EQ((*result)->version, next_version()) << c.name;
    }
  }
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(UpdateDownload, SizeLimits) {
  ScriptedResponse chunked_over = ScriptedResponse::sized(11);
  chunked_over.chunked = true;
  // 11 bytes in chunks of 3 arrive as 3, 3, 3 and 2: no chunk is too large, and the total passes
  // 10 with the last one.
  chunked_over.chunk_size = 3;
  ScriptedResponse close_delimited_over = ScriptedResponse::sized(11);
  close_delimited_over.omit_content_length = true;
  // An announced length above the limit fails before any body byte is read: this
  // answer would never send one.
  ScriptedResponse announced_over;
  announced_over.declared_length = 11;
  announced_over.stall_after_head = true;
  ScriptedResponse announced_package;
  // Tests the real package limit by the announced length alone, without sending that many bytes.
  announced_package.declared_length = kUpdatePackageLimit + 1;
  announced_package.stall_after_head = true;
  ScriptedResponse chunked_exact = ScriptedResponse::sized(10);
  chunked_exact.chunked = true;
  chunked_exact.chunk_size = 4;

  struct Case {
    const char* name;
    ScriptedResponse response;
    std::size_t limit;
    std::expected<std::size_t, UpdateFailure> size;
  };
  // The limit itself is allowed and one byte more is not, whichever way the body is framed. With
  // status 503 and 100 bytes against a limit of 10 both rules apply, and the status decides.
  const std::vector<Case> cases = {
      {"exactly the limit", ScriptedResponse::sized(10), 10, 10},
      {"exactly the limit, chunked", chunked_exact, 10, 10},
      {"one byte more", ScriptedResponse::sized(11), 10, std::unexpected(UpdateFailure::TooLarge)},
      {"one byte more, chunked", chunked_over, 10, std::unexpected(UpdateFailure::TooLarge)},
      {"one byte more, close-delimited", close_delimited_over, 10, std::unexpected(UpdateFailure::TooLarge)},
      {"announced above the limit", announced_over, 10, std::unexpected(UpdateFailure::TooLarge)},
      {"announced above the package limit", announced_package, kUpdatePackageLimit,
       std::unexpected(UpdateFailure::TooLarge)},
      {"description limit", ScriptedResponse::sized(kUpdateDescriptionLimit), kUpdateDescriptionLimit,
       kUpdateDescriptionLimit},
      {"description limit + 1", ScriptedResponse::sized(kUpdateDescriptionLimit + 1), kUpdateDescriptionLimit,
       std::unexpected(UpdateFailure::TooLarge)},
      {"error status wins over size", ScriptedResponse::text(503, std::string(100, 'x')), 10,
       std::unexpected(UpdateFailure::Unreachable)},
  };
  for (const auto& c : cases) {
    const auto body = body_of(c.response, c.limit);
    if (!c.size) {
      ASSERT_FALSE(body) << c.name;
      EXPECT_EQ(body.error(), c.size.error()) << c.name;
    } else {
      ASSERT_TRUE(body) << c.name << ": " << update_failure_name(body.error());
      EXPECT_EQ(body->size(), *c.size) << c.name;
    }
  }
}

TEST_F(UpdateDownload, DescriptionAboveItsLimitIsTooLarge) {
  const std::string feed = feed_json(next_version(), "https://u.example/s", "s");
  // JSON allows white space after the value, so blanks fill the feed up to an exact size without
  // changing it.
  routes.serve("/quarn/latest.json",
               ScriptedResponse::json(200, feed + std::string(kUpdateDescriptionLimit - feed.size(), ' ')));
  ASSERT_TRUE(fetch() && fetch()->has_value());  // exactly 65,536 bytes: read
  routes.serve("/quarn/latest.json",
               ScriptedResponse::json(200, feed + std::string(kUpdateDescriptionLimit + 1 - feed.size(), ' ')));
  ASSERT_FALSE(fetch());
  EXPECT_EQ(fetch().error(), UpdateFailure::TooLarge);
}

TEST_F(UpdateDownload, InstallSavesTheVerifiedPackage) {
  const std::string version = next_version();
  publish(version);
  const auto offer = fetch();
  ASSERT_TRUE(offer && offer->has_value());
  const auto saved = install(**offer);
  ASSERT_TRUE(saved) << update_failure_name(saved.error());
  EXPECT_EQ(testkit::read_file(saved->path), kPackage);
  EXPECT_EQ(saved->path.filename(), fmt::format("Vestralink-Quarn-{}-Setup-x86_64", version));
  const auto folder = saved->path.parent_path();
  EXPECT_TRUE(folder.filename().string().starts_with("vestralink-update-"));
  EXPECT_EQ(folder.filename().string().size(), std::string("vestralink-update-").size() + 6);
  EXPECT_EQ(temp.entries(), std::vector<std::filesystem::path>{folder});
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits. 0700 gives access to the owner alone; on the file it also
  // includes the right to execute, which an installer needs.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(saved->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The description was asked again before the download.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/quarn/latest.json");
  EXPECT_EQ(requests[2].target, "/downloads/setup");
  EXPECT_FALSE(requests[2].header("cache-control").has_value());
}

TEST_F(UpdateDownload, InstallFailures) {
  const std::string version = next_version();
  // Its signature is empty because the installation takes the signature from the description it
  // reads again, not from the accepted offer.
  const UpdateOffer accepted{version, "", url("/downloads/setup"), ""};
  const std::string signature = shared_signer().sign(kPackage, release_comment(version, kPlatform));
  const std::string good_feed = feed_json(version, url("/downloads/setup"), signature);
  struct Case {
    const char* name;
    std::string feed;
    ScriptedResponse package;
    UpdateFailure failure;
  };
  // The first three rows show that the description must still offer exactly the accepted version
  // for this platform; even a newer 99.0.0 counts as withdrawn. One added blank breaks the
  // signature of the package, and a signature over the right bytes fails when its comment names
  // another version.
  const std::vector<Case> cases = {
      {"version withdrawn", feed_json(app_version(), url("/downloads/setup"), signature),
       ScriptedResponse::text(200, kPackage), UpdateFailure::Withdrawn},
      {"other version now", feed_json("99.0.0", url("/downloads/setup"), signature),
       ScriptedResponse::text(200, kPackage), UpdateFailure::Withdrawn},
      {"platform gone", feed_json(version, url("/downloads/setup"), signature, "other"),
       ScriptedResponse::text(200, kPackage), UpdateFailure::Withdrawn},
      {"description broken", "[]", ScriptedResponse::text(200, kPackage), UpdateFailure::Feed},
      {"package missing", good_feed, ScriptedResponse::text(404, "no"), UpdateFailure::Unreachable},
      {"package altered", good_feed, ScriptedResponse::text(200, kPackage + " "), UpdateFailure::Signature},
      {"signature for another version", feed_json(version, url("/downloads/setup"),
                                                  shared_signer().sign(kPackage, release_comment("99.0.0", kPlatform))),
       ScriptedResponse::text(200, kPackage), UpdateFailure::Signature},
  };
  for (const auto& c : cases) {
    routes.serve("/quarn/latest.json", ScriptedResponse::json(200, c.feed));
    routes.serve("/downloads/setup", c.package);
    const auto result = install(accepted);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.failure) << c.name;
    // Nothing was written for a package that was not verified.
    EXPECT_TRUE(temp.entries().empty()) << c.name;
  }
}

TEST_F(UpdateDownload, InstallAcceptsTheSignatureAsPlainText) {
  const std::string version = next_version();
  const std::string signature = shared_signer().sign(kPackage, release_comment(version, kPlatform));
  // The description carries the signature file's text itself (with its line feeds).
  const std::string feed = feed_json(version, url("/downloads/setup"), signature);
  // Makes sure that the signature text really has line feeds, written as \n in JSON; without them
  // the test would not cover the form it is meant for.
  ASSERT_NE(feed.find("\\n"), std::string::npos);
  routes.serve("/quarn/latest.json", ScriptedResponse::json(200, feed));
  routes.serve("/downloads/setup", ScriptedResponse::text(200, kPackage));
  const auto saved = install(UpdateOffer{version, "", url("/downloads/setup"), ""});
  ASSERT_TRUE(saved) << update_failure_name(saved.error());
  // Gets the path of the file but removes the folder around it, as the empty temporary folder
  // shows.
  remove_installer_folder(saved->path);
  EXPECT_TRUE(temp.entries().empty());
}

}  // namespace
}  // namespace quarn::app
