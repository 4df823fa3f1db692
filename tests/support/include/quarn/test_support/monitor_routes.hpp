#pragma once

// The stand-in server's monitor routes for one event: the grant a receiver asks for
// (POST events/{id}/monitor/live), its usage reports (POST events/{id}/monitor/usage,
// answered 204) and the event record its checks read (GET events/{id}). The test
// scripts the grant answer and the event record while the server runs and reads back
// every report's body in arrival order.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/test_support/stand_in_server.hpp"

namespace quarn::test_support {

struct GrantFields {
  std::string url;
  std::string token = "room-token-good";
  std::string channel_id;
  std::string track_name;
  std::string publisher;
  std::optional<std::string> usage_id;  // none: "usage_id": null
};

// The grant as the server writes it.
std::string grant_json(const GrantFields& fields);

class MonitorRoutes {
 public:
  MonitorRoutes(StandInServer& server, std::string event_id);

  // What the grant request is answered with (default: 500 with an empty body).
  void set_grant(unsigned status, std::string body);
  // The event record GET events/{id} answers with (default: 404).
  void set_event(std::string body);

  std::size_t grant_requests() const;
  // The bodies of the usage reports, in arrival order.
  std::vector<std::string> usage_reports() const;
  std::size_t event_reads() const;

 private:
  struct Script {
    std::mutex mutex;
    unsigned grant_status = 500;
    std::string grant_body;
    std::optional<std::string> event_body;
  };
  StandInServer& server_;
  std::string prefix_;
  std::shared_ptr<Script> script_;
  std::size_t count(std::string_view method, std::string_view path) const;
};

}  // namespace quarn::test_support
