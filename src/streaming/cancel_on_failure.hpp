#pragma once

// A parallel group of steps that each give a std::expected: the first failure (or
// exception) cancels the rest, and the failure reported is the first one in completion
// order, so it is the one that ended the group.

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>

#include <boost/asio/cancellation_type.hpp>

#include "quarn/core/error_kind.hpp"

namespace quarn::app {

struct CancelOnFailure {
  template <class T>
  boost::asio::cancellation_type_t operator()(const std::exception_ptr& exception,
                                              const std::expected<T, core::ErrorKind>& result) const {
    return exception || !result ? boost::asio::cancellation_type::terminal : boost::asio::cancellation_type::none;
  }
};

// The group's failure, none when every step succeeded; a step that threw counts as
// `thrown`.
template <class Order, class Exceptions, class Results>
std::optional<core::ErrorKind> first_failure(const Order& order, const Exceptions& exceptions, const Results& results,
                                             core::ErrorKind thrown) {
  for (const std::size_t i : order) {
    if (exceptions[i]) return thrown;
    if (!results[i]) return results[i].error();
  }
  return std::nullopt;
}

}  // namespace quarn::app
