/*
 * Starts sessions over unencrypted TCP by instantiating launch() with the bare socket.
 */
#include "http_session.hpp"

namespace quarn::test_support::detail::http_session {

void launch_plain(ServerCore& core, tcp::socket socket, std::size_t id) { launch(core, std::move(socket), id); }

}  // namespace quarn::test_support::detail::http_session
