#pragma once

// The plan of an archive package: which entries the ZIP holds (the MP3 of every
// available input and channel track, every available transcript side, every available
// timeline, and "manifest.json" last), the manifest that lists every item with its
// state including what is missing and why, and a snapshot of what the server reported,
// by which the save notices that the archive changed while the package was written.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarn/app/runtime/runtime_command.hpp"
#include "quarn/core/error_kind.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/uuid.hpp"
#include "quarn/sender_client/api_client.hpp"

namespace quarn::app::archive {

enum class PackageEntryKind : std::uint8_t { audio = 0, text = 1, timeline = 2 };

struct PackageEntry {
  std::string name;
  PackageEntryKind kind = PackageEntryKind::audio;
  ArchiveTrack track;            // audio
  core::Uuid text_recording_id;  // text and timeline
  TextSide side = TextSide::Original;  // text
};

struct ArchivePackagePlan {
  std::vector<PackageEntry> entries;  // in ZIP order, without the manifest
  core::json::Value manifest;
  core::json::Value snapshot;
  core::Uuid space_id;
  core::Uuid broadcast_id;
};

inline constexpr std::int64_t kManifestVersion = 2;

// Gathers and checks the broadcast's records and decides every item's state; the
// requests go one after another. The first failure ends it (Invalid for a nil id,
// Conflict for a broadcast that is not archived or changed between its two fetches and
// for open tracks or transcripts, ServerUpdateRequired without archive media, Server
// for anything that breaks a rule, else the request's kind).
boost::asio::awaitable<std::expected<ArchivePackagePlan, core::ErrorKind>> build_archive_package(
    const sender_client::ApiClient& client, const core::Uuid& space_id, const core::Uuid& broadcast_id);

// "manifest.json" as written: two-space indentation, members in byte order, no line
// break at the end.
std::string serialize_manifest(const core::json::Value& manifest);

// The entry name the TXT of one transcript side gets.
std::string text_entry_name(const core::Uuid& text_recording_id, TextSide side);

}  // namespace quarn::app::archive
