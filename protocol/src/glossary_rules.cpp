/*
 * Turns glossary entries as a caller gives them into a canonical list and measures how much
 * context text that list takes up. The calls that normalise, measure or validate entries go
 * through normalize_keyed, which trims terms, lowers language tags, refuses duplicates and sorts
 * by a case-folded key. From its result context_of builds a context for recognition or for one
 * language, and context_characters checks and counts it. The first fault ends the work and comes
 * back as a GlossaryError. glossary_change_counts stands apart: it compares two lists by key
 * without normalising them.
 */
#include "quarn/protocol/glossary_rules.hpp"

#include "quarn/event_config/text_rules.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "quarn/core/unicode.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::protocol {
namespace {

using E = GlossaryError;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Normalised entries with their keys, ascending by key.
struct KeyedEntry {
  std::string key;
  Entry entry;
};

// Which error a caller sees follows the order of the list. Within one entry the source is judged
// first, then the number of targets, then tags and translations, and last a clash of its key with
// an earlier entry.
std::expected<std::vector<KeyedEntry>, GlossaryError> normalize_keyed(const std::vector<Entry>& entries) {
  if (entries.size() > kMaxGlossaryEntries) return std::unexpected(E::EntryCount{kMaxGlossaryEntries});
  std::vector<KeyedEntry> out;
  out.reserve(entries.size());
  std::set<std::string> languages;
  std::set<std::string> keys;
  for (const auto& entry : entries) {
    auto source = normalize_term(entry.source);
    if (!source) return std::unexpected(source.error());
    if (entry.targets.size() > kMaxGlossaryLanguages) return std::unexpected(E::LanguageCount{kMaxGlossaryLanguages});
    Entry normalised{std::move(*source), {}};
    // The map holds the tags ascending by their bytes as given.
    for (const auto& [tag, term] : entry.targets) {
      auto lower = normalize_language_tag(tag);
      if (!lower) return std::unexpected(lower.error());
      // Must come before the emplace below, which moves the string out of `lower`.
      languages.insert(*lower);
      auto target = normalize_term(term);
      if (!target) return std::unexpected(target.error());
      // Tags that are distinct in the given map can meet after lowering: `de-AT` and `de-at` both
      // become `de-at`, and the second emplace fails. Ignoring that result would silently drop a
      // translation.
      if (!normalised.targets.emplace(std::move(*lower), std::move(*target)).second) {
        return std::unexpected(E::DuplicateLanguage{});
      }
    }
    std::string key = term_key(normalised.source);
    if (!keys.insert(key).second) return std::unexpected(E::DuplicateSource{});
    out.push_back(KeyedEntry{std::move(key), std::move(normalised)});
  }
  // Entries can each stay within the limit and still exceed it together, so the distinct tags of
  // the whole list are counted once more after the loop.
  if (languages.size() > kMaxGlossaryLanguages) return std::unexpected(E::LanguageCount{kMaxGlossaryLanguages});
  // Keys are unique at this point, so the resulting order does not depend on the order in which
  // the entries were given.
  std::sort(out.begin(), out.end(), [](const KeyedEntry& a, const KeyedEntry& b) { return a.key < b.key; });
  return out;
}

// Built from entries that are already normalised and in key order.
GlossaryContext context_of(const std::vector<KeyedEntry>& entries, const std::string* tag) {
  // Sources go into `terms` with or without a tag. A null tag stops there, which gives the
  // recognition context; with a tag, an entry lacking that language still counts as a term but
  // adds no pair. The tag has to be lowered already, because the map is searched by exact match.
  GlossaryContext context;
  context.terms.reserve(entries.size());
  for (const auto& [key, entry] : entries) {
    context.terms.push_back(entry.source);
    if (tag == nullptr) continue;
    const auto it = entry.targets.find(*tag);
    if (it != entry.targets.end()) context.translation_terms.push_back(TermPair{entry.source, it->second});
  }
  return context;
}

// Puts the recognition row first, marked by an absent language, then one row per language in
// ascending tag order. An empty list therefore still yields one row with 0 characters. `limit` is
// merely copied into the rows; comparing against it is left to the caller.
std::expected<std::vector<ContextUsage>, GlossaryError> usage_of(const std::vector<KeyedEntry>& entries,
                                                                 std::uint64_t limit) {
  std::vector<ContextUsage> usage;
  ContextUsage recognition{std::nullopt, 0, limit};
  // An empty glossary gives no context at all, so nothing is measured for it.
  if (!entries.empty()) {
    auto characters = context_characters(context_of(entries, nullptr));
    if (!characters) return std::unexpected(characters.error());
    recognition.characters = *characters;
  }
  usage.push_back(std::move(recognition));

  std::set<std::string> languages;
  for (const auto& keyed : entries) {
    for (const auto& [tag, term] : keyed.entry.targets) languages.insert(tag);
  }
  for (const auto& tag : languages) {
    auto characters = context_characters(context_of(entries, &tag));
    if (!characters) return std::unexpected(characters.error());
    usage.push_back(ContextUsage{tag, *characters, limit});
  }
  return usage;
}

std::vector<Entry> entries_of(std::vector<KeyedEntry>&& keyed) {
  std::vector<Entry> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.entry));
  return out;
}

}  // namespace

