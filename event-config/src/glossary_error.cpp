/*
 * Turns a GlossaryError into text in two forms: a German sentence for display and an English-named
 * debug form that shows the stored numbers. Both visit the variant returned by kind() with one
 * lambda per alternative and no catch-all. A new alternative therefore needs a lambda in both
 * visits, or the code stops compiling.
 */
#include "quarn/event_config/glossary_error.hpp"

#include <ostream>

namespace quarn::event_config {
namespace {

// Inherits from all the lambdas it is given and brings their call operators into one overload set,
// so std::visit can choose the lambda by the type of the active alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the compiler deduce the lambda types from the braces, which is needed because closure types
// cannot be written out by hand.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Some alternatives carry limits that the sentence leaves out, such as the maximum of TermCount;
// use the debug form when those numbers matter.
std::string fmt_glossary_error(const GlossaryError& error) {
  using E = GlossaryError;
  // std::visit demands the same return type from all lambdas. The explicit std::string return
  // types provide it, since a plain literal would otherwise make a lambda return const char*
  // beside others that return std::string.
  return std::visit(
      Overloaded{
          [](const E::TermCount&) -> std::string { return "Zu viele Glossarbegriffe"; },
          [](const E::TermWhitespace&) -> std::string { return "Glossarbegriffe müssen bereits getrimmt sein"; },
          [](const E::ContextSerialization&) -> std::string { return "Glossarkontext ungültig"; },
          [](const E::TermControl&) -> std::string { return "Begriffe dürfen keine Steuerzeichen enthalten"; },
          [](const E::TermLength& e) -> std::string {
            // The limits come from the error object and not from constants here, so the text
            // follows whatever check raised it. A minimum of 2 and a maximum of 80 give "Begriffe
            // benötigen 2–80 Zeichen".
            return fmt::format("Begriffe benötigen {}–{} Zeichen", e.minimum, e.maximum);
          },
          [](const E::ContextLimit& e) -> std::string {
            return fmt::format("Kontextgrenze muss zwischen {} und {} Zeichen liegen", e.minimum, e.maximum);
          },
          [](const E::EntryCount& e) -> std::string {
            return fmt::format("Ein Glossar darf höchstens {} Einträge enthalten", e.maximum);
          },
          [](const E::LanguageCount&) -> std::string { return "Zu viele Glossarsprachen"; },
          [](const E::Language&) -> std::string { return "Sprachkennung ungültig"; },
          [](const E::DuplicateLanguage&) -> std::string { return "Eine Zielsprache darf nur einmal vorkommen"; },
          [](const E::DuplicateSource&) -> std::string { return "Quellbegriffe dürfen nicht mehrfach vorkommen"; },
          [](const E::ContextExceeded&) -> std::string {
            return "Glossar überschreitet die Kontextgrenze einer Zielsprache";
          },
          [](const E::PasteSize&) -> std::string { return "Eingefügte Liste ist zu groß"; },
          [](const E::LineCount& e) -> std::string {
            return fmt::format("Eine Liste darf höchstens {} Zeilen enthalten", e.maximum);
          },
          [](const E::ColumnCount& e) -> std::string {
            return fmt::format("Eine Liste darf höchstens {} Spalten enthalten", e.maximum);
          },
          [](const E::ColumnMapping&) -> std::string {
            return "Jede Spalte zuordnen und genau einen Quellbegriff wählen";
          },
          [](const E::DuplicateColumnLanguage&) -> std::string {
            return "Eine Zielsprache darf nur einer Spalte zugeordnet sein";
          },
      },
      error.kind());
}

// Names the alternative and, where it has fields, lists them in braces. ContextExceeded shows both
// the measured characters and the limit, while the German sentence gives neither.
std::string debug_glossary_error(const GlossaryError& error) {
  using E = GlossaryError;
  // Doubled braces are how fmt writes a literal brace, so a TermCount with maximum 100 reads
  // "TermCount { maximum: 100 }". Lambdas without fields build a std::string explicitly to keep
  // the return types equal.
  return std::visit(
      Overloaded{
          [](const E::TermCount& e) { return fmt::format("TermCount {{ maximum: {} }}", e.maximum); },
          [](const E::TermWhitespace&) { return std::string("TermWhitespace"); },
          [](const E::ContextSerialization&) { return std::string("ContextSerialization"); },
          [](const E::TermControl&) { return std::string("TermControl"); },
          [](const E::TermLength& e) {
            return fmt::format("TermLength {{ minimum: {}, maximum: {} }}", e.minimum, e.maximum);
          },
          [](const E::ContextLimit& e) {
            return fmt::format("ContextLimit {{ minimum: {}, maximum: {} }}", e.minimum, e.maximum);
          },
          [](const E::EntryCount& e) { return fmt::format("EntryCount {{ maximum: {} }}", e.maximum); },
          [](const E::LanguageCount& e) { return fmt::format("LanguageCount {{ maximum: {} }}", e.maximum); },
          [](const E::Language&) { return std::string("Language"); },
          [](const E::DuplicateLanguage&) { return std::string("DuplicateLanguage"); },
          [](const E::DuplicateSource&) { return std::string("DuplicateSource"); },
          [](const E::ContextExceeded& e) {
            return fmt::format("ContextExceeded {{ characters: {}, limit: {} }}", e.characters, e.limit);
          },
          [](const E::PasteSize& e) { return fmt::format("PasteSize {{ maximum: {} }}", e.maximum); },
          [](const E::LineCount& e) { return fmt::format("LineCount {{ maximum: {} }}", e.maximum); },
          [](const E::ColumnCount& e) { return fmt::format("ColumnCount {{ maximum: {} }}", e.maximum); },
          [](const E::ColumnMapping&) { return std::string("ColumnMapping"); },
          [](const E::DuplicateColumnLanguage&) { return std::string("DuplicateColumnLanguage"); },
      },
      error.kind());
}

// GoogleTest finds a function of this name and signature through argument-dependent lookup and
// uses it to print values in failed assertions. For that it has to stay in the namespace of
// GlossaryError.
void PrintTo(const GlossaryError& error, std::ostream* os) { *os << debug_glossary_error(error); }

}  // namespace quarn::event_config
