/*
 * Turns one compile-time description of a type into code that reads it from text and writes it as
 * text or as a value tree. Codec<T> is the entry point: simple types, lists and maps have their
 * own, and records, plain enumerations and tagged enumerations each share one that follows the
 * schema. Object reading goes through read_members, which pulls keys from a source: the live
 * Reader, or members kept aside as byte ranges until it is known which type they belong to.
 * Callers enter an object or array first and leave it after success. A false result means a read
 * has failed, and the target may then be partly filled.
 */
#pragma once

// Declarative JSON records: a type declares its JSON form once, through an ADL
// function `json_schema(json::Tag<T>)` in its own namespace, and gets a strict
// one-pass reader from text, a reader from a JSON value, a text writer and a value
// writer from it.
//
//   struct Tokens { SecretString access_token; std::optional<Timestamp> expires_at; };
//   constexpr auto json_schema(json::Tag<Tokens>) {
//     return json::record<Tokens>("Tokens", json::Unknown::Refuse,
//                                 json::req("access_token", &Tokens::access_token),
//                                 json::opt("expires_at", &Tokens::expires_at));
//   }
//
// Plain enumerations (variants without data, values 0..N-1 in declared order):
//   constexpr auto json_schema(json::Tag<AiMode>) {
//     return json::enumeration<AiMode>("AiMode", "translation", "original", "pause");
//   }
//
// Internally tagged enumerations: a type deriving from std::variant<A...> whose
// alternatives are records (or empty unit structs):
//   constexpr auto json_schema(json::Tag<VideoTiming>) {
//     return json::tagged<VideoTiming>("VideoTiming", "kind",
//         json::unit<SenderReports>("sender_reports", "SenderReports"),
//         json::alt<TimingOffset>("offset", "Offset"));
//   }

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/json/writer.hpp"

namespace quarn::core::json {

// An empty carrier for T. Because T is a template argument, argument-dependent lookup on
// json_schema(Tag<T>{}) also searches the namespace of T, so a type can be declared without
// touching this one.
template <class T>
struct Tag {};

// What read_members does with a key that matches no field. A record with a flattened member does
// not consult it: there such keys are kept for the inner record.
enum class Unknown : std::uint8_t { Refuse, Ignore };
// Settles an absent key only. What a null does depends on the member's own codec, which is called
// whenever the key is present.
enum class Presence : std::uint8_t { Required, Optional, Default };

// The codec of a type: read from a Reader, write as text, convert to a Value.
// Specialised below for the value types and for every type with a json_schema.
template <class T, class Enable = void>
struct Codec;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- Record declarations ---------------------------------------------------------

template <class O, class M>
struct FieldDef {
  using Owner = O;
  using Member = M;
  // A view, not a copy, so the name must outlive the schema; a string literal does.
  std::string_view name;
  M O::*member;
  Presence presence = Presence::Required;
  // Null stands for a value-initialised M, see default_of.
  M (*make_default)() = nullptr;          // Default presence: the value when absent
  // Readers do not look at this. A required key that is skipped on writing gives output that the
  // reader then refuses with "missing field", so pair it with a presence that allows absence.
  bool (*skip_write)(const M&) = nullptr;  // writers leave the key out when true
  // Consulted by read_elements alone, and together with Presence::Optional; the object form allows
  // an optional key to be absent anyway.
  bool may_end_array = false;             // an optional key the array form may leave off
  // Runs on values read from the input, not on the ones filled in for absent keys. On an optional
  // member it also sees the empty optional that an explicit null gives, so it must cope with none.
  const char* (*check)(const M&) = nullptr;  // a refusal text for a value the type alone admits

