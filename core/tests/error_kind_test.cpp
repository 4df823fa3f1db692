/*
 * Checks the numbered error kinds against a hand-written copy of their names, German messages and
 * log levels. kTable holds that copy in number order, and the first test walks it by index, so a
 * kind that is added, removed or moved shows up there. The later tests state their expectations as
 * literals and don't read the table: distinct names, a number past the last kind, formatting
 * through fmt, a sample of levels and fragments of some messages. The tests share no mutable
 * state, so their order doesn't matter.
 */
#include "quarn/core/error_kind.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quarn::core {
namespace {

// One expected row. The two texts are views of string literals, which live for the whole program,
// so the table owns nothing.
struct KindRow {
  // Kept apart from kind so that the numeric value is written out as a literal; a renumbered
  // enumerator then disagrees with its row instead of changing both sides at once.
  int number;
  ErrorKind kind;
  std::string_view name;
  // Not unique: rows 11 and 13 share one text, as do 10 and 43, so a message can't be used to find
  // its kind.
  std::string_view message;
  // Error or Warn in every row; no kind is logged at Trace, Debug or Info.
  LogLevel level;
};

// The full table as the product defines it: number, name, German message, level.
const KindRow kTable[] = {
    {0, ErrorKind::InvalidServer, "InvalidServer", "Bitte HTTPS oder einen lokalen Server wie http://127.0.0.1:18080 eingeben.", LogLevel::Error},
    {1, ErrorKind::Network, "Network", "Der Server ist nicht erreichbar. Bitte Verbindung und Serverprofil prüfen.", LogLevel::Error},
    {2, ErrorKind::Unauthorized, "Unauthorized", "Anmeldung oder Berechtigung ist nicht mehr gültig. Bitte erneut anmelden.", LogLevel::Warn},
    {3, ErrorKind::Conflict, "Conflict", "Der Serverzustand hat sich geändert. Bitte die Ansicht aktualisieren.", LogLevel::Warn},
    {4, ErrorKind::RateLimited, "RateLimited", "Zu viele Anfragen. Bitte kurz warten.", LogLevel::Warn},
    {5, ErrorKind::Invalid, "Invalid", "Der Server hat die Anfrage abgelehnt. Bitte Encoderpasswort, Quellen und Veranstaltung prüfen.", LogLevel::Warn},
    {6, ErrorKind::NotFound, "NotFound", "Der gewählte Eintrag ist nicht mehr verfügbar.", LogLevel::Warn},
    {7, ErrorKind::Server, "Server", "Der Server konnte die Anfrage nicht verarbeiten.", LogLevel::Error},
    {8, ErrorKind::AudioUnavailable, "AudioUnavailable", "Audioworker oder Audiotransport ist nicht bereit.", LogLevel::Error},
    {9, ErrorKind::ServerUpdateRequired, "ServerUpdateRequired", "Dieser Server unterstützt die benötigten Veranstaltungsfunktionen noch nicht.", LogLevel::Error},
    {10, ErrorKind::AudioBackpressure, "AudioBackpressure", "Der Audiopuffer ist übergelaufen. Die betroffene Ausgabe wurde gestoppt.", LogLevel::Error},
    {11, ErrorKind::Vault, "Vault", "Die Anmeldung konnte nicht im Systemspeicher gelesen oder gespeichert werden.", LogLevel::Error},
    {12, ErrorKind::OfflineLogout, "OfflineLogout", "Der Server ist offline. Die Abmeldung konnte nicht bestätigt werden.", LogLevel::Error},
    {13, ErrorKind::StoredSession, "StoredSession", "Die Anmeldung konnte nicht im Systemspeicher gelesen oder gespeichert werden.", LogLevel::Error},
    {14, ErrorKind::ServerNotConfigured, "ServerNotConfigured", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Error},
    {15, ErrorKind::PreferencesUnavailable, "PreferencesUnavailable", "Die Einstellungen konnten nicht gespeichert werden.", LogLevel::Error},
    {16, ErrorKind::ProfileInvalid, "ProfileInvalid", "Profilname oder Serveradresse ist ungültig.", LogLevel::Error},
    {17, ErrorKind::ProfileInUse, "ProfileInUse", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Warn},
    {18, ErrorKind::ProfileSwitchBlocked, "ProfileSwitchBlocked", "Bitte zuerst die laufende Audioverarbeitung stoppen.", LogLevel::Warn},
    {19, ErrorKind::LanguageUnavailable, "LanguageUnavailable", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Error},
    {20, ErrorKind::AccountChanged, "AccountChanged", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Warn},
    {21, ErrorKind::ParticipantLinkChanged, "ParticipantLinkChanged", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Warn},
    {22, ErrorKind::ClipboardUnavailable, "ClipboardUnavailable", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Error},
    {23, ErrorKind::BrowserUnavailable, "BrowserUnavailable", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Error},
    {24, ErrorKind::AudioDevicesUnavailable, "AudioDevicesUnavailable", "Das Audiogerät ist nicht verfügbar oder seine Konfiguration hat sich geändert.", LogLevel::Error},
    {25, ErrorKind::AudioAlreadyActive, "AudioAlreadyActive", "Bitte zuerst die laufende Audioverarbeitung stoppen.", LogLevel::Warn},
    {26, ErrorKind::ConnectionInsufficient, "ConnectionInsufficient", "Die gemessene Senderate liegt unter der vorgesehenen MP3-Datenrate. Bitte die Verbindung prüfen oder den Start ausdrücklich bestätigen.", LogLevel::Error},
    {27, ErrorKind::ConnectionTesting, "ConnectionTesting", "Bitte die laufende Verbindungsprüfung beenden oder abbrechen.", LogLevel::Warn},
    {28, ErrorKind::RuntimeUnavailable, "RuntimeUnavailable", "Die Quarn-Steuerung ist nicht mehr verfügbar. Bitte die App erneut starten.", LogLevel::Error},
    {29, ErrorKind::AudioStopping, "AudioStopping", "Die Audioverarbeitung wird noch beendet. Bitte kurz warten.", LogLevel::Error},
    {30, ErrorKind::AudioPreviewUnavailable, "AudioPreviewUnavailable", "Das Eingangsgerät kann mit diesem Format nicht geöffnet werden.", LogLevel::Error},
    {31, ErrorKind::AudioInputNotReady, "AudioInputNotReady", "Bitte zuerst das gewählte Eingangssignal prüfen. Es muss fehlerfrei erfasst werden.", LogLevel::Error},
    {32, ErrorKind::AudioInputFailed, "AudioInputFailed", "Das Eingangsgerät ist ausgefallen oder wurde getrennt. Bitte das Gerät prüfen und erneut auswählen.", LogLevel::Error},
    {33, ErrorKind::AudioInputSilent, "AudioInputSilent", "Das Eingangsgerät liefert keine Audiodaten mehr. Bitte Verbindung und Auswahl des Geräts prüfen.", LogLevel::Error},
    {34, ErrorKind::BroadcastActive, "BroadcastActive", "Während einer laufenden Übertragung nicht möglich.", LogLevel::Warn},
    {35, ErrorKind::BroadcastStopped, "BroadcastStopped", "Die Übertragung ist bereits beendet.", LogLevel::Error},
    {36, ErrorKind::EventCannotCapture, "EventCannotCapture", "Diese Übertragung kann nicht mehr gestartet werden. Bitte die Veranstaltung aktualisieren.", LogLevel::Error},
    {37, ErrorKind::AudioProfileUnavailable, "AudioProfileUnavailable", "Das Eingangsgerät kann mit diesem Format nicht geöffnet werden.", LogLevel::Error},
    {38, ErrorKind::AudioProfileChanged, "AudioProfileChanged", "Das Audiogerät ist nicht verfügbar oder seine Konfiguration hat sich geändert.", LogLevel::Error},
    {39, ErrorKind::AudioFormat, "AudioFormat", "Das Audioformat wird nicht unterstützt.", LogLevel::Error},
    {40, ErrorKind::AudioRouting, "AudioRouting", "Die Audiozuordnung ist ungültig oder das Ausgangspaar ist bereits belegt.", LogLevel::Error},
    {41, ErrorKind::AudioGain, "AudioGain", "Die Verstärkung liegt außerhalb des erlaubten Bereichs.", LogLevel::Error},
    {42, ErrorKind::AudioTimeline, "AudioTimeline", "Die Audiozeitachse ist unterbrochen.", LogLevel::Error},
    {43, ErrorKind::AudioOverflow, "AudioOverflow", "Der Audiopuffer ist übergelaufen. Die betroffene Ausgabe wurde gestoppt.", LogLevel::Error},
    {44, ErrorKind::AudioResampling, "AudioResampling", "Das Audioformat wird nicht unterstützt.", LogLevel::Error},
    {45, ErrorKind::AudioFile, "AudioFile", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Error},
    {46, ErrorKind::AudioDevice, "AudioDevice", "Das Audiogerät ist nicht verfügbar oder seine Konfiguration hat sich geändert.", LogLevel::Error},
    {47, ErrorKind::EncoderNotConfigured, "EncoderNotConfigured", "Für diese Quelle fehlt ein geeigneter MP3-Eingang auf dem Server.", LogLevel::Error},
    {48, ErrorKind::EncoderFormat, "EncoderFormat", "Für diese Quelle fehlt ein geeigneter MP3-Eingang auf dem Server.", LogLevel::Error},
    {49, ErrorKind::EncoderConnection, "EncoderConnection", "Die Audioverbindung zum Server wurde unterbrochen.", LogLevel::Error},
    {50, ErrorKind::EncoderRejected, "EncoderRejected", "Der Server hat den Audioeingang abgelehnt.", LogLevel::Error},
    {51, ErrorKind::UpdateUnavailable, "UpdateUnavailable", "Der Server benötigt eine neuere Quarn-Version.", LogLevel::Error},
    {52, ErrorKind::UpdateFailed, "UpdateFailed", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", LogLevel::Error},
    {53, ErrorKind::ExportActive, "ExportActive", "Bitte zuerst das laufende Speichern abschließen oder abbrechen.", LogLevel::Warn},
    {54, ErrorKind::ExportTargetExists, "ExportTargetExists", "Die Zieldatei existiert bereits. Bitte einen neuen Dateinamen wählen.", LogLevel::Warn},
    {55, ErrorKind::ExportFileUnavailable, "ExportFileUnavailable", "Die Datei konnte am gewählten Speicherort nicht geschrieben werden.", LogLevel::Error},
    {56, ErrorKind::ExportPreparationFailed, "ExportPreparationFailed", "Der Server konnte diese Aufnahme nicht aufbereiten.", LogLevel::Error},
    {57, ErrorKind::LogUnavailable, "LogUnavailable", "Das lokale Fehlerprotokoll konnte nicht gelesen werden.", LogLevel::Error},
};

// Puts every row to the three lookups. Since the row count equals kErrorKindCount and row i must
// hold kind i, the kinds 0 to 57 are covered without a gap or a repeat.
TEST(ErrorKind, TableCoversEveryKindInOrder) {
  // An assertion rather than an expectation: with a row too many or too few the rows below could
  // be shifted, so the test ends here with the count mismatch alone.
  ASSERT_EQ(std::size(kTable), kErrorKindCount);
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    const KindRow& row = kTable[i];
    // The expectations don't stop the loop, so several rows can fail in one run; the trace adds
    // the row's name to each failure.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.number, static_cast<int>(i));
    // Ties the enumerator to the literal number. With the line above, index, number and enum value
    // all agree, for example 17 for ProfileInUse; two swapped rows fail at both places.
    EXPECT_EQ(static_cast<int>(row.kind), row.number);
    EXPECT_EQ(error_kind_name(row.kind), row.name);
    EXPECT_EQ(error_kind_message(row.kind), row.message);
    EXPECT_EQ(error_kind_log_level(row.kind), row.level);
    // Equality would also hold if table and lookup were both empty, so a blank name is ruled out
    // separately. Empty is what a number without a kind yields, as the next test shows.
    EXPECT_FALSE(error_kind_name(row.kind).empty());
    EXPECT_FALSE(error_kind_message(row.kind).empty());
  }
}

TEST(ErrorKind, NamesAreDistinctAndThereIsNoKind58) {
  // Compares the text, not the address, so two kinds with equal names fall into one entry and the
  // size drops below kErrorKindCount.
  std::set<std::string_view> names;
  // A single kind without a name would still count as one distinct entry here; the check for empty
  // names in the table test catches that case.
  for (std::size_t i = 0; i < kErrorKindCount; ++i) names.insert(error_kind_name(static_cast<ErrorKind>(i)));
  EXPECT_EQ(names.size(), kErrorKindCount);
  // Pins the last kind, which makes 58 the first unused number. Appending a kind after it needs a
  // new table row, and the casts to 58 below would have to become 59.
  EXPECT_EQ(static_cast<int>(ErrorKind::LogUnavailable), 57);
  // Only a cast can produce 58; it maps to no entry rather than to a catch-all kind.
  EXPECT_TRUE(error_kind_name(static_cast<ErrorKind>(58)).empty());
  // The message is a lookup of its own, so it is probed out of range too.
  EXPECT_TRUE(error_kind_message(static_cast<ErrorKind>(58)).empty());
}

// Vault and StoredSession carry the same message, so only the name tells them apart in a log.
// Formatting an ErrorKind writes that name, not the message. The last check pads the six letters
// of Server with four spaces to a width of 10.
TEST(ErrorKind, SharedMessagesKeepDistinctNamesInTheLogLine) {
  // The premise of the test: if the two messages ever differ, the lines below no longer show
  // anything about shared texts, hence the assertion.
  ASSERT_EQ(error_kind_message(ErrorKind::Vault), error_kind_message(ErrorKind::StoredSession));
  EXPECT_EQ(fmt::format("Befehl {} fehlgeschlagen: {}", "sign_in", ErrorKind::Vault),
            "Befehl sign_in fehlgeschlagen: Vault");
  EXPECT_EQ(fmt::format("Befehl {} fehlgeschlagen: {}", "sign_in", ErrorKind::StoredSession),
            "Befehl sign_in fehlgeschlagen: StoredSession");
  // Width and alignment come from the string_view formatter.
  EXPECT_EQ(fmt::format("[{:>10}]", ErrorKind::Server), "[    Server]");
}

// A sample of levels stated independently of kTable, so an edit that changes table and lookup
// together still has to pass here.
TEST(ErrorKind, LogLevels) {
  EXPECT_EQ(error_kind_log_level(ErrorKind::Unauthorized), LogLevel::Warn);
  EXPECT_EQ(error_kind_log_level(ErrorKind::Network), LogLevel::Error);
  // Kinds 53 to 56 are neighbours but split in the middle: the first two warn, the last two are
  // errors, so the level doesn't follow from the number range.
  EXPECT_EQ(error_kind_log_level(ErrorKind::ExportActive), LogLevel::Warn);
  EXPECT_EQ(error_kind_log_level(ErrorKind::ExportTargetExists), LogLevel::Warn);
  EXPECT_EQ(error_kind_log_level(ErrorKind::ExportFileUnavailable), LogLevel::Error);
  EXPECT_EQ(error_kind_log_level(ErrorKind::ExportPreparationFailed), LogLevel::Error);
  // Chains both lookups, kind to level and level to text: Conflict gives Warn and then WARN.
  EXPECT_EQ(log_level_name(error_kind_log_level(ErrorKind::Conflict)), "WARN");
  EXPECT_EQ(log_level_name(error_kind_log_level(ErrorKind::Server)), "ERROR");
}

// Searches for fragments, which must survive even when the table and the texts are reworded
// together. The umlaut is given as the bytes C3 BC, which keeps that check independent of the
// encoding the compiler assumes for the source.
TEST(ErrorKind, MessagesNameTheProductAndTheExampleAddress) {
  EXPECT_NE(error_kind_message(ErrorKind::RuntimeUnavailable).find("Quarn"), std::string_view::npos);
  EXPECT_NE(error_kind_message(ErrorKind::UpdateUnavailable).find("Quarn"), std::string_view::npos);
  EXPECT_NE(error_kind_message(ErrorKind::InvalidServer).find("http://127.0.0.1:18080"), std::string_view::npos);
  // The texts are UTF-8: "ü" is two bytes.
  EXPECT_NE(error_kind_message(ErrorKind::Network).find("\xC3\xBC"), std::string_view::npos);
}

TEST(LogLevel, Names) {
  EXPECT_EQ(log_level_name(LogLevel::Trace), "TRACE");
  EXPECT_EQ(log_level_name(LogLevel::Debug), "DEBUG");
  EXPECT_EQ(log_level_name(LogLevel::Info), "INFO");
  EXPECT_EQ(log_level_name(LogLevel::Warn), "WARN");
  EXPECT_EQ(log_level_name(LogLevel::Error), "ERROR");
}

}  // namespace
}  // namespace quarn::core
