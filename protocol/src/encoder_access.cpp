/*
 * Reads encoder access data and encoder sources from JSON text, returning the value or the read
 * error.
 */
#include "quarn/protocol/encoder_access.hpp"

namespace quarn::protocol {

std::expected<EncoderAccess, json::ReadError> read_encoder_access(std::string_view text) {
  return json::read<EncoderAccess>(text);
}
std::expected<EncoderSource, json::ReadError> read_encoder_source(std::string_view text) {
  return json::read<EncoderSource>(text);
}

}  // namespace quarn::protocol
