#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quarn::core::json {

// Why a document was refused. The message is never shown to users: callers map a
// refusal onto their own outcome and keep the text only as the cause.
struct ReadError {
  std::string message;
  // Line (from 1) and column (bytes from the line's start) where reading stopped;
  // absent when the input was a JSON value rather than text.
  struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };
  std::optional<Position> position;

  // The message followed by " at line L column C" when there is a position.
  std::string to_string() const;
};

}  // namespace quarn::core::json
