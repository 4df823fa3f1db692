#pragma once

// A file's whole content as bytes, for the tests that check what was written.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quarn::app::testkit {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quarn::app::testkit
