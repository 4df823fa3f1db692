#pragma once

// The team workspace's account administration under "admin/users": list the accounts of
// the organisation with their set-up state, create one, block or unblock it, and issue
// one-time setup codes for a first password or a reset. Each call is one authorised
// request (the listing falls back to a second one on older servers); what the answers
// mean for the team list is the caller's business.

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/core/uuid.hpp"
#include "quarn/protocol/account.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

// The accounts in the server's order. A server without the access listing (404) is
// asked for the plain list instead; its entries carry no password state, no renewal
// and no expiry. Any other failure of the first request is the result.
asio::awaitable<ApiResult<std::vector<protocol::UserAccess>>> list_team_users(const ApiClient& client);

// The new account and its first one-time setup code.
asio::awaitable<ApiResult<protocol::SetupCode>> create_team_user(const ApiClient& client,
                                                                 std::string_view display_name,
                                                                 std::string_view username);

// A fresh setup code for an account that has not set its password yet.
asio::awaitable<ApiResult<protocol::SetupCode>> reissue_setup_code(const ApiClient& client, core::Uuid id);

// Unblocks (active) or blocks the account; the answer is the updated account.
asio::awaitable<ApiResult<protocol::User>> set_team_user_status(const ApiClient& client, core::Uuid id,
                                                                bool active);

// A setup code with which the account holder sets a new password.
asio::awaitable<ApiResult<protocol::SetupCode>> reset_team_user_password(const ApiClient& client, core::Uuid id);

}  // namespace quarn::sender_client