// The scan for control characters covers the whole text before trimming, so one at either end is
// refused rather than trimmed away. Bytes that do not decode give the same TermControl error.
std::expected<std::string, GlossaryError> normalize_term(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = core::utf8::decode(text, pos);
    if (!c || event_config::is_control_character(*c)) return std::unexpected(E::TermControl{});
  }
  const std::string_view trimmed = core::unicode::trim_white_space(text);
  const std::size_t scalars = core::utf8::count_scalars(trimmed);
  // Length is measured in Unicode scalars after trimming: `é` as U+00E9 counts as 1 although it
  // takes two bytes, and surrounding white space does not count. Both bounds are allowed values.
  if (scalars < kMinTermScalars || scalars > kMaxTermScalars) {
    return std::unexpected(E::TermLength{kMinTermScalars, kMaxTermScalars});
  }
  return std::string(trimmed);
}

// Makes spellings comparable by decomposing, folding case and decomposing again. `Straße` and
// `STRASSE` both give `strasse`, and a precomposed `É` meets an `e` followed by a combining acute
// accent. If ICU reports a failure the text itself is the key, so matching falls back to exact
// bytes.
std::string term_key(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) return std::string(text);
  icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                     status);
  decomposed.foldCase(U_FOLD_CASE_DEFAULT);
  // Case folding can leave text that is no longer in decomposed form, so a second pass is needed
  // for equal terms to end in equal bytes.
  icu::UnicodeString key = nfd->normalize(decomposed, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  key.toUTF8String(out);
  return out;
}

std::expected<std::string, GlossaryError> normalize_language_tag(std::string_view tag) {
  if (!event_config::is_language_tag(tag)) return std::unexpected(E::Language{});
  std::string lower(tag);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower;
}

std::expected<std::vector<Entry>, GlossaryError> normalize_glossary_entries(const std::vector<Entry>& entries) {
  auto keyed = normalize_keyed(entries);
  if (!keyed) return std::unexpected(keyed.error());
  return entries_of(std::move(*keyed));
}

// The tag is judged before the entries. A valid language that no entry translates is no error: the
// context then lists the terms and has no pairs.
std::expected<GlossaryContext, GlossaryError> language_context(const std::vector<Entry>& entries,
                                                               std::string_view tag) {
  auto lower = normalize_language_tag(tag);
  if (!lower) return std::unexpected(lower.error());
  auto keyed = normalize_keyed(entries);
  if (!keyed) return std::unexpected(keyed.error());
  return context_of(*keyed, &*lower);
}