  // The writers leave the key out while it holds none.
  constexpr FieldDef skip_if_none() const {
    static_assert(is_optional<M>::value, "skip_if_none needs an optional member");
    // Each modifier changes a copy and returns it, which lets calls be chained inside a constexpr
    // schema.
    FieldDef f = *this;
    // A lambda without captures converts to a plain function pointer, so the definition stays
    // usable in constant expressions.
    f.skip_write = [](const M& m) { return !m.has_value(); };
    return f;
  }
  // The writers leave the key out while the list (or text) is empty.
  constexpr FieldDef skip_if_empty() const {
    FieldDef f = *this;
    f.skip_write = [](const M& m) { return m.empty(); };
    return f;
  }
  constexpr FieldDef skip_if(bool (*predicate)(const M&)) const {
    FieldDef f = *this;
    // There is one slot for the predicate: a later skip_if, skip_if_none or skip_if_empty replaces
    // an earlier one.
    f.skip_write = predicate;
    return f;
  }
  // Refuses a read value for which `check` returns a text (the refusal's message). The
  // text must not quote the value when the value is a secret.
  constexpr FieldDef checked(const char* (*c)(const M&)) const {
    FieldDef f = *this;
    f.check = c;
    return f;
  }
  // The array form may end before this optional key (it then reads as none).
  constexpr FieldDef omissible_at_array_end() const {
    FieldDef f = *this;
    f.may_end_array = true;
    return f;
  }
};

// Stands in the field list like a FieldDef but has no name or presence of its own; the code that
// walks the fields tells the two apart with is_flatten and is_field.
template <class O, class Inner>
struct FlattenDef {
  using Owner = O;
  using Member = Inner;
  Inner O::*member;
};

template <class F>
struct is_field : std::false_type {};
template <class O, class M>
struct is_field<FieldDef<O, M>> : std::true_type {};
template <class F>
struct is_flatten : std::false_type {};
template <class O, class M>
struct is_flatten<FlattenDef<O, M>> : std::true_type {};

// A required key: must be present and not null (unless the type is a JSON value).
template <class O, class M>
constexpr FieldDef<O, M> req(std::string_view name, M O::*member) {
  return {name, member, Presence::Required};
}
// An optional key: absent or null gives none.
template <class O, class M>
constexpr FieldDef<O, std::optional<M>> opt(std::string_view name, std::optional<M> O::*member) {
  // M is deduced from inside std::optional, so a member that is not optional does not compile
  // here.
  return {name, member, Presence::Optional};
}
// A key with a default when absent (value-initialised unless a maker is given); null is
// refused unless the type itself is optional.
template <class O, class M>
constexpr FieldDef<O, M> def(std::string_view name, M O::*member, M (*make_default)() = nullptr) {
  // Being present with null still calls the member's codec, so the default does not replace a
  // null.
  return {name, member, Presence::Default, make_default};
}
// A record whose keys stand directly in this object.
template <class O, class Inner>
constexpr FlattenDef<O, Inner> flatten(Inner O::*member) {
  return {member};
}

template <class T, class... F>
struct RecordSchema {
  using Type = T;
  std::string_view name;
  Unknown unknown;
  // The order matters: it is the order of keys in written text, of values in the array form, and
  // in which missing keys are reported.
  std::tuple<F...> fields;
  // Counts a flattened member as one entry, although it has no key of its own.
  static constexpr std::size_t count = sizeof...(F);
  static constexpr bool has_flatten = (is_flatten<F>::value || ...);
};

template <class T, class... F>
constexpr RecordSchema<T, F...> record(std::string_view name, Unknown unknown, F... fields) {
  // The inner record is handed the whole list of kept members and drops what it does not know;
  // nothing divides that list between two inner records.
  static_assert(((is_flatten<F>::value ? 1 : 0) + ... + 0) <= 1, "at most one flattened record");
  return {name, unknown, std::tuple<F...>(fields...)};
}

template <class E, std::size_t N>
struct EnumSchema {
  using Type = E;
  std::string_view name;
  // The position is the enumerator's value: with "translation", "original", "pause", the text
  // "original" is read as value 1. Reordering the enumerators means reordering the spellings as
  // well.
  std::array<std::string_view, N> spellings;
};

template <class E, class... S>
constexpr EnumSchema<E, sizeof...(S)> enumeration(std::string_view name, S... spellings) {
  return {name, {std::string_view(spellings)...}};
}

template <class A>
struct AltDef {
  using Type = A;
  // The text that stands as the tag's value in the document; variant is used in messages alone.
  std::string_view spelling;
  std::string_view variant;  // the variant's own name, as refusal texts name it
  // The object form of a unit variant ignores its other members, while the array form refuses
  // further elements.
  bool is_unit;
};

template <class A>
constexpr AltDef<A> alt(std::string_view spelling, std::string_view variant) {
  return {spelling, variant, false};
}
template <class A>
constexpr AltDef<A> unit(std::string_view spelling, std::string_view variant) {
  return {spelling, variant, true};
}

template <class T, class... A>
struct TaggedSchema {
  using Type = T;
  using Variant = std::variant<A...>;
  std::string_view name;
  std::string_view tag;
  // The position of an entry is also the index in the std::variant; reading emplaces by it and
  // writing compares it with index().
  std::tuple<AltDef<A>...> alts;
  static constexpr std::size_t count = sizeof...(A);
};

template <class T, class... A>
constexpr TaggedSchema<T, A...> tagged(std::string_view name, std::string_view tag, AltDef<A>... alts) {
  // Keeps the schema's order equal to the variant's, since alternatives are picked by index and
  // not by type.
  static_assert(std::is_base_of_v<std::variant<A...>, T> || std::is_same_v<std::variant<A...>, T>,
                "a tagged enumeration derives from std::variant of its alternatives, in order");
  return {name, tag, std::tuple<AltDef<A>...>(alts...)};
}

// A list of a plain enumeration in which names that are not spellings of it (and any
// element that is no string) are skipped instead of refused.
template <class E>
struct KnownOnly {
  // Keeps the input's order and repeats. Skipped names are not remembered, so writing the list
  // back leaves them out.
  std::vector<E> items;
  friend bool operator==(const KnownOnly&, const KnownOnly&) = default;
};

template <class T>
concept HasSchema = requires { json_schema(Tag<T>{}); };

// One constant per type, evaluated at compile time, so json_schema must be constexpr. The codecs
// refer to it, and views into its names stay valid for the whole run.
template <class T>
inline constexpr auto schema_of = json_schema(Tag<T>{});

// ---- Helpers ------------------------------------------------------------------------

namespace detail {

// Calls f on the tuple's elements in order and stops at the first false; an empty tuple gives
// true. Callers use false in two ways: as a failure to pass on, or as "found, stop looking" with
// the result ignored. The index arrives as a type, so its value can serve as a template argument,
// which is how a runtime index is turned into a member's static type.
template <class Tuple, class F>
constexpr bool all_of_indexed(const Tuple& t, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (f(std::get<I>(t), std::integral_constant<std::size_t, I>{}) && ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(const std::string_view* names, std::size_t count);
std::string unknown_field_text(std::string_view key, const std::string_view* names, std::size_t count);
std::string unknown_variant_text(std::string_view name, const std::string_view* names, std::size_t count);
std::string element_count_text(std::size_t count);  // " with 1 element", " with N elements"
void wipe(std::string& s);

template <class Schema>
constexpr auto field_names(const Schema& s) {
  // A flattened member takes a slot in the array but adds no name, so the array may end in empty
  // views. The second value of the pair is the number to use: three entries with one flattened
  // give 2.
  std::array<std::string_view, Schema::count> names{};
  std::size_t n = 0;
  all_of_indexed(s.fields, [&](const auto& f, auto) {
    if constexpr (is_field<std::decay_t<decltype(f)>>::value) names[n++] = f.name;
    return true;
  });
  return std::pair{names, n};
}

// A member kept aside (for a flattened record or a tagged enumeration's variant).
struct Kept {
  // Copied, because the view from next_key lasts only until the next key is read.
  std::string key;
  Span span;
  // Levels still available where the value starts. Reading it later with this number applies the
  // same nesting limit as reading it in place.
  int depth;
};

// Members as they are met in an object being read.
struct LiveSource {
  // LiveSource and KeptSource offer the same operations, so read_members works on either without
  // knowing which. After next() gives a key, exactly one of read, skip or keep must follow before
  // the next call.
  Reader& r;
  bool first = true;
  bool next(std::string_view& key, bool& done) { return r.next_key(first, key, done); }
  template <class M>
  bool read(M& m) {
    return r.expect_colon() && Codec<M>::read(r, m);
  }
  bool skip() { return r.expect_colon() && r.skip_value(); }
  bool keep(std::string_view key, std::vector<Kept>& kept) {
    Kept k{std::string(key), {}, 0};
    if (!r.expect_colon()) return false;
    // Taken at the value's start, before anything inside it is passed over.
    k.depth = r.depth();
    if (!r.capture_value(k.span)) return false;
    kept.push_back(std::move(k));
    return true;
  }
  bool fail_key(std::string message) { return r.fail_here(std::move(message)); }
  // Called after next() has set done. Objects nested in this one also move close_pos, but by then
  // the last bracket consumed is this object's own.
  bool fail_end(std::string message) { return r.fail_at(std::move(message), r.close_pos()); }
  Reader& reader() { return r; }
  std::size_t end_offset() const { return r.close_pos(); }
};

// Members kept aside earlier, read again from their place in the text. Faults found
// now are reported where the enclosing object ended.
struct KeptSource {
  Reader& base;
  const std::vector<Kept>& kept;
  // Offset used for faults found while the kept members are read.
  std::size_t end;
  std::size_t index = 0;
  bool next(std::string_view& key, bool& done) {
    done = index == kept.size();
    // The index moves on here, so read and keep find the current member at index - 1. The key is a
    // view into the kept list, which must outlive this source.
    if (!done) key = kept[index++].key;
    return true;
  }
  template <class M>
  bool read(M& m) {
    const Kept& k = kept[index - 1];
    // A separate reader over the same text leaves the position of the base reader alone, which
    // already stands behind the enclosing object.
    Reader sub(base.text(), k.span.begin, k.depth);
    // Only the message is taken over from the inner reader; its own position is replaced by the
    // end of the enclosing object.
    if (!Codec<M>::read(sub, m)) return base.fail_at(sub.error_message(), end);
    return true;
  }
  // Nothing to do: the value was already passed over when it was captured.
  bool skip() { return true; }
  bool keep(std::string_view, std::vector<Kept>& out) {
    // Lets a flattened record hold another one. The range and depth refer to the original text, so
    // they can be handed down unchanged.
    out.push_back(kept[index - 1]);
    return true;
  }
  bool fail_key(std::string message) { return base.fail_at(std::move(message), end); }
  bool fail_end(std::string message) { return base.fail_at(std::move(message), end); }
  Reader& reader() { return base; }
  std::size_t end_offset() const { return end; }
};

template <class M>
M default_of(M (*make_default)()) {
  if (make_default) return make_default();
  return M{};
}

// Reads the members of a record from an object (map form).
template <class T, class Schema, class Source>
bool read_members(Source& src, T& out, const Schema& schema, Unknown unknown) {
  constexpr std::size_t N = Schema::count;
  // One flag per schema entry. The one for a flattened member stays false, as no key maps to it.
  std::array<bool, N> seen{};
  std::vector<Kept> kept;
  while (true) {
    std::string_view key;
    bool done = false;
    if (!src.next(key, done)) return false;
    if (done) break;
    // N is no valid index and stands for "no field has this key".
    std::size_t found = N;
    all_of_indexed(schema.fields, [&](const auto& f, auto I) {
      if constexpr (is_field<std::decay_t<decltype(f)>>::value) {
        if (f.name == key) {
          found = I;
          return false;
        }
      }
      return true;
    });
    if (found < N) {
      // Tested before the value is read. A key given with null counts as seen too, so a second one
      // is refused even after a null.
      if (seen[found]) return src.fail_key(fmt::format("duplicate field `{}`", key));
      seen[found] = true;
      bool ok = true;
      // A second walk, because found is a runtime number while the member's type must be known at
      // compile time. The walk stops at the matching entry, and ok carries the outcome out.
      all_of_indexed(schema.fields, [&](const auto& f, auto I) {
        if constexpr (is_field<std::decay_t<decltype(f)>>::value) {
          if (decltype(I)::value == found) {
            ok = src.read(out.*(f.member));
            if (ok && f.check) {
              // The value has already been stored in out when the check refuses it; the caller
              // must not use out after a failure.
              if (const char* refusal = f.check(out.*(f.member))) ok = src.fail_key(refusal);
            }
            return false;
          }
        }
        return true;
      });
      if (!ok) return false;
    } else if constexpr (Schema::has_flatten) {
      // Comes before the test of unknown, so an outer record that has a flattened member does not
      // refuse keys even when declared with Unknown::Refuse.
      if (!src.keep(key, kept)) return false;
    } else if (unknown == Unknown::Refuse) {
      auto names = field_names(schema);
      return src.fail_key(unknown_field_text(key, names.first.data(), names.second));
    } else if (!src.skip()) {
      return false;
    }
  }
  // Keys not seen are settled in declared order.
  return all_of_indexed(schema.fields, [&](const auto& f, auto I) {
    using F = std::decay_t<decltype(f)>;
    if constexpr (is_flatten<F>::value) {
      // The inner record goes through the same function, so its own duplicate, missing and default
      // rules apply to the kept members. It is settled at its declared place: if a required key
      // before it is missing, that one is reported and the inner record is not read.
      KeptSource inner{src.reader(), kept, src.end_offset()};
      // Members that neither record takes are dropped.
      return read_members(inner, out.*(f.member), schema_of<typename F::Member>, Unknown::Ignore);
    } else {
      if (seen[decltype(I)::value]) return true;
      switch (f.presence) {
        case Presence::Required: return src.fail_end(fmt::format("missing field `{}`", f.name));
        // Overwrites what out held before, so an absent key does not leave an old value behind
        // when a used object is read into.
        case Presence::Optional: out.*(f.member) = typename F::Member{}; return true;
        case Presence::Default: out.*(f.member) = default_of(f.make_default); return true;
      }
      return true;
    }
  });
}

// Reads a record's array form after "[" (and, for a tagged variant, after the tag):
// values in declared order; a trailing run of defaulted (or omissible) keys may be
// left off; more elements than keys are refused.
template <class T, class Schema>
bool read_elements(Reader& r, bool& first, T& out, const Schema& schema, std::string_view expecting) {
  // Set once "]" has been consumed. From then on next_element must not be called for this array,
  // and the remaining keys are settled by their presence alone.
  bool ended = false;
  bool ok = all_of_indexed(schema.fields, [&](const auto& f, auto I) {
    using F = std::decay_t<decltype(f)>;
    if constexpr (is_field<F>::value) {
      if (!ended) {
        bool done = false;
        if (!r.next_element(first, done)) return false;
        if (!done) {
          if (!Codec<typename F::Member>::read(r, out.*(f.member))) return false;
          if (f.check) {
            if (const char* refusal = f.check(out.*(f.member))) return r.fail_here(refusal);
          }
          return true;
        }
        ended = true;
      }
      // For a record with required a, required b and defaulted c, the array [1,2] reads a and b,
      // meets "]" at c and fills in the default.
      if (f.presence == Presence::Default) {
        out.*(f.member) = default_of(f.make_default);
        return true;
      }
      // An optional key that is not marked omissible must be written out in the array form, as
      // null if there is no value.
      if (f.presence == Presence::Optional && f.may_end_array) {
        out.*(f.member) = typename F::Member{};
        return true;
      }
      // With required a and b and defaulted c, [1] ends at b, whose index is 1: "invalid length 1,
      // expected struct X with 3 elements".
      return r.fail_at(fmt::format("invalid length {}, expected {}{}", decltype(I)::value, expecting,
                                   element_count_text(Schema::count)),
                       r.close_pos());
    } else {
      return false;  // records with a flattened member have no array form
    }
  });
  if (!ok) return false;
  // The closing bracket is already consumed here; looking for another would read into the
  // enclosing value.
  if (ended) return true;
  // Every key took an element, so "]" must follow. This call consumes it; if it finds a further
  // element instead, the array is too long.
  bool done = false;
  if (!r.next_element(first, done)) return false;
  if (!done) return r.fail_syntax("trailing characters");
  return true;
}

// Writes keys and values without the braces. That lets a flattened record add its keys to the
// object already open, and lets a tagged enumeration put its tag in front.
template <class T, class Schema>
void write_members(TextWriter& w, const T& v, const Schema& schema) {
  all_of_indexed(schema.fields, [&](const auto& f, auto) {
    using F = std::decay_t<decltype(f)>;
    if constexpr (is_flatten<F>::value) {
      write_members(w, v.*(f.member), schema_of<typename F::Member>);
    } else {
      const auto& m = v.*(f.member);
      // True means "go on with the next field" here, not "written".
      if (f.skip_write && f.skip_write(m)) return true;
      w.key(f.name);
      Codec<typename F::Member>::write(w, m);
    }
    return true;
  });
}

// The counterpart of write_members for value trees, with the same skipping. If a flattened record
// and its owner use the same key, the one declared later stays in the object.
template <class T, class Schema>
void value_members(Object& o, const T& v, const Schema& schema) {
  all_of_indexed(schema.fields, [&](const auto& f, auto) {
    using F = std::decay_t<decltype(f)>;
    if constexpr (is_flatten<F>::value) {
      value_members(o, v.*(f.member), schema_of<typename F::Member>);
    } else {
      const auto& m = v.*(f.member);
      if (f.skip_write && f.skip_write(m)) return true;
      o.insert_or_assign(std::string(f.name), Codec<typename F::Member>::to_value(m));
    }
    return true;
  });
}

// These traits tell the three schema kinds apart by type; the concepts below use them so that a
// type with a schema matches one codec.
template <class S>
struct is_record_schema : std::false_type {};
template <class T, class... F>
struct is_record_schema<RecordSchema<T, F...>> : std::true_type {};
template <class S>
struct is_enum_schema : std::false_type {};
template <class E, std::size_t N>
struct is_enum_schema<EnumSchema<E, N>> : std::true_type {};
template <class S>
struct is_tagged_schema : std::false_type {};
template <class T, class... A>
struct is_tagged_schema<TaggedSchema<T, A...>> : std::true_type {};

}  // namespace detail

// ---- Value types ----------------------------------------------------------------

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) {
    int c = r.peek();
    if (c == 't') {
      // Set before the rest of the word is checked, so out may have changed even when the read
      // fails.
      out = true;
      return r.read_literal("rue");
    }
    if (c == 'f') {
      out = false;
      return r.read_literal("alse");
    }
    return r.fail_invalid_type("a boolean");
  }
  static void write(TextWriter& w, bool v) { w.boolean(v); }
  static Value to_value(bool v) { return Value(v); }
};

namespace detail {
// Chosen by size and sign, not by the C++ type: two different types of 8 bytes with a sign are
// both "i64" in refusal texts.
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

// bool has its own codec above. char is left out as well, so a plain char member is not taken for
// a number.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static bool read(Reader& r, I& out) {
    constexpr std::string_view expecting = detail::integer_name<I>();
    int c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return r.fail_invalid_type(expecting);
    Number n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      case Number::Kind::Float:
        // The spelling decides, not the value: 5.0 is a Float and is refused although it is whole,
        // and so is an integer too large for 64 bits.
        return r.fail_here(fmt::format("invalid type: {}, expected {}", describe_number(n), expecting));
      case Number::Kind::Unsigned:
        // Compared as 64-bit unsigned before narrowing, so nothing is cut off unnoticed: for u8,
        // 300 is above 255 and is refused; for i8, 200 is above 127.
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return r.fail_invalid_value(n, expecting);
        out = static_cast<I>(n.u);
        return true;
      case Number::Kind::Signed:
        if constexpr (std::is_unsigned_v<I>) {
          // An unsigned target refuses a Signed number whatever its value, without a range test.
          return r.fail_invalid_value(n, expecting);
        } else {
          // For i8 the limit is -128, so -129 is refused and -128 is stored.
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return r.fail_invalid_value(n, expecting);
          out = static_cast<I>(n.i);
          return true;
        }
    }
    return false;
  }
  static void write(TextWriter& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
  static Value to_value(I v) { return Value(v); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out);
  static void write(TextWriter& w, double v) { w.float64(v); }
  static Value to_value(double v) { return Value(v); }
};

