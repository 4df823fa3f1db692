#pragma once

// Shared pieces of the updater tests: real minisign keys and signatures made with the
// minisign tool at test time (no key material in the repository), and a runner for
// coroutines on a fresh executor.

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <sodium.h>

#include "quarn/app/profiles/app_version.hpp"
#include "quarn/app/updater/update_description.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "file_text.hpp"
#include "run_process.hpp"

namespace quarn::app::testing {

// The platform the installers of these tests are for.
inline constexpr std::string_view kPlatform = "linux-x86_64";

inline void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A minisign key pair without password, in a folder of its own.
class MinisignSigner {
 public:
  MinisignSigner() {
    const auto result = run_process({"minisign", "-G", "-W", "-p", (folder_.path() / "key.pub").string(), "-s",
                                     (folder_.path() / "key.sec").string()},
                                    {});
    if (result.exit_code != 0) throw std::runtime_error("minisign -G failed: " + result.stderr_text);
    public_key_text_ = testkit::read_file(folder_.path() / "key.pub");
  }

  // The two-line public key text, as the build setting carries it.
  const std::string& public_key_text() const { return public_key_text_; }
  MinisignPublicKey public_key() const { return read_minisign_public_key_text(public_key_text_).value(); }

  // The signature file's text for `bytes` with the given trusted comment.
  std::string sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const {
    const auto file = folder_.path() / "payload";
    const auto signature = folder_.path() / "payload.minisig";
    write_whole_file(file, bytes);
    std::vector<std::string> argv{"minisign", "-S"};
    if (legacy) argv.push_back("-l");
    argv.insert(argv.end(), {"-s", (folder_.path() / "key.sec").string(), "-m", file.string(), "-x",
                             signature.string(), "-t", trusted_comment});
    const auto result = run_process(argv, {});
    if (result.exit_code != 0) throw std::runtime_error("minisign -S failed: " + result.stderr_text);
    return testkit::read_file(signature);
  }

 private:
  TempFolder folder_;
  std::string public_key_text_;
};

// One key pair per test process (making keys costs a little each time).
inline const MinisignSigner& shared_signer() {
  static const MinisignSigner signer;
  return signer;
}
inline const MinisignSigner& other_signer() {
  static const MinisignSigner signer;
  return signer;
}

// The trusted comment the publishing script writes.
inline std::string release_comment(std::string_view version, std::string_view platform_key) {
  return fmt::format("timestamp:1767225600 file:Vestralink-Quarn-{}-Setup version:{} platform:{}", version, version,
                     platform_key);
}

// Standard base64 of a text (the description may carry the signature so).
inline std::string base64_of(std::string_view text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// A version one patch above the running application's.
inline std::string next_version() {
  auto own = parse_update_version(app_version()).value();
  return fmt::format("{}.{}.{}", own.major, own.minor, own.patch + 1);
}

// Saved installers go to a temporary folder of the test's own.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    // The shared key pairs live outside the folder the test inspects.
    (void)shared_signer();
    (void)other_signer();
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~ScopedTempDir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::vector<std::filesystem::path> entries() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path())) out.push_back(e.path());
    return out;
  }

 private:
  TempFolder folder_;
  std::optional<std::string> old_;
};

// Answers that a test may change between requests: the stand-in server keeps the first
// route given for a path, so each path gets one route that answers with what was last set.
class ScriptedRoutes {
 public:
  explicit ScriptedRoutes(test_support::StandInServer& server) : server_(server) {}
  void serve(const std::string& path, test_support::ScriptedResponse response) {
    std::lock_guard lock(state_->mutex);
    const bool known = state_->responses.contains(path);
    state_->responses[path] = std::move(response);
    if (known) return;
    server_.route("GET", path, [state = state_, path](const test_support::RecordedRequest&) {
      std::lock_guard lock(state->mutex);
      return state->responses.at(path);
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, test_support::ScriptedResponse> responses;
  };
  test_support::StandInServer& server_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs a coroutine on a fresh io_context until it and everything it started ends.
template <class Body>
void run_coroutine(Body&& body) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quarn::app::testing
