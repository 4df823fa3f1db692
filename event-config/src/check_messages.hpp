/*
 * Holds the fixed texts that the checks return. Each is a view of a string literal, so a
 * CheckResult can carry it without copying or owning anything. Being inline constants, they have
 * one definition however many source files include the header. Some texts serve several rules, so
 * a message names the kind of problem and not always the exact field.
 */
#pragma once

// The fixed messages of the configuration checks. The configuration and catalogue
// rules answer in English, the listener-information rules in German; both are shown
// or logged as they stand.

#include <string_view>

namespace quarn::event_config::messages {

// Configuration rules.
inline constexpr std::string_view kLabel = "Label must contain 1–200 characters without control characters";
// Shared by the languages of models and of voices.
inline constexpr std::string_view kLanguageTag = "Invalid language tag";
// Covers a model's id and its adapter, the three ids of a selection, and the model ids that key
// the voice catalogue.
inline constexpr std::string_view kModelIdentifier = "Invalid model adapter identifier";
// The numbers in this and other texts are plain words, not taken from the limits in the checks.
// Changing a limit means changing its sentence as well.
inline constexpr std::string_view kPreroll = "Translation pre-roll must be between 0 and 10 seconds";
inline constexpr std::string_view kTooManySourcesOrChannels = "At most 32 sources and channels are supported";
inline constexpr std::string_view kTooManyNetworkSources = "Too many network sources";
inline constexpr std::string_view kDuplicateSourceId = "Duplicate source ID";
inline constexpr std::string_view kNetworkPhysicalInputs = "Network sources cannot assign physical inputs";
inline constexpr std::string_view kChannelAssignment = "Invalid source channel assignment or gain";
inline constexpr std::string_view kDuplicatePhysicalChannel = "Duplicate physical channel";
inline constexpr std::string_view kStereoInputs = "Stereo requires two physical inputs";
inline constexpr std::string_view kDuplicateChannelId = "Duplicate listener channel ID";
inline constexpr std::string_view kUnknownInputSource = "Unknown input source";
inline constexpr std::string_view kDuplicatePipeline = "Duplicate source/language pipeline";
inline constexpr std::string_view kUnknownProgramSource = "Unknown program audio source";
inline constexpr std::string_view kVideoMapping = "Invalid video source mapping";
inline constexpr std::string_view kImportSettings = "Invalid import settings";
inline constexpr std::string_view kTemplateMismatch = "Import template does not match its source";
inline constexpr std::string_view kIcecastMountpoint = "Invalid Icecast mountpoint";
inline constexpr std::string_view kDuplicateMountpoint = "Duplicate Icecast mountpoint";
inline constexpr std::string_view kRtmpVideoMapping = "Invalid RTMP video source mapping";
inline constexpr std::string_view kFetchOrigin = "Invalid fetch origin";
inline constexpr std::string_view kRtmpVideoOtherInput = "RTMP video source has another input";

// Catalogue rules.
inline constexpr std::string_view kTooManyAdapters = "Too many model adapters";
// Returned for two different problems: an id repeated within one stage's list, and a model with
// more than 32 languages.
inline constexpr std::string_view kModelCatalogue = "Invalid model catalogue";
// Given both when no model has the chosen id and when the model is listed but not available.
inline constexpr std::string_view kModelUnavailable = "Configured model is unavailable";
// Can come from the translation or the speech synthesis model; the speech recognition model is not
// tested against the listener language.
inline constexpr std::string_view kListenerLanguage = "Model does not support listener language";
inline constexpr std::string_view kSourceLanguage = "Model does not support source language";
inline constexpr std::string_view kTooManyVoiceModels = "Too many voice models";
// The limit holds for each model on its own, not for the sum over the catalogue.
inline constexpr std::string_view kTooManyVoices = "Too many voices";
inline constexpr std::string_view kDuplicateVoice = "Duplicate voice";

// Listener-information rules.
inline constexpr std::string_view kNoticeText =
    "Hinweistexte benötigen 1 bis 200 Zeichen je Sprachfassung (DE, EN, RU, UK).";
// The second half stands for a notice without a duration, which passes and is shown until
// withdrawn.
inline constexpr std::string_view kNoticeDuration = "Anzeigedauer: 1 bis 1440 Minuten oder bis zur Rücknahme.";
inline constexpr std::string_view kPhone = "Bitte eine gültige Telefonnummer eingeben.";
inline constexpr std::string_view kEmail = "Bitte eine gültige E-Mail-Adresse eingeben.";
inline constexpr std::string_view kWebsite = "Bitte eine HTTPS-Webadresse ohne Zugangsdaten eingeben.";
inline constexpr std::string_view kEmptyContact = "Leere Kontaktangaben bitte entfernen.";
inline constexpr std::string_view kTooManyTemplates = "Maximal 20 Hinweisvorlagen je Veranstaltung.";

}  // namespace quarn::event_config::messages
