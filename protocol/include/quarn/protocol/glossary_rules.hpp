#pragma once

// The rules a glossary must satisfy before it is saved, and the measurement of the
// contexts it gives the AI pipeline. Every function is pure: it takes its inputs by
// reference, returns new values and stops at the first failure, in a fixed order of
// checks, with exactly one GlossaryError. The same rules serve the glossary desk, the
// import preview, the editor widgets and the runtime right before a save.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/event_config/glossary_error.hpp"
#include "quarn/protocol/glossary.hpp"

namespace quarn::protocol {

using event_config::GlossaryError;

inline constexpr std::size_t kMaxGlossaryEntries = 1000;
inline constexpr std::size_t kMinTermScalars = 1;
inline constexpr std::size_t kMaxTermScalars = 100;
inline constexpr std::size_t kMaxGlossaryLanguages = 32;  // per entry and per glossary
inline constexpr std::size_t kMinLanguageTagBytes = 2;
inline constexpr std::size_t kMaxLanguageTagBytes = 16;
inline constexpr std::uint64_t kMinContextLimit = 1;
inline constexpr std::uint64_t kMaxContextLimit = 10000;
inline constexpr std::size_t kMaxContextTerms = 1000;  // terms, and term pairs, of one context

// One term checked and trimmed: no control character anywhere in the untrimmed text
// (U+0000–U+001F, U+007F–U+009F; also not at the ends), then Unicode white space
// trimmed, then 1 to 100 scalar values. Bytes that are not UTF-8 count as control
// characters: such a term cannot be measured or sent.
std::expected<std::string, GlossaryError> normalize_term(std::string_view text);

// The canonical caseless form that decides whether two source terms are the same and
// orders a glossary: NFD, full default case folding, NFD again.
std::string term_key(std::string_view text);

// A language tag checked (2 to 16 bytes, each an ASCII letter or "-") and lower-cased
// (ASCII only); tags that lower-case alike name the same language.
std::expected<std::string, GlossaryError> normalize_language_tag(std::string_view tag);

// Every term normalised, every tag lower-cased, no repeated source key or target
// language, at most 1000 entries and 32 languages; ascending by source key.
std::expected<std::vector<Entry>, GlossaryError> normalize_glossary_entries(const std::vector<Entry>& entries);

// The translation context of one target language: all source terms, and the pairs of
// the entries that translate into that language, both in key order.
std::expected<GlossaryContext, GlossaryError> language_context(const std::vector<Entry>& entries,
                                                               std::string_view tag);

// At most 1000 terms and 1000 pairs, every string already a normalised term.
std::expected<void, GlossaryError> check_context_terms(const GlossaryContext& context);

// The size of a context: the scalar values of its compact JSON text.
std::expected<std::uint64_t, GlossaryError> context_characters(const GlossaryContext& context);

// The recognition context first (no target language), then one item per target
// language ascending; every item carries `limit`. The limit must lie in 1..10000,
// checked before anything else.
std::expected<std::vector<ContextUsage>, GlossaryError> glossary_context_usage(const std::vector<Entry>& entries,
                                                                               std::uint64_t limit);

// Everything a glossary must satisfy before it is saved; the normalised entries are
// the ones to send.
std::expected<std::vector<Entry>, GlossaryError> validate_glossary(const std::vector<Entry>& entries,
                                                                   std::uint64_t limit);

// What turns `old_entries` into `new_entries`, keyed by the source terms' keys. An
// entry counts as changed when its source text differs byte for byte (letter case
// included) or its targets differ.
ChangeCounts glossary_change_counts(const std::vector<Entry>& old_entries, const std::vector<Entry>& new_entries);

}  // namespace quarn::protocol
