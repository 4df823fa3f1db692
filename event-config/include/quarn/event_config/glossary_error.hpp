#pragma once

// What the glossary checks report: one value per kind of problem, with the numbers the
// kind carries. The display form is the German sentence the glossary screens show as
// it stands; the diagnostic form names the kind and its fields for logs and tests.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace quarn::event_config {

class GlossaryError {
 public:
  // The kinds in their fixed order (the order of the variant's alternatives).
  struct TermCount {
    std::size_t maximum;
    friend bool operator==(const TermCount&, const TermCount&) = default;
  };
  struct TermWhitespace {
    friend bool operator==(const TermWhitespace&, const TermWhitespace&) = default;
  };
  struct ContextSerialization {
    friend bool operator==(const ContextSerialization&, const ContextSerialization&) = default;
  };
  struct TermControl {
    friend bool operator==(const TermControl&, const TermControl&) = default;
  };
  struct TermLength {
    std::size_t minimum;
    std::size_t maximum;
    friend bool operator==(const TermLength&, const TermLength&) = default;
  };
  struct ContextLimit {
    std::size_t minimum;
    std::size_t maximum;
    friend bool operator==(const ContextLimit&, const ContextLimit&) = default;
  };
  struct EntryCount {
    std::size_t maximum;
    friend bool operator==(const EntryCount&, const EntryCount&) = default;
  };
  struct LanguageCount {
    std::size_t maximum;
    friend bool operator==(const LanguageCount&, const LanguageCount&) = default;
  };
  struct Language {
    friend bool operator==(const Language&, const Language&) = default;
  };
  struct DuplicateLanguage {
    friend bool operator==(const DuplicateLanguage&, const DuplicateLanguage&) = default;
  };
  struct DuplicateSource {
    friend bool operator==(const DuplicateSource&, const DuplicateSource&) = default;
  };
  struct ContextExceeded {
    std::size_t characters;
    std::size_t limit;
    friend bool operator==(const ContextExceeded&, const ContextExceeded&) = default;
  };
  struct PasteSize {
    std::size_t maximum;
    friend bool operator==(const PasteSize&, const PasteSize&) = default;
  };
  struct LineCount {
    std::size_t maximum;
    friend bool operator==(const LineCount&, const LineCount&) = default;
  };
  struct ColumnCount {
    std::size_t maximum;
    friend bool operator==(const ColumnCount&, const ColumnCount&) = default;
  };
  struct ColumnMapping {
    friend bool operator==(const ColumnMapping&, const ColumnMapping&) = default;
  };
  struct DuplicateColumnLanguage {
    friend bool operator==(const DuplicateColumnLanguage&, const DuplicateColumnLanguage&) = default;
  };

  using Kind = std::variant<TermCount, TermWhitespace, ContextSerialization, TermControl, TermLength, ContextLimit,
                            EntryCount, LanguageCount, Language, DuplicateLanguage, DuplicateSource, ContextExceeded,
                            PasteSize, LineCount, ColumnCount, ColumnMapping, DuplicateColumnLanguage>;

  template <class K>
    requires std::is_constructible_v<Kind, K>
  constexpr GlossaryError(K kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor): every kind is an error

  // The kind's internal number, 0 (`TermCount`) to 16 (`DuplicateColumnLanguage`).
  std::uint8_t number() const { return static_cast<std::uint8_t>(kind_.index()); }
  const Kind& kind() const { return kind_; }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&kind_);
  }

  friend bool operator==(const GlossaryError&, const GlossaryError&) = default;

 private:
  Kind kind_;
};

// The German sentence of the error.
std::string fmt_glossary_error(const GlossaryError& error);

// The kind's name with its fields, as in "TermLength { minimum: 1, maximum: 100 }".
std::string debug_glossary_error(const GlossaryError& error);

// Lets GoogleTest print the diagnostic form in failure messages.
void PrintTo(const GlossaryError& error, std::ostream* os);

}  // namespace quarn::event_config

template <>
struct fmt::formatter<quarn::event_config::GlossaryError> : fmt::formatter<std::string_view> {
  auto format(const quarn::event_config::GlossaryError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quarn::event_config::fmt_glossary_error(error), ctx);
  }
};
