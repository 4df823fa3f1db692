#pragma once

// The glossary desk's server calls: list the glossaries, read one, save a change to
// one, read and change the organisation's glossary policy, create a glossary and read
// a stored version. Every call first confirms that the server supports glossaries (a
// fresh capability check each time; ServerUpdateRequired when it does not) and sends
// nothing more when that check fails. Answers are read strictly by the glossary
// records; nothing is checked beyond them.

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/core/uuid.hpp"
#include "quarn/protocol/glossary.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::sender_client {

asio::awaitable<ApiResult<std::vector<protocol::GlossarySummary>>> list_glossaries(const ApiClient& client);
asio::awaitable<ApiResult<protocol::GlossaryPolicy>> get_glossary_policy(const ApiClient& client);
asio::awaitable<ApiResult<protocol::Glossary>> get_glossary(const ApiClient& client, core::Uuid id);

// The saved state comes back. A request holding text that is not well-formed UTF-8
// cannot be written as JSON: Invalid, and nothing is sent.
asio::awaitable<ApiResult<protocol::Glossary>> put_glossary(const ApiClient& client, core::Uuid id,
                                                            const protocol::SaveGlossaryRequest& request);

// The same rules for the desk's other calls.
asio::awaitable<ApiResult<protocol::Glossary>> create_glossary(const ApiClient& client,
                                                               const protocol::NewGlossaryRequest& request);
asio::awaitable<ApiResult<protocol::Glossary>> get_glossary_version(const ApiClient& client, core::Uuid id,
                                                                    std::int64_t version);
asio::awaitable<ApiResult<protocol::GlossaryPolicy>> put_glossary_policy(const ApiClient& client,
                                                                         const protocol::GlossaryPolicy& policy);

}  // namespace quarn::sender_client
