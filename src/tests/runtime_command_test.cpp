/*
 * Pins the fixed properties of the command variant: its order, names, quiet subset, the order of
 * the nested actions and the redaction of secrets. A list with one value of each alternative feeds
 * the order and quiet checks, so a new command has to be added there at its variant position. The
 * final test is built only with AddressSanitizer, because it looks into memory that has already
 * been freed.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/app/runtime/runtime_handle.hpp"

namespace quarn::app {
namespace {

// One value of every variant, in the channel's fixed order.
std::vector<RuntimeCommand> one_of_each() {
  // The position in this list must equal the variant index, as the name test compares the two.
  // Many fields are left empty because the tests using the list look only at the type of the
  // command.
  std::vector<RuntimeCommand> all;
  all.emplace_back(command::Login{{}, "anna", core::SecretString("pw"), true});
  all.emplace_back(command::Restore{});
  all.emplace_back(command::Select{Uuid::new_v4(), Uuid::new_v4()});
  all.emplace_back(command::Preview{});
  all.emplace_back(command::RefreshDevices{});
  all.emplace_back(command::StopPreview{});
  all.emplace_back(command::Gain{Uuid::new_v4(), -24});
  all.emplace_back(command::ForgetInput{Uuid::new_v4()});
  all.emplace_back(command::Start{});
  all.emplace_back(command::StartWithInputs{});
  all.emplace_back(command::StartAfterConnection{});
  all.emplace_back(command::Stop{});
  all.emplace_back(command::Monitor{Uuid::new_v4(), -60, true});
  all.emplace_back(command::Route{std::nullopt, Uuid::new_v4(), 6, false});
  all.emplace_back(command::ParticipantLink{});
  all.emplace_back(command::Logout{});
  all.emplace_back(command::Shutdown{});
  all.emplace_back(command::Pipeline{});
  all.emplace_back(command::Admin{{}, admin_action::SetState{Uuid::new_v4(), 3, true}, Uuid::new_v4()});
  all.emplace_back(command::LiveTranslation{});
  all.emplace_back(command::Audience{{}, audience_action::Withdraw{}, {}, {}, Uuid::new_v4()});
  all.emplace_back(command::Encoder{{}, encoder_action::Close{}, {}, 0, Uuid::new_v4()});
  all.emplace_back(command::Duplicate{{}, std::string("Kopie"), {}, 0, Uuid::new_v4()});
  all.emplace_back(command::Glossary{{}, glossary_action::Open{Uuid::new_v4()}, Uuid::new_v4()});
  all.emplace_back(command::Team{{}, team_action::ForgetSetupCode{}, Uuid::new_v4()});
  all.emplace_back(command::Password{"https://a.example/", password_action::Change{}, Uuid::new_v4(), {}});
  all.emplace_back(command::Archive{archive_action::CancelSave{}, {}, {}, Uuid::new_v4()});
  all.emplace_back(command::Statistics{{}, std::nullopt, Uuid::new_v4(), false});
  all.emplace_back(command::Connection{{}, Uuid::new_v4(), false});
  all.emplace_back(command::DiagnosticUpload{std::string("Ton fehlt"), Uuid::new_v4()});
  return all;
}

TEST(RuntimeCommand, EveryVariantHasItsOwnNameInTheFixedOrder) {
  const std::vector<std::string_view> expected = {
      "login",         "restore",   "select",           "preview",   "refresh_devices",   "stop_preview",
      "gain",          "forget_input", "start",         "start_with_inputs", "start_after_connection",
      "stop",          "monitor",   "route",            "participant_link", "logout",     "shutdown",
      "pipeline",      "admin",     "live_translation", "audience",  "encoder",           "duplicate",
      "glossary",      "team",      "password",         "archive",   "statistics",        "connection",
      "diagnostic_upload"};
  const auto all = one_of_each();
  // Both sizes are asserted before the loop, since it indexes expected with positions from all and
  // a shorter table would be read past its end. Adding a command without extending both lists
  // stops here.
  ASSERT_EQ(all.size(), kRuntimeCommandCount);
  ASSERT_EQ(expected.size(), kRuntimeCommandCount);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].index(), i);
    EXPECT_EQ(command_name(all[i]), expected[i]) << "variant " << i;
  }
  // A set drops duplicates, so its size reaches the full count only if no two commands share a
  // name.
  EXPECT_EQ(std::set<std::string_view>(kRuntimeCommandNames.begin(), kRuntimeCommandNames.end()).size(),
            kRuntimeCommandCount);
}

TEST(RuntimeCommand, OnlySelectGainAndStatisticsAreQuiet) {
  for (const auto& command : one_of_each()) {
    const auto name = command_name(command);
    // Comparing two booleans checks both directions: the three named commands must be quiet and
    // all others must not be. A new command therefore counts as not quiet until its name is added
    // here.
    EXPECT_EQ(is_quiet_command(command), name == "select" || name == "gain" || name == "statistics") << name;
  }
}

TEST(RuntimeCommand, InnerActionsKeepTheirOrder) {
  // Indexes start at 0, so SetAccess is the second alternative. Inserting an action ahead of a
  // checked one shifts its index and fails the test; appending one after it goes unnoticed.
  EXPECT_EQ(AdminAction(admin_action::SetAccess{}).index(), 1u);
  EXPECT_EQ(EncoderAction(encoder_action::StartNetworkInput{}).index(), 2u);
  EXPECT_EQ(AudienceAction(audience_action::Publish{}).index(), 1u);
  EXPECT_EQ(GlossaryAction(glossary_action::RestoreVersion{}).index(), 5u);
  EXPECT_EQ(TeamAction(team_action::MemberAction{}).index(), 2u);
  EXPECT_EQ(PasswordAction(password_action::Change{}).index(), 1u);
  EXPECT_EQ(ArchiveAction(archive_action::ControlPlayback{player_command::Seek{480}}).index(), 7u);
  EXPECT_EQ(static_cast<int>(MemberActionKind::ResetPassword), 3);
}

TEST(RuntimeCommand, SecretFieldsFormatAsRedacted) {
  command::Login login{{}, "anna", core::SecretString("geheim-123"), false};
  admin_action::SetAccess access{Uuid::new_v4(), 1, core::SecretString("zugang-456")};
  password_action::Setup setup{{}, core::SecretString("code-789"), core::SecretString("neu-000")};
  encoder_action::StartNetworkInput input{Uuid::new_v4(), std::nullopt, core::SecretString("srt-111")};
  // The access code and the SRT text are optional fields, hence the dereference. Each secret has
  // different content, yet all five must print the same placeholder.
  const std::string text = fmt::format("{} {} {} {} {}", login.password, *access.access_code, setup.setup_code,
                                       setup.new_password, *input.srt_text);
  EXPECT_EQ(text, "[entfernt] [entfernt] [entfernt] [entfernt] [entfernt]");
  const RuntimeCommand command = std::move(login);
  EXPECT_EQ(command_name(command), "login");
}

#if defined(__SANITIZE_ADDRESS__)
// A login refused by a full channel is dropped at once; the freed buffer of its
// password must not hold the password any more. (ASan keeps freed memory in
// quarantine, so it can be looked at once unpoisoned; it reuses the first bytes of a
// freed block for its own bookkeeping, so those are skipped.)
TEST(RuntimeCommand, RefusedLoginLeavesNoPasswordInFreedMemory) {
  CommandChannel channel = make_command_channel(kCommandChannelCapacity);
  // No snapshot slot is attached, because this test submits commands but never takes a snapshot.
  RuntimeHandle handle;
  handle.command_sender = channel.sender;
  for (std::size_t i = 0; i < kCommandChannelCapacity; ++i) ASSERT_TRUE(submit_command(handle, command::Stop{}));

  // Has 44 characters, so 28 of them, from "-the-secret" on, are left to inspect once the first 16
  // bytes are skipped. This string keeps its own buffer; the one examined belongs to the
  // SecretString.
  const std::string password = "0123456789abcdef-the-secret-password-of-anna";
  RuntimeCommand login = command::Login{{}, "anna", core::SecretString(password), true};
  // The address has to be noted before the submission, because login is moved from there and its
  // buffer is gone afterwards.
  const char* buffer = std::get<command::Login>(login).password.data();
  const std::size_t size = password.size();
  ASSERT_FALSE(submit_command(handle, std::move(login)));

  // Without unpoisoning, AddressSanitizer would abort on the read below. The bytes are copied into
  // left first and the region is poisoned again before the comparison, so later stray accesses are
  // still reported.
  __asan_unpoison_memory_region(buffer, size);
  std::string left(buffer + 16, size - 16);
  __asan_poison_memory_region(buffer, size);
  // Every inspected byte must be zero, which is stricter than merely not finding the password: a
  // partly wiped buffer fails too.
  EXPECT_EQ(left, std::string(size - 16, '\0'));
}
#endif

}  // namespace
}  // namespace quarn::app
