#pragma once

// The access token of a room goes into the Authorization header of the signalling
// upgrade as it is. A control byte or a space there would end the header line or split
// the credential and let a server write headers of its own onto the request, so only a
// token that is one word of visible ASCII is ever sent; a grant that hands out another
// is refused before it reaches the room client.

#include <algorithm>
#include <string_view>

namespace quarn::room_client {

// Every byte from 0x21 to 0x7E (no space, no control byte, nothing above ASCII).
inline bool sendable_access_token(std::string_view token) {
  return std::ranges::all_of(token, [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace quarn::room_client
