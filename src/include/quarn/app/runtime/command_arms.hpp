#pragma once

// One arm per command. The frame (command_handler.hpp) has run its guards before an arm
// is called; an arm takes over what it needs of the payload.

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/command_handler.hpp"

namespace quarn::app {

#define QUARN_COMMAND_ARM(Type) boost::asio::awaitable<StepResult> run_arm(RuntimeState& state, command::Type& command)
QUARN_COMMAND_ARM(Login);
QUARN_COMMAND_ARM(Restore);
QUARN_COMMAND_ARM(Select);
QUARN_COMMAND_ARM(Preview);
QUARN_COMMAND_ARM(RefreshDevices);
QUARN_COMMAND_ARM(StopPreview);
QUARN_COMMAND_ARM(Gain);
QUARN_COMMAND_ARM(ForgetInput);
QUARN_COMMAND_ARM(Start);
QUARN_COMMAND_ARM(StartWithInputs);
QUARN_COMMAND_ARM(StartAfterConnection);
QUARN_COMMAND_ARM(Stop);
QUARN_COMMAND_ARM(Monitor);
QUARN_COMMAND_ARM(Route);
QUARN_COMMAND_ARM(ParticipantLink);
QUARN_COMMAND_ARM(Logout);
QUARN_COMMAND_ARM(Shutdown);
QUARN_COMMAND_ARM(Pipeline);
QUARN_COMMAND_ARM(Admin);
QUARN_COMMAND_ARM(LiveTranslation);
QUARN_COMMAND_ARM(Audience);
QUARN_COMMAND_ARM(Encoder);
QUARN_COMMAND_ARM(Duplicate);
QUARN_COMMAND_ARM(Glossary);
QUARN_COMMAND_ARM(Team);
QUARN_COMMAND_ARM(Password);
QUARN_COMMAND_ARM(Archive);
QUARN_COMMAND_ARM(Statistics);
QUARN_COMMAND_ARM(Connection);
QUARN_COMMAND_ARM(DiagnosticUpload);
#undef QUARN_COMMAND_ARM

}  // namespace quarn::app
