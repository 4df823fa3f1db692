/*
 * Maps each update failure to a fixed identifier and to a German message for the user; both
 * functions return views of string literals, which stay valid for the whole run.
 */
#include "quarn/app/updater/update_failure.hpp"

namespace quarn::app {

std::string_view update_failure_name(UpdateFailure failure) {
  // There is no default branch, so compilers can warn when a new enumerator lacks a case here or
  // in the message switch below.
  switch (failure) {
    case UpdateFailure::Unreachable: return "Unreachable";
    case UpdateFailure::Feed: return "Feed";
    case UpdateFailure::Withdrawn: return "Withdrawn";
    case UpdateFailure::TooLarge: return "TooLarge";
    case UpdateFailure::Signature: return "Signature";
    case UpdateFailure::Storage: return "Storage";
    case UpdateFailure::Launch: return "Launch";
    case UpdateFailure::Busy: return "Busy";
  }
  // Reached only for a value outside the enumerators; it is then reported as a launch failure, and
  // the message function falls back the same way.
  return "Launch";
}

std::string_view update_failure_message(UpdateFailure failure) {
  switch (failure) {
    case UpdateFailure::Unreachable:
      return "Der Update-Server ist nicht erreichbar. Bitte später erneut versuchen.";
    case UpdateFailure::Feed: return "Die Update-Beschreibung ist ungültig.";
    case UpdateFailure::Withdrawn: return "Diese Version wird nicht mehr angeboten. Bitte die Quarn neu starten.";
    case UpdateFailure::TooLarge: return "Das Update-Paket ist zu groß.";
    case UpdateFailure::Signature:
      return "Die Signatur des Update-Pakets ist ungültig. Es wurde nichts installiert.";
    case UpdateFailure::Storage: return "Das Update-Paket konnte nicht gespeichert werden.";
    case UpdateFailure::Launch: return "Der Installer konnte nicht gestartet werden.";
    case UpdateFailure::Busy:
      return "Inzwischen läuft Ton oder eine Bearbeitung. Das Update wurde nicht installiert.";
  }
  return "Der Installer konnte nicht gestartet werden.";
}

}  // namespace quarn::app
