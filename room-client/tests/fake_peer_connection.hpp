#pragma once

// A peer connection for the negotiation tests: offers come from a script, every call is
// recorded, descriptions are kept as they were set.

#include <deque>
#include <string>
#include <vector>

#include "quarn/room_client/peer_connection.hpp"

namespace quarn::room_client::testing {

class FakeConnection final : public PeerConnection {
 public:
  explicit FakeConnection(std::string answer_text = {}) : answer(std::move(answer_text)) {}

  std::deque<std::expected<std::string, RoomError>> offers;
  std::string answer;
  std::vector<std::string> calls;
  std::vector<SessionDescription> local, remote;
  bool offer_outstanding = false;

  std::expected<void, RoomError> create_data_channel(std::string_view label, bool) override {
    calls.push_back("channel " + std::string(label));
    return {};
  }
  std::expected<void, RoomError> add_recvonly_transceiver(MediaKind kind) override {
    calls.push_back(kind == MediaKind::Audio ? "audio" : "video");
    return {};
  }
  asio::awaitable<std::expected<std::string, RoomError>> create_offer(OfferOptions) override {
    calls.emplace_back("create offer");
    auto next = offers.front();
    offers.pop_front();
    co_return next;
  }
  asio::awaitable<std::expected<std::string, RoomError>> create_answer() override {
    calls.emplace_back("create answer");
    co_return answer;
  }
  asio::awaitable<std::expected<void, RoomError>> set_local_description(SessionDescription d) override {
    calls.emplace_back("set local");
    offer_outstanding = d.type == SdpType::Offer;
    local.push_back(std::move(d));
    co_return std::expected<void, RoomError>{};
  }
  asio::awaitable<std::expected<void, RoomError>> set_remote_description(SessionDescription d) override {
    calls.emplace_back("set remote");
    if (d.type == SdpType::Answer) offer_outstanding = false;
    remote.push_back(std::move(d));
    co_return std::expected<void, RoomError>{};
  }
  std::expected<void, RoomError> set_configuration(const std::vector<IceServer>&) override { return {}; }
  bool has_local_offer_without_answer() const override { return offer_outstanding; }
  std::expected<void, RoomError> add_ice_candidate(const IceCandidate&) override {
    ++ice_candidates;
    return {};
  }
  std::size_t ice_candidates = 0;
  bool connected() const override { return connects; }
  bool connects = true;
  bool closed() const override { return false; }
};

}  // namespace quarn::room_client::testing
