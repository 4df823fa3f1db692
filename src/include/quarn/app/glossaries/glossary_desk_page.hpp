#pragma once

// The glossary workspace's page and its pop-ups. Both are drawn every frame while the
// desk exists; each returns at most one command, which the main window sends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/app/profiles/file_dialog.hpp"
#include "quarn/app/glossaries/glossary_desk.hpp"
#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::app {

struct RuntimeSnapshot;

// How the import pop-up starts its file dialog: the window's dialog and its repaint.
struct GlossaryFileStarter {
  std::shared_ptr<FileDialog> dialog;
  std::function<void()> repaint;
};

// Starts the file-dialog thread when the import's dialog is idle; the receiver is kept
// in the import state. A thread that cannot be started shows as a choice that was not
// completed in the next poll.
void spawn_glossary_file_dialog(GlossaryImportState& import, const GlossaryFileStarter& starter);

std::optional<command::Glossary> glossary_desk_ui(GlossaryDesk& desk, const RuntimeSnapshot& snapshot);

std::optional<command::Glossary> glossary_dialogs_ui(GlossaryDesk& desk, const RuntimeSnapshot& snapshot,
                                                     const GlossaryFileStarter& starter);

// "Version {} · {} · +{} / ~{} / −{}" with the date in UTC.
std::string glossary_version_line(const protocol::VersionInfo& version);

// One button per stored version of the open glossary; a click leaves `version` in the
// slot (replacing what waited there). Enabled only when `allowed`.
void glossary_version_list(const protocol::Glossary& glossary, bool allowed, std::optional<GlossaryAction>& slot);

// The items of a translation route's glossary choice: "Kein Glossar" and the glossaries
// whose source language is the route source's language. True when the choice changed.
bool route_glossary_picker(std::optional<Uuid>& choice, const std::vector<protocol::GlossarySummary>& list,
                           std::optional<std::string_view> source_language);

}  // namespace quarn::app
