/*
 * Starts sessions over TLS; the handshake happens later, inside the session's run().
 */
#include "http_session.hpp"

namespace quarn::test_support::detail::http_session {

void launch_tls(ServerCore& core, ssl::stream<tcp::socket> stream, std::size_t id) { launch(core, std::move(stream), id); }

}  // namespace quarn::test_support::detail::http_session