template <>
struct Codec<float> {
  static bool read(Reader& r, float& out);
  static void write(TextWriter& w, float v) { w.float32(v); }
  // Widened to a double; the value form keeps the float's own shortest spelling out
  // of reach, which is why records that need it are written as text.
  static Value to_value(float v) { return Value(static_cast<double>(v)); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) {
    if (r.peek() != '"') return r.fail_invalid_type("a string");
    std::string_view s;
    if (!r.read_string(s)) return false;
    // Copies the text, since the view lasts only until the reader's next string.
    out.assign(s);
    return true;
  }
  static void write(TextWriter& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out);
  static void write(TextWriter& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    // Null is the one JSON value that starts with "n", so this byte decides; read_null still
    // checks the rest. With nested optionals, null gives an empty outer one.
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    // The value is created first and read in place, so after a failed read the optional holds a
    // partly read value.
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static void write(TextWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static bool read(Reader& r, std::vector<T, A>& out) {
    if (r.peek() != '[') return r.fail_invalid_type("a sequence");
    if (!r.enter()) return false;
    // Old elements are dropped only after "[" was accepted; a value of the wrong type leaves the
    // list as it was.
    out.clear();
    bool first = true;
    while (true) {
      bool done = false;
      if (!r.next_element(first, done)) return false;
      if (done) break;
      // The element is added first and filled in place, so a failure leaves an unfinished last
      // element behind.
      out.emplace_back();
      if (!Codec<T>::read(r, out.back())) return false;
    }
    // Failing paths return without this call. That does no harm, since the reader does nothing
    // more after its first fault.
    r.leave();
    return true;
  }
  static void write(TextWriter& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static Value to_value(const std::vector<T, A>& v) {
    Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(Codec<T>::to_value(e));
    return Value(std::move(a));
  }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  static bool read(Reader& r, Map& out) {
    if (r.peek() != '{') return r.fail_invalid_type("a map");
    if (!r.enter()) return false;
    out.clear();
    bool first = true;
    while (true) {
      std::string_view key;
      bool done = false;
      if (!r.next_key(first, key, done)) return false;
      if (done) break;
      // Must be copied before the value is read: a nested object would read keys of its own and
      // invalidate the view.
      std::string k(key);
      if (!r.expect_colon()) return false;
      T value{};
      if (!Codec<T>::read(r, value)) return false;
      out.insert_or_assign(std::move(k), std::move(value));  // a repeated key keeps the later value
    }
    r.leave();
    return true;
  }
  static void write(TextWriter& w, const Map& v) {
    w.begin_object();
    // Text follows the map's own order, not the order in which the keys were read.
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static Value to_value(const Map& v) {
    Object o;
    for (const auto& [k, e] : v) o.insert_or_assign(k, Codec<T>::to_value(e));
    return Value(std::move(o));
  }
};

// ---- Schema-declared types --------------------------------------------------------

template <class T>
concept RecordType = HasSchema<T> && detail::is_record_schema<std::decay_t<decltype(json_schema(Tag<T>{}))>>::value;
template <class T>
concept EnumType = HasSchema<T> && detail::is_enum_schema<std::decay_t<decltype(json_schema(Tag<T>{}))>>::value;
template <class T>
concept TaggedType = HasSchema<T> && detail::is_tagged_schema<std::decay_t<decltype(json_schema(Tag<T>{}))>>::value;

template <RecordType T>
struct Codec<T, void> {
  static constexpr auto& schema = schema_of<T>;
  using Schema = std::decay_t<decltype(schema)>;

  // The name used in refusals, for example "struct Tokens"; read_elements appends the element
  // count to it.
  static std::string expecting() { return fmt::format("struct {}", schema.name); }

  static bool read(Reader& r, T& out) {
    int c = r.peek();
    if (c == '{') {
      if (!r.enter()) return false;
      // The source starts with first set to true, so it must be made right after enter() and used
      // for this one object.
      detail::LiveSource src{r};
      if (!detail::read_members(src, out, schema, schema.unknown)) return false;
      r.leave();
      return true;
    }
    // With a flattened member an array falls through to the invalid type refusal. This is an
    // ordinary if, so read_elements is compiled for such records too and needs its branch for
    // flattened members.
    if (c == '[' && !Schema::has_flatten) {
      if (!r.enter()) return false;
      bool first = true;
      if (!detail::read_elements(r, first, out, schema, expecting())) return false;
      r.leave();
      return true;
    }
    return r.fail_invalid_type(expecting());
  }
  static void write(TextWriter& w, const T& v) {
    w.begin_object();
    detail::write_members(w, v, schema);
    w.end_object();
  }
  static Value to_value(const T& v) {
    Object o;
    detail::value_members(o, v, schema);
    return Value(std::move(o));
  }
};

template <EnumType E>
struct Codec<E, void> {
  static constexpr auto& schema = schema_of<E>;

  // Leaves out untouched when the name is unknown. The comparison is exact, including case.
  static bool find(std::string_view name, E& out) {
    for (std::size_t i = 0; i < schema.spellings.size(); ++i) {
      if (schema.spellings[i] == name) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return false;
  }
  static bool fail_unknown(Reader& r, std::string_view name) {
    return r.fail_here(detail::unknown_variant_text(name, schema.spellings.data(), schema.spellings.size()));
  }
  static bool read(Reader& r, E& out) {
    int c = r.peek();
    if (c == '"') {
      std::string_view s;
      if (!r.read_string(s)) return false;
      // fail_unknown records the fault and gives false, so the whole expression is the result of
      // the read.
      return find(s, out) || fail_unknown(r, s);
    }
    if (c == '{') {
      // {"spelling": null}
      if (!r.enter()) return false;
      bool first = true;
      bool done = false;
      std::string_view key;
      if (!r.next_key(first, key, done)) return false;
      // close_pos is the offset of "}", already consumed; adding 1 puts the fault just behind it.
      // For {} that is offset 2.
      if (done) return r.fail_at("expected value", r.close_pos() + 1);
      // The key is looked up before anything else is read, while its view is still valid.
      if (!find(key, out)) return fail_unknown(r, key);
      if (!r.expect_colon()) return false;
      if (r.peek() != 'n') return r.fail_invalid_type("unit");
      if (!r.read_null()) return false;
      c = r.peek();
      if (c == -1) return r.fail_syntax("EOF while parsing an object");
      // Anything but "}" here (a further member's ",") is a syntax fault at that byte.
      if (c != '}') return r.fail_syntax("expected value");
      // The peek above has shown "}", so this call consumes it and ends the object.
      if (!r.next_key(first, key, done)) return false;
      r.leave();
      return true;
    }
    return r.fail_syntax(c == -1 ? "EOF while parsing a value" : "expected value");
  }
  // The value is used as an index without a range check, so v must be one of the declared
  // enumerators.
  static std::string_view spelling(E v) { return schema.spellings[static_cast<std::size_t>(v)]; }
  static void write(TextWriter& w, E v) { w.string(spelling(v)); }
  static Value to_value(E v) { return Value(spelling(v)); }
};

template <class E>
struct Codec<KnownOnly<E>> {
  static bool read(Reader& r, KnownOnly<E>& out) {
    if (r.peek() != '[') return r.fail_invalid_type("a sequence");
    if (!r.enter()) return false;
    out.items.clear();
    bool first = true;
    while (true) {
      bool done = false;
      if (!r.next_element(first, done)) return false;
      if (done) break;
      // With the AiMode spellings, ["pause", "x", 3] gives a list holding just pause. The object
      // form {"pause": null}, which the plain codec accepts, is skipped here as well.
      if (r.peek() == '"') {
        std::string_view s;
        if (!r.read_string(s)) return false;
        E e{};
        if (Codec<E>::find(s, e)) out.items.push_back(e);
      } else if (!r.skip_value()) {
        return false;
      }
    }
    r.leave();
    return true;
  }
  static void write(TextWriter& w, const KnownOnly<E>& v) { Codec<std::vector<E>>::write(w, v.items); }
  static Value to_value(const KnownOnly<E>& v) { return Codec<std::vector<E>>::to_value(v.items); }
};

template <TaggedType T>
struct Codec<T, void> {
  static constexpr auto& schema = schema_of<T>;
  using Schema = std::decay_t<decltype(schema)>;
  using Variant = typename Schema::Variant;
  // Doubles as the index that means "no tag read yet".
  static constexpr std::size_t N = Schema::count;

  // Copies the spellings out of the tuple into an array at compile time, so that read_tag can loop
  // over them and pass them to the refusal text.
  static constexpr auto spellings() {
    std::array<std::string_view, N> names{};
    detail::all_of_indexed(schema.alts, [&](const auto& a, auto I) {
      names[decltype(I)::value] = a.spelling;
      return true;
    });
    return names;
  }
  static constexpr auto kSpellings = spellings();

  // Reads the tag's value; sets index to the chosen variant.
  static bool read_tag(Reader& r, std::size_t& index) {
    if (r.peek() != '"') return r.fail_invalid_type("variant identifier");
    std::string_view s;
    if (!r.read_string(s)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (kSpellings[i] == s) {
        index = i;
        return true;
      }
    }
    return r.fail_here(detail::unknown_variant_text(s, kSpellings.data(), N));
  }

  template <class A>
  static std::string variant_expecting(const AltDef<A>& a) {
    // For the variant declared as "Offset" in VideoTiming this gives "struct variant
    // VideoTiming::Offset".
    return fmt::format("struct variant {}::{}", schema.name, a.variant);
  }

  static bool read(Reader& r, T& out) {
    int c = r.peek();
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return r.fail_invalid_type(fmt::format("internally tagged enum {}", schema.name));
  }

  static bool read_object(Reader& r, T& out) {
    if (!r.enter()) return false;
    // The tag may stand anywhere in the object. In {"x": 5, "kind": "offset"} the type of x is
    // unknown when it is met, so its range is kept and read after the tag has given index 1.
    std::vector<detail::Kept> kept;
    std::size_t index = N;
    bool first = true;
    // Used here for keep() alone; the keys are taken from the reader directly, with the local
    // first.
    detail::LiveSource src{r};
    while (true) {
      std::string_view key;
      bool done = false;
      if (!r.next_key(first, key, done)) return false;
      if (done) break;
      if (key == schema.tag) {
        // Any index other than N means that a tag was already accepted.
        if (index != N) return r.fail_here(fmt::format("duplicate field `{}`", schema.tag));
        if (!r.expect_colon() || !read_tag(r, index)) return false;
      } else if (!src.keep(key, kept)) {
        return false;
      }
    }
    if (index == N) return r.fail_at(fmt::format("missing field `{}`", schema.tag), r.close_pos());
    // Leaving before the kept members are read does not loosen their limit, as each one carries
    // the depth recorded inside the object.
    r.leave();
    std::size_t end = r.close_pos();
    bool ok = false;
    detail::all_of_indexed(schema.alts, [&](const auto& a, auto I) {
      // Walks on to the alternative with the chosen index, where A becomes a static type. The
      // walk's own result is ignored; ok tells whether the variant was read.
      if (decltype(I)::value != index) return true;
      using A = typename std::decay_t<decltype(a)>::Type;
      A value{};
      if (a.is_unit) {
        ok = true;  // a unit variant ignores the other members
      } else if constexpr (HasSchema<A>) {
        detail::KeptSource rest{r, kept, end};
        // The alternative's own rule for unknown keys applies. The tag is not among the kept
        // members, so a record with Unknown::Refuse does not stumble over it.
        ok = detail::read_members(rest, value, schema_of<A>, schema_of<A>.unknown);
      }
      // Done only on success, so a refused document leaves the previous alternative in out.
      if (ok) static_cast<Variant&>(out).template emplace<decltype(I)::value>(std::move(value));
      return false;
    });
    return ok;
  }

  static bool read_array(Reader& r, T& out) {
    if (!r.enter()) return false;
    bool first = true;
    bool done = false;
    if (!r.next_element(first, done)) return false;
    if (done) return r.fail_at(fmt::format("missing field `{}`", schema.tag), r.close_pos());
    std::size_t index = N;
    // In the array form the tag must be the first element, so the variant is known at once and
    // nothing has to be kept aside.
    if (!read_tag(r, index)) return false;
    bool ok = false;
    detail::all_of_indexed(schema.alts, [&](const auto& a, auto I) {
      if (decltype(I)::value != index) return true;
      using A = typename std::decay_t<decltype(a)>::Type;
      A value{};
      bool no_keys = a.is_unit;
      if constexpr (HasSchema<A>) {
        // A record without keys is treated like a unit variant in the array form.
        if (schema_of<A>.count == 0) no_keys = true;
      }
      if (no_keys) {
        std::size_t extra = 0;
        // Reads to the end instead of stopping at the first surplus element, so that the message
        // can give the full number: ["sender_reports", 1, 2] is refused with "invalid length 2".
        while (true) {
          bool end = false;
          if (!r.next_element(first, end)) return false;
          if (end) break;
          if (!r.skip_value()) return false;
          ++extra;
        }
        if (extra != 0) {
          r.fail_at(fmt::format("invalid length {}, expected 0 elements in sequence", extra), r.close_pos());
          return false;
        }
        ok = true;
      } else if constexpr (HasSchema<A>) {
        // first is shared with the tag's read, so a comma is expected before the next element. The
        // tag is not counted: the record's first key takes the second element.
        ok = detail::read_elements(r, first, value, schema_of<A>, variant_expecting(a));
      }
      if (ok) static_cast<Variant&>(out).template emplace<decltype(I)::value>(std::move(value));
      return false;
    });
    if (!ok) return false;
    r.leave();
    return true;
  }

  static void write(TextWriter& w, const T& v) {
    const Variant& var = v;
    w.begin_object();
    // The tag comes first in the text, and the alternative's keys follow in the same object rather
    // than in a nested one.
    w.key(schema.tag);
    detail::all_of_indexed(schema.alts, [&](const auto& a, auto I) {
      if (decltype(I)::value != var.index()) return true;
      using A = typename std::decay_t<decltype(a)>::Type;
      w.string(a.spelling);
      // An alternative without a schema has no members to write, so the object then holds the tag
      // alone.
      if constexpr (HasSchema<A>) detail::write_members(w, std::get<decltype(I)::value>(var), schema_of<A>);
      return false;
    });
    w.end_object();
  }
  static Value to_value(const T& v) {
    const Variant& var = v;
    Object o;
    detail::all_of_indexed(schema.alts, [&](const auto& a, auto I) {
      if (decltype(I)::value != var.index()) return true;
      using A = typename std::decay_t<decltype(a)>::Type;
      // Stored before the members are added, so a member with the same key as the tag would
      // replace it.
      o.insert_or_assign(std::string(schema.tag), Value(a.spelling));
      if constexpr (HasSchema<A>) detail::value_members(o, std::get<decltype(I)::value>(var), schema_of<A>);
      return false;
    });
    return Value(std::move(o));
  }
};

}  // namespace quarn::core::json