std::expected<void, GlossaryError> check_context_terms(const GlossaryContext& context) {
  if (context.terms.size() > kMaxContextTerms || context.translation_terms.size() > kMaxContextTerms) {
    return std::unexpected(E::TermCount{kMaxContextTerms});
  }
  const auto check = [](const std::string& text) -> std::expected<void, GlossaryError> {
    auto term = normalize_term(text);
    if (!term) return std::unexpected(term.error());
    // A context must hold terms in their final form. Unlike normalize_term, which trims quietly,
    // this refuses a term that trimming would alter.
    if (*term != text) return std::unexpected(E::TermWhitespace{});
    return {};
  };
  for (const auto& term : context.terms) {
    if (auto ok = check(term); !ok) return ok;
  }
  for (const auto& pair : context.translation_terms) {
    if (auto ok = check(pair.source); !ok) return ok;
    if (auto ok = check(pair.target); !ok) return ok;
  }
  return {};
}

// Terms are checked before the text is built, so a faulty term is reported as such and not as a
// serialization error. The count covers the scalars of the whole serialized text, not just those
// of the terms.
std::expected<std::uint64_t, GlossaryError> context_characters(const GlossaryContext& context) {
  if (auto ok = check_context_terms(context); !ok) return std::unexpected(ok.error());
  const std::string text = glossary_context_text(context);
  // The writer passes bytes through; text that is not UTF-8 is no JSON text.
  if (!core::utf8::is_valid(text)) return std::unexpected(E::ContextSerialization{});
  return core::utf8::count_scalars(text);
}

std::expected<std::vector<ContextUsage>, GlossaryError> glossary_context_usage(const std::vector<Entry>& entries,
                                                                               std::uint64_t limit) {
  if (limit < kMinContextLimit || limit > kMaxContextLimit) {
    return std::unexpected(E::ContextLimit{kMinContextLimit, kMaxContextLimit});
  }
  auto keyed = normalize_keyed(entries);
  if (!keyed) return std::unexpected(keyed.error());
  return usage_of(*keyed, limit);
}

std::expected<std::vector<Entry>, GlossaryError> validate_glossary(const std::vector<Entry>& entries,
                                                                   std::uint64_t limit) {
  // Faults in the entries are reported ahead of a limit out of range, the reverse of the order in
  // glossary_context_usage.
  auto keyed = normalize_keyed(entries);
  if (!keyed) return std::unexpected(keyed.error());
  if (limit < kMinContextLimit || limit > kMaxContextLimit) {
    return std::unexpected(E::ContextLimit{kMinContextLimit, kMaxContextLimit});
  }
  auto usage = usage_of(*keyed, limit);
  if (!usage) return std::unexpected(usage.error());
  for (const auto& item : *usage) {
    // Using exactly the limit is allowed. As the recognition row comes first, its excess is
    // reported before that of a language.
    if (item.characters > item.limit) return std::unexpected(E::ContextExceeded{item.characters, item.limit});
  }
  return entries_of(std::move(*keyed));
}

// Matches entries by term_key, so a change of case alone counts as changed, not as one removed and
// one new. From `Alpha`, `Beta` to `ALPHA`, `Gamma` the result is 1 changed, 1 new and 1 removed.
ChangeCounts glossary_change_counts(const std::vector<Entry>& old_entries, const std::vector<Entry>& new_entries) {
  // A list that repeats a key (it was never normalised) is keyed by its first entry.
  const auto keyed = [](const std::vector<Entry>& entries) {
    // The map points into the caller's list and copies no entries, so it must not outlive that
    // list.
    std::map<std::string, const Entry*> out;
    for (const auto& entry : entries) out.emplace(term_key(entry.source), &entry);
    return out;
  };
  const auto old_keyed = keyed(old_entries);
  const auto new_keyed = keyed(new_entries);
  ChangeCounts counts;
  for (const auto& [key, entry] : new_keyed) {
    const auto it = old_keyed.find(key);
    if (it == old_keyed.end()) {
      ++counts.new_;
    } else if (it->second->source != entry->source || it->second->targets != entry->targets) {
      ++counts.changed;
    }
  }
  for (const auto& [key, entry] : old_keyed) {
    if (!new_keyed.contains(key)) ++counts.removed;
  }
  return counts;
}

}  // namespace quarn::protocol
