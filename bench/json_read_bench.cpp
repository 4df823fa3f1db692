// Reading a 1 MiB array of event-like records: straight into typed records with our
// reader, beside nlohmann::json::parse of the same bytes (which only builds a tree).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"

namespace json = quarn::core::json;

namespace bench {

// Builds one JSON text of just over 1 MiB and times three ways of reading it: into typed records,
// into this library's value tree, and into nlohmann's tree. The schema functions, overloaded on a
// tag for each type, tell the typed reader which keys map to which members. The generator and the
// schemas must agree, since a key that is missing or misspelt would fail the typed read. All three
// benches share the same lazily built text, so their byte rates compare directly.
enum class Status : std::uint8_t { Prepared, Live, Archived };
constexpr auto json_schema(json::Tag<Status>) {
  // The names are tied to the enumerators by position alone, so they must keep the declaration
  // order: "live" is second and stands for Live.
  return json::enumeration<Status>("Status", "prepared", "live", "archived");
}

struct Source {
  std::uint32_t id = 0;
  std::string label;
  float gain_db = 0;
  std::vector<std::uint16_t> channels;
};
constexpr auto json_schema(json::Tag<Source>) {
  // A source may hold just these four keys, so a key added to the generated sources has to be
  // added here too.
  return json::record<Source>("Source", json::Unknown::Refuse, json::req("id", &Source::id),
                              json::req("label", &Source::label), json::req("gain_db", &Source::gain_db),
                              json::req("channels", &Source::channels));
}

struct EventLike {
  quarn::core::Uuid id;
  std::string name;
  quarn::core::Timestamp starts_at;
  Status status = Status::Prepared;
  std::vector<Source> sources;
  bool archived = false;
  std::optional<std::string> notes;
};
constexpr auto json_schema(json::Tag<EventLike>) {
  // Unknown keys have to be ignored here because each generated event carries an "extra" object
  // with no member to receive it.
  return json::record<EventLike>("EventLike", json::Unknown::Ignore, json::req("id", &EventLike::id),
                                 json::req("name", &EventLike::name), json::req("starts_at", &EventLike::starts_at),
                                 json::req("status", &EventLike::status), json::req("sources", &EventLike::sources),
                                 json::req("archived", &EventLike::archived), json::opt("notes", &EventLike::notes));
}

std::string make_document() {
  std::string doc = "[";
  // The size is checked before each append, so the text passes 1048576 bytes by less than one
  // record plus the closing bracket.
  for (int i = 0; doc.size() < (1u << 20); ++i) {
    if (i) doc += ',';
    doc += fmt::format(
        R"({{"id":"67e55044-10b1-426f-9247-bb68{:08x}","name":"Gottesdienst am Sonntag {}","starts_at":"2024-03-{:02}T09:30:00.250Z",)"
        R"("status":"{}","sources":[{{"id":1,"label":"Kanzel","gain_db":-3.5,"channels":[0,1]}},)"
        R"({{"id":2,"label":"Orgel \u00fcber Empore","gain_db":0.0,"channels":[2]}}],"archived":{},"notes":{},"extra":{{"k":[1,2,3]}}}})",
        i, i, 1 + i % 28, i % 3 == 0 ? "live" : "prepared", i % 2 == 0 ? "true" : "false",
        i % 4 == 0 ? "null" : "\"Bitte Mikrofon prüfen\"");
  }
  doc += ']';
  return doc;
}

const std::string& document() {
  // Built on the first call and kept, which each bench makes before its timed loop.
  static const std::string doc = make_document();
  return doc;
}

}  // namespace bench

static void BM_QuarnTypedRead(benchmark::State& state) {
  const std::string& doc = bench::document();
  for (auto _ : state) {
    auto events = json::read<std::vector<bench::EventLike>>(doc);
    // A failed read marks the bench as failed, so the time of an early exit is not reported as a
    // result.
    if (!events) state.SkipWithError(events.error().to_string().c_str());
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_QuarnTypedRead)->Unit(benchmark::kMillisecond);

static void BM_QuarnValueTree(benchmark::State& state) {
  const std::string& doc = bench::document();
  for (auto _ : state) {
    auto tree = json::parse(doc);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_QuarnValueTree)->Unit(benchmark::kMillisecond);

static void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = bench::document();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
