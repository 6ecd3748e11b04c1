/*
 * Turns a caught exception into one German message for the user. describe rethrows the pointer to
 * reach the exception, translated goes through the known types, and the helpers build the sentence
 * for each family. When a translation is shown, the original text goes to the log with the file,
 * so the details are kept for diagnosis. Other standard exceptions are shown with their own text,
 * so a new error type needs either a German text or a branch in translated.
 */
#include "Parlanto/AppModel/ErrorText.hpp"

#include <cerrno>
#include <ios>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonavox/VAD/VadError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Log/OSLog.hpp"

namespace parlanto::app {
namespace {

using platform::foundation::CocoaError;
using platform::foundation::DecodingError;

// The escapes are the German opening and closing quotation marks.
std::string inQuotes(const std::filesystem::path& path) { return "\u201E" + path.string() + "\u201C"; }

// "„file“" when the caller named one, else `otherwise`.
std::string subject(const std::optional<std::filesystem::path>& file, const std::string& otherwise) {
    return file ? inQuotes(*file) : otherwise;
}

// Builds one sentence from the file and the entry. For the key "paused" with a wrong type in
// a.json it reads: „a.json“ hat nicht das erwartete Format: Der Eintrag „paused“ hat den falschen
// Typ.
std::string decodingText(const DecodingError& error, const std::optional<std::filesystem::path>& file) {
    const auto start = subject(file, "Die Datei") + " hat nicht das erwartete Format: ";
    // An error may come without a key; the sentence then speaks of an entry in general instead of
    // quoting nothing.
    const auto entry = error.key().empty() ? std::string("Ein Eintrag") : "Der Eintrag \u201E" + error.key() + "\u201C";
    switch (error.kind()) {
    case DecodingError::Kind::keyNotFound: return start + "Der Eintrag \u201E" + error.key() + "\u201C fehlt.";
    case DecodingError::Kind::valueNotFound: return start + "Der Eintrag \u201E" + error.key() + "\u201C ist leer.";
    case DecodingError::Kind::typeMismatch: return start + entry + " hat den falschen Typ.";
    case DecodingError::Kind::dataCorrupted: return start + entry + " hat einen ungültigen Wert.";
    }
    return start;
}

// Names the path stored in the error, not the one the caller passed to describe.
std::string cocoaText(const CocoaError& error) {
    const auto file = inQuotes(error.filePath());
    switch (error.code()) {
    case CocoaError::Code::fileNoSuchFile:
    case CocoaError::Code::fileReadNoSuchFile: return file + " existiert nicht.";
    case CocoaError::Code::fileReadNoPermission: return file + " darf nicht gelesen werden.";
    case CocoaError::Code::fileReadCorruptFile: return file + " ist beschädigt.";
    case CocoaError::Code::fileReadInapplicableStringEncoding: return file + " ist keine Textdatei in UTF-8.";
    // Listed without a default, so that a compiler can warn when a new code is not handled. It
    // gets the general sentence below.
    case CocoaError::Code::fileReadUnknown: break;
    }
    return file + " konnte nicht gelesen werden.";
}

// Files are written through a temporary copy named "NAME.<UUID>.tmp" beside them: an error names
// the file the user knows.
std::filesystem::path withoutTemporaryName(const std::filesystem::path& path) {
    // Static, so the pattern is compiled once. "settings.json.<UUID>.tmp" becomes "settings.json",
    // while a name without a full UUID before ".tmp" stays as it is.
    static const std::regex temporary(R"((.+)\.[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\.tmp)");
    std::smatch match;
    // Needs a variable of its own, because match points into this string until the return below.
    const auto name = path.filename().string();
    if (!std::regex_match(name, match, temporary)) return path;
    return path.parent_path() / match[1].str();
}

// Why a file could not be read or written, as a sentence that follows the one naming the file.
std::string accessReason(const std::error_code& code) {
    // Error numbers have these meanings only in the generic and system categories; another
    // category may use the same number for something else. The results start with a space so that
    // they can be appended directly, and an empty one adds nothing.
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return "";
    switch (code.value()) {
    case ENOSPC:
    case EDQUOT: return " Der Speicherplatz reicht nicht.";
    case EACCES:
    case EPERM: return " Dafür fehlt die Berechtigung.";
    case EROFS: return " Das Laufwerk ist schreibgeschützt.";
    case ENOENT: return " Die Datei oder ihr Ordner existiert nicht.";
    case EIO: return " Das Laufwerk meldet einen Lesefehler oder Schreibfehler.";
    default: return "";
    }
}

std::string modelText(const std::optional<std::filesystem::path>& file) {
    return file ? "Die Modelle in " + inQuotes(*file) + " fehlen, sind unvollständig oder beschädigt."
                : "Ein Modell fehlt, ist unvollständig oder beschädigt.";
}

// The German sentence for an error whose own text is not meant for the user; none for the
// errors that speak German themselves.
std::optional<std::string> translated(const std::exception& error, const std::optional<std::filesystem::path>& file) {
    // The first matching type wins, so a derived type has to be tested before its base. An empty
    // result tells describe to use the exception's own text.
    if (const auto* decoding = dynamic_cast<const DecodingError*>(&error)) return decodingText(*decoding, file);
    if (dynamic_cast<const nlohmann::json::exception*>(&error)) {
        return subject(file, "Die Datei") + " ist keine gültige JSON-Datei.";
    }
    if (const auto* cocoa = dynamic_cast<const CocoaError*>(&error)) return cocoaText(*cocoa);
    // filesystem_error and ios_base::failure both derive from system_error, so they must stay
    // ahead of that branch to keep their own sentences.
    if (const auto* access = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const auto reason = accessReason(access->code());
        // Only the first path is named. When renaming a temporary copy fails, that is the
        // temporary name, which is turned back into the file's own.
        if (access->path1().empty()) return "Ein Dateizugriff ist fehlgeschlagen." + reason;
        return "Auf " + inQuotes(withoutTemporaryName(access->path1())) + " konnte nicht zugegriffen werden." + reason;
    }
    if (dynamic_cast<const std::ios_base::failure*>(&error)) return "Ein Dateizugriff ist fehlgeschlagen.";
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto reason = accessReason(system->code());
        // A system_error can also come from something other than a file, a thread for example.
        // Only a known reason makes it a file access error.
        return reason.empty() ? "Ein unerwarteter Fehler ist aufgetreten." : "Ein Dateizugriff ist fehlgeschlagen." + reason;
    }
    if (const auto* models = dynamic_cast<const sonavox::AsrModelsError*>(&error)) {
        // The one case that can name the missing part and its folder; the others fall back to the
        // folder the caller gave, if any.
        if (models->errorCase() == sonavox::AsrModelsError::Case::modelNotFound) {
            return "Die Spracherkennung ist unvollständig: " + inQuotes(models->fileName()) + " fehlt in " +
                   inQuotes(models->location().parent_path()) + ".";
        }
        return modelText(file);
    }
    if (const auto* asr = dynamic_cast<const sonavox::ASRError*>(&error)) {
        // Here the error's own path is used, so the sentence does not depend on the caller's file.
        if (asr->kind() == sonavox::ASRError::Kind::fileAccessFailed) {
            return "Auf " + inQuotes(asr->fileURL()) + " konnte nicht zugegriffen werden.";
        }
        return "Die Spracherkennung ist fehlgeschlagen.";
    }
    if (const auto* activity = dynamic_cast<const sonavox::VadError*>(&error)) {
        if (activity->kind() == sonavox::VadError::Kind::modelProcessingFailed) {
            return "Die Sprachpausenerkennung ist fehlgeschlagen.";
        }
        return "Das Modell der Sprachpausenerkennung konnte nicht geladen werden.";
    }
    if (const auto* model = dynamic_cast<const platform::coreml::MLModelError*>(&error)) {
        if (model->code() == platform::coreml::MLModelError::Code::unsupportedModelFormat) {
            return subject(file, "Ein Modell") +
                   " liegt im Core-ML-Format vor. Dieses Programm braucht Modelle in seinem eigenen Format.";
        }
        return modelText(file);
    }
    // The standard library's own errors carry English texts of our code, not meant for the user.
    const auto& type = typeid(error);
    if (type == typeid(std::runtime_error) || type == typeid(std::logic_error) || type == typeid(std::invalid_argument) ||
        type == typeid(std::out_of_range) || type == typeid(std::bad_alloc) || type == typeid(std::exception)) {
        return "Ein unerwarteter Fehler ist aufgetreten.";
    }
    return std::nullopt;
}

void logOriginal(const std::string& original, const std::optional<std::filesystem::path>& file) {
    // Created on first use and kept for later errors.
    static const platform::log::OSLog log("com.tarvello.Parlanto", "errors");
    log.log(platform::log::OSLogType::error, (file ? file->string() + ": " : std::string()) + original);
}

}  // namespace

// The pointer must hold an exception, since rethrowing a null one is undefined. Anything not
// derived from std::exception has no text to read and gets the fixed sentence at the end.
std::string describe(const std::exception_ptr& error, const std::optional<std::filesystem::path>& file) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        auto text = translated(exception, file);
        // Not logged, because the user sees the original text itself.
        if (!text) return exception.what();
        logOriginal(exception.what(), file);
        return *text;
    } catch (...) {
        return "Unbekannter Fehler";
    }
}

// Lets a caller tell a cancelled operation from a failure. It needs a pointer that holds an
// exception, and every other type gives false.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::concurrency::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace parlanto::app
