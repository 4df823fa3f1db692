// Feeds arbitrary bytes to the JSON reader: as a value tree, and as records that
// exercise strict and ignoring keys, defaults, the array form, a flattened record and
// a tagged enumeration. A tree that reads must print and read back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/core/json/json.hpp"

namespace json = quarn::core::json;

namespace fuzz {

struct Inner {
  std::string name;
  std::optional<std::int32_t> age;
};
// Kept in the namespace of its type, so that an unqualified call taking json::Tag<Inner> can find
// it by argument-dependent lookup.
constexpr auto json_schema(json::Tag<Inner>) {
  return json::record<Inner>("Inner", json::Unknown::Refuse, json::req("name", &Inner::name),
                             json::opt("age", &Inner::age));
}

struct Outer {
  bool flag = false;
  Inner inner;
};
// Flattening puts the inner keys beside "flag" in one object, as in
// {"flag":true,"name":"x","age":3}. It also joins an outer record that ignores unknown keys to an
// inner one that refuses them.
constexpr auto json_schema(json::Tag<Outer>) {
  return json::record<Outer>("Outer", json::Unknown::Ignore, json::def("flag", &Outer::flag),
                             json::flatten(&Outer::inner));
}

struct Unit {};
struct Offset {
  std::int64_t offset_ms = 0;
  std::vector<float> values;
};
constexpr auto json_schema(json::Tag<Offset>) {
  return json::record<Offset>("Offset", json::Unknown::Refuse, json::req("offset_ms", &Offset::offset_ms),
                              json::def("values", &Offset::values));
}
// A type of its own rather than an alias, so it can carry its own schema. The inherited
// constructors let it be built from either alternative; by default it holds Unit.
struct Timing : std::variant<Unit, Offset> {
  using variant::variant;
};
constexpr auto json_schema(json::Tag<Timing>) {
  return json::tagged<Timing>("Timing", "kind", json::unit<Unit>("unit", "Unit"), json::alt<Offset>("offset", "Offset"));
}

enum class Mode : std::uint8_t { A, B };
// The texts pair with the enumerators by position, "a" with A and "b" with B, so both lists must
// keep the same order.
constexpr auto json_schema(json::Tag<Mode>) { return json::enumeration<Mode>("Mode", "a", "b"); }

struct Record {
  std::string id;
  std::uint16_t port = 0;
  std::optional<quarn::core::Uuid> uuid;
  std::optional<quarn::core::Timestamp> at;
  std::vector<Timing> timings;
  std::map<std::string, Mode, std::less<>> modes;
  json::Value extra;
  std::optional<Outer> outer;
};
constexpr auto json_schema(json::Tag<Record>) {
  return json::record<Record>("Record", json::Unknown::Ignore, json::req("id", &Record::id),
                              json::def("port", &Record::port), json::opt("uuid", &Record::uuid),
                              json::opt("at", &Record::at), json::def("timings", &Record::timings),
                              json::def("modes", &Record::modes), json::def("extra", &Record::extra),
                              json::opt("outer", &Record::outer));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Input that does not parse is no finding; only a tree that was accepted has to survive the
  // round trip.
  if (auto v = json::parse(text)) {
    std::string printed = json::to_text(*v);
    auto again = json::parse(printed);
    // The failed read is tested first, so the comparison never dereferences an empty result.
    if (!again || !(*again == *v)) std::abort();
    auto pretty = json::parse(json::to_text(*v, json::Layout::Indented));
    if (!pretty || !(*pretty == *v)) std::abort();
  }
  // Weaker than the check on the tree: the written record must read again, but the two records are
  // not compared.
  if (auto r = json::read<fuzz::Record>(text)) {
    auto back = json::read<fuzz::Record>(json::write_text(*r));
    if (!back) std::abort();
  }
  (void)json::read<std::vector<fuzz::Timing>>(text);
  (void)json::read<fuzz::Outer>(text);
  // libFuzzer takes 0 as an input it may keep in its corpus, so refused texts can still guide
  // mutation.
  return 0;
}
