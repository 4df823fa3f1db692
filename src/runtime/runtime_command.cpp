/*
 * Defines the special members of the command variant and answers questions about a command by its
 * held alternative: its name and how its run is logged.
 */
#include "quarn/app/runtime/runtime_command.hpp"

namespace quarn::app {

RuntimeCommand::RuntimeCommand() = default;
RuntimeCommand::RuntimeCommand(const RuntimeCommand&) = default;
RuntimeCommand::RuntimeCommand(RuntimeCommand&&) noexcept = default;
RuntimeCommand& RuntimeCommand::operator=(const RuntimeCommand&) = default;
RuntimeCommand& RuntimeCommand::operator=(RuntimeCommand&&) noexcept = default;
RuntimeCommand::~RuntimeCommand() = default;

// The variant's index picks the name, so the table must keep the order of the alternatives.
std::string_view command_name(const RuntimeCommand& command) { return kRuntimeCommandNames[command.index()]; }

bool is_quiet_command(const RuntimeCommand& command) {
  return std::holds_alternative<command::Select>(command) || std::holds_alternative<command::Gain>(command) ||
         std::holds_alternative<command::Statistics>(command);
}

bool logs_own_outcome(const RuntimeCommand& command) {
  return std::holds_alternative<command::DiagnosticUpload>(command);
}

}  // namespace quarn::app
