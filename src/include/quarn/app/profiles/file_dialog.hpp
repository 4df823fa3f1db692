#pragma once

// The system's file dialogs, behind an interface so that tests answer them with a
// double. The real one runs zenity (started with posix_spawn and an argument vector,
// never through a shell); its calls block until the operator has answered, so callers
// run them off the GUI thread and off the runtime's executor.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/error_kind.hpp"

namespace quarn::app {

struct SaveDialogRequest {
  std::string title;
  std::string file_name;  // suggested name, no folder
  std::string filter_name;
  std::string extension;  // without the dot; the filter's only pattern is "*.{extension}"
};

struct OpenDialogRequest {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // without the dots, in the order offered
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // The chosen path; none when the operator dismissed the dialog; ExportFileUnavailable
  // when no dialog could be shown.
  virtual std::expected<std::optional<std::filesystem::path>, core::ErrorKind> choose_save_path(
      const SaveDialogRequest& request) = 0;
  // The same for choosing an existing file to read. A dialog that only saves (the
  // doubles of the export tests) shows none.
  virtual std::expected<std::optional<std::filesystem::path>, core::ErrorKind> choose_open_path(
      const OpenDialogRequest& request);
};

// zenity's argument vectors (without the program name's path lookup).
std::vector<std::string> zenity_save_arguments(const SaveDialogRequest& request);
std::vector<std::string> zenity_open_arguments(const OpenDialogRequest& request);

// The dialog through the zenity program found on PATH.
std::shared_ptr<FileDialog> make_zenity_file_dialog();

}  // namespace quarn::app
