/*
 * Maps each error kind to a fixed name, a German message and a log level. The data sits in one
 * constant table indexed by the numeric value of the kind, and the three public functions are thin
 * lookups through info, which gives a fallback row for values outside the table. Because the
 * position of a row is its only link to the enumeration, compile-time checks compare the count and
 * a few chosen rows.
 */
#include "quarn/core/error_kind.hpp"

#include <array>

namespace quarn::core {
namespace {

struct KindInfo {
  // Matches the spelling of the enumerator where the assertions below compare it, which is what
  // makes a shifted row detectable.
  std::string_view name;
  // Not unique: Vault and StoredSession, for example, carry the same sentence, so a kind cannot be
  // recovered from its message.
  std::string_view message;
  LogLevel level;
};

// One-letter names keep the level column of the table short; the unnamed namespace confines them
// to this translation unit.
constexpr LogLevel W = LogLevel::Warn;
constexpr LogLevel E = LogLevel::Error;

// One row per kind, in the enumeration's order; the static_asserts below keep the two in step.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"InvalidServer", "Bitte HTTPS oder einen lokalen Server wie http://127.0.0.1:18080 eingeben.", E},
    {"Network", "Der Server ist nicht erreichbar. Bitte Verbindung und Serverprofil prüfen.", E},
    {"Unauthorized", "Anmeldung oder Berechtigung ist nicht mehr gültig. Bitte erneut anmelden.", W},
    {"Conflict", "Der Serverzustand hat sich geändert. Bitte die Ansicht aktualisieren.", W},
    {"RateLimited", "Zu viele Anfragen. Bitte kurz warten.", W},
    {"Invalid", "Der Server hat die Anfrage abgelehnt. Bitte Encoderpasswort, Quellen und Veranstaltung prüfen.", W},
    {"NotFound", "Der gewählte Eintrag ist nicht mehr verfügbar.", W},
    {"Server", "Der Server konnte die Anfrage nicht verarbeiten.", E},
    {"AudioUnavailable", "Audioworker oder Audiotransport ist nicht bereit.", E},
    {"ServerUpdateRequired", "Dieser Server unterstützt die benötigten Veranstaltungsfunktionen noch nicht.", E},
    {"AudioBackpressure", "Der Audiopuffer ist übergelaufen. Die betroffene Ausgabe wurde gestoppt.", E},
    {"Vault", "Die Anmeldung konnte nicht im Systemspeicher gelesen oder gespeichert werden.", E},
    {"OfflineLogout", "Der Server ist offline. Die Abmeldung konnte nicht bestätigt werden.", E},
    {"StoredSession", "Die Anmeldung konnte nicht im Systemspeicher gelesen oder gespeichert werden.", E},
    {"ServerNotConfigured", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", E},
    {"PreferencesUnavailable", "Die Einstellungen konnten nicht gespeichert werden.", E},
    {"ProfileInvalid", "Profilname oder Serveradresse ist ungültig.", E},
    {"ProfileInUse", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", W},
    {"ProfileSwitchBlocked", "Bitte zuerst die laufende Audioverarbeitung stoppen.", W},
    {"LanguageUnavailable", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", E},
    {"AccountChanged", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", W},
    {"ParticipantLinkChanged", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", W},
    {"ClipboardUnavailable", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", E},
    {"BrowserUnavailable", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", E},
    {"AudioDevicesUnavailable", "Das Audiogerät ist nicht verfügbar oder seine Konfiguration hat sich geändert.", E},
    {"AudioAlreadyActive", "Bitte zuerst die laufende Audioverarbeitung stoppen.", W},
    {"ConnectionInsufficient", "Die gemessene Senderate liegt unter der vorgesehenen MP3-Datenrate. Bitte die Verbindung prüfen oder den Start ausdrücklich bestätigen.", E},
    {"ConnectionTesting", "Bitte die laufende Verbindungsprüfung beenden oder abbrechen.", W},
    {"RuntimeUnavailable", "Die Quarn-Steuerung ist nicht mehr verfügbar. Bitte die App erneut starten.", E},
    {"AudioStopping", "Die Audioverarbeitung wird noch beendet. Bitte kurz warten.", E},
    {"AudioPreviewUnavailable", "Das Eingangsgerät kann mit diesem Format nicht geöffnet werden.", E},
    {"AudioInputNotReady", "Bitte zuerst das gewählte Eingangssignal prüfen. Es muss fehlerfrei erfasst werden.", E},
    {"AudioInputFailed", "Das Eingangsgerät ist ausgefallen oder wurde getrennt. Bitte das Gerät prüfen und erneut auswählen.", E},
    {"AudioInputSilent", "Das Eingangsgerät liefert keine Audiodaten mehr. Bitte Verbindung und Auswahl des Geräts prüfen.", E},
    {"BroadcastActive", "Während einer laufenden Übertragung nicht möglich.", W},
    {"BroadcastStopped", "Die Übertragung ist bereits beendet.", E},
    {"EventCannotCapture", "Diese Übertragung kann nicht mehr gestartet werden. Bitte die Veranstaltung aktualisieren.", E},
    {"AudioProfileUnavailable", "Das Eingangsgerät kann mit diesem Format nicht geöffnet werden.", E},
    {"AudioProfileChanged", "Das Audiogerät ist nicht verfügbar oder seine Konfiguration hat sich geändert.", E},
    {"AudioFormat", "Das Audioformat wird nicht unterstützt.", E},
    {"AudioRouting", "Die Audiozuordnung ist ungültig oder das Ausgangspaar ist bereits belegt.", E},
    {"AudioGain", "Die Verstärkung liegt außerhalb des erlaubten Bereichs.", E},
    {"AudioTimeline", "Die Audiozeitachse ist unterbrochen.", E},
    {"AudioOverflow", "Der Audiopuffer ist übergelaufen. Die betroffene Ausgabe wurde gestoppt.", E},
    {"AudioResampling", "Das Audioformat wird nicht unterstützt.", E},
    {"AudioFile", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", E},
    {"AudioDevice", "Das Audiogerät ist nicht verfügbar oder seine Konfiguration hat sich geändert.", E},
    {"EncoderNotConfigured", "Für diese Quelle fehlt ein geeigneter MP3-Eingang auf dem Server.", E},
    {"EncoderFormat", "Für diese Quelle fehlt ein geeigneter MP3-Eingang auf dem Server.", E},
    {"EncoderConnection", "Die Audioverbindung zum Server wurde unterbrochen.", E},
    {"EncoderRejected", "Der Server hat den Audioeingang abgelehnt.", E},
    {"UpdateUnavailable", "Der Server benötigt eine neuere Quarn-Version.", E},
    {"UpdateFailed", "Die Aktion konnte nicht ausgeführt werden. Bitte den Server- und Audiostatus prüfen.", E},
    {"ExportActive", "Bitte zuerst das laufende Speichern abschließen oder abbrechen.", W},
    {"ExportTargetExists", "Die Zieldatei existiert bereits. Bitte einen neuen Dateinamen wählen.", W},
    {"ExportFileUnavailable", "Die Datei konnte am gewählten Speicherort nicht geschrieben werden.", E},
    {"ExportPreparationFailed", "Der Server konnte diese Aufnahme nicht aufbereiten.", E},
    {"LogUnavailable", "Das lokale Fehlerprotokoll konnte nicht gelesen werden.", E},
}};

// The declared array type already fixes the size. Missing rows at the end would be filled with
// empty strings rather than rejected, so a dropped row shows up in the LogUnavailable name check
// below, where the last name would then be empty.
static_assert(kKinds.size() == kErrorKindCount);
// Ties the count to the last enumerator. When a kind is appended after LogUnavailable and the
// count grows with it, this line stops the build until it names the new last kind.
static_assert(static_cast<std::size_t>(ErrorKind::LogUnavailable) + 1 == kErrorKindCount);
// This row and the next are neighbours inside the table, at index 13 and 14. A row inserted or
// removed above them on one side only moves the names away from their enumerators and breaks the
// build.
static_assert(kKinds[static_cast<std::size_t>(ErrorKind::StoredSession)].name == "StoredSession");
static_assert(kKinds[static_cast<std::size_t>(ErrorKind::ServerNotConfigured)].name == "ServerNotConfigured");
// Covers the rows after ServerNotConfigured in the same way, through the last one. Two rows
// swapped between the checked positions still compile, so a new kind must be put at the same place
// in the enumeration and in the table.
static_assert(kKinds[static_cast<std::size_t>(ErrorKind::LogUnavailable)].name == "LogUnavailable");

// Stands in for a value that matches no row: the texts are empty, and the level is Error so that
// such a value is not logged as a mere warning.
constexpr KindInfo kOutOfRange{"", "", LogLevel::Error};

// Returns a reference into constant static storage, so nothing is copied and the result never
// dangles. The conversion to an unsigned index makes one comparison enough: a negative value would
// become a huge index and also end at kOutOfRange.
constexpr const KindInfo& info(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKinds.size() ? kKinds[index] : kOutOfRange;
}

}  // namespace

// The view refers to a string literal and stays valid for the whole run of the program. It is
// empty for a value outside the table.
std::string_view error_kind_name(ErrorKind kind) { return info(kind).name; }
// Has the same lifetime and the same empty result as the name, so a caller that shows the text
// must be ready for an empty one.
std::string_view error_kind_message(ErrorKind kind) { return info(kind).message; }
// Conflict gives Warn and Network gives Error, for example; a value outside the table gives Error.
LogLevel error_kind_log_level(ErrorKind kind) { return info(kind).level; }

}  // namespace quarn::core
