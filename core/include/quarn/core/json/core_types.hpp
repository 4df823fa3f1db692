#pragma once

// JSON forms of the core value types: uuids, timestamps, dates and secret text.

#include "quarn/core/json/record.hpp"
#include "quarn/core/secret_string.hpp"
#include "quarn/core/time.hpp"
#include "quarn/core/uuid.hpp"

namespace quarn::core::json {

template <>
struct Codec<Uuid> {
  static bool read(Reader& r, Uuid& out);
  static void write(TextWriter& w, const Uuid& v);
  static Value to_value(const Uuid& v) { return Value(v.to_string()); }
};

template <>
struct Codec<Timestamp> {
  static bool read(Reader& r, Timestamp& out);
  static void write(TextWriter& w, const Timestamp& v) { w.string(v.to_rfc3339()); }
  static Value to_value(const Timestamp& v) { return Value(v.to_rfc3339()); }
};

template <>
struct Codec<Date> {
  static bool read(Reader& r, Date& out);
  static void write(TextWriter& w, const Date& v) { w.string(v.to_string()); }
  static Value to_value(const Date& v) { return Value(v.to_string()); }
};

// Secret text is written in the clear only where a request body carries it; the
// reader's own copy of an escaped secret is wiped.
template <>
struct Codec<SecretString> {
  static bool read(Reader& r, SecretString& out);
  static void write(TextWriter& w, const SecretString& v) { w.string(v.expose()); }
  static Value to_value(const SecretString& v) { return Value(v.expose()); }
};

}  // namespace quarn::core::json
