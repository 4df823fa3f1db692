// Which network inputs count as changed between the loaded event's configuration and
// the configuration of the broadcast the server runs.

#include <gtest/gtest.h>

#include "quarn/app/runtime/network_input_sync.hpp"
#include "quarn/event_config/config_edits.hpp"

namespace quarn::app {
namespace {

using event_config::EventConfig;
using event_config::ImportProfile;
using event_config::InputKind;

// Puts n into the last byte and leaves the others at zero, so different numbers give different
// ids.
core::Uuid id_of(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = n;
  return core::Uuid(bytes);
}

// Sources 1 and 2 are network inputs with a template each, source 3 is a device without one. The
// cases edit by position, so sources[0] and ingest_templates[0] both have to belong to id 1.
EventConfig config_with_inputs() {
  EventConfig config;
  for (std::uint8_t n : {1, 2, 3}) {
    event_config::InputSource s;
    s.id = id_of(n);
    s.label = "Eingang";
    s.language = "de";
    s.input_kind = n == 3 ? InputKind::Device : InputKind::Network;
    config.sources.push_back(s);
  }
  config.ingest_templates.push_back(event_config::default_ingest_template(id_of(1), 1, ImportProfile::RtmpListen));
  config.ingest_templates.push_back(event_config::default_ingest_template(id_of(2), 1, ImportProfile::SrtFetchAudio));
  return config;
}

TEST(NetworkInputSync, ChangedInputsAreThoseWhoseSourceOrTemplateDiffer) {
  struct Case {
    const char* what;
    void (*change)(EventConfig&);
    std::vector<core::Uuid> changed;
  };
  // A renamed device does not count, but a device turned into a network input does. An input that
  // is missing from the configuration yet still running is reported as well.
  const Case cases[] = {
      {"same", [](EventConfig&) {}, {}},
      {"device source renamed", [](EventConfig& c) { c.sources[2].label = "Neu"; }, {}},
      {"network source renamed", [](EventConfig& c) { c.sources[0].label = "Neu"; }, {id_of(1)}},
      {"template profile", [](EventConfig& c) { c.ingest_templates[1].settings.profile = ImportProfile::RtpOpus; },
       {id_of(2)}},
      {"template dropped", [](EventConfig& c) { c.ingest_templates.erase(c.ingest_templates.begin()); }, {id_of(1)}},
      {"network input removed",
       [](EventConfig& c) {
         // Removes source 2 together with its template, the last of the two, so no template is
         // left without a source.
         c.sources.erase(c.sources.begin() + 1);
         c.ingest_templates.pop_back();
       },
       {id_of(2)}},
      {"device became network", [](EventConfig& c) { c.sources[2].input_kind = InputKind::Network; }, {id_of(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EventConfig running = config_with_inputs();
    // The change goes into a copy, so the running side keeps the original configuration to compare
    // with.
    EventConfig configured = running;
    c.change(configured);
    EXPECT_EQ(changed_network_inputs(configured, running), c.changed);
  }
}

}  // namespace
}  // namespace quarn::app
