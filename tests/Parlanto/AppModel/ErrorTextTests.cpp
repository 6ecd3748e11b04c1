/*
 * Checks the German sentences that describe() makes from exception pointers. Two tests build most
 * of their errors by hand in tables of error and expected text; missing models and broken import
 * files are provoked through the real speech runtime and settings store, so the wording is tested
 * against what those really throw. The optional second argument of describe() gives a file or
 * folder to name when the error brings no path of its own. The log sink is shared by the whole
 * process, so the test that reads it swaps it for a while.
 */
#include <fstream>
#include <ios>
#include <memory>

#include <gtest/gtest.h>

#include "Parlanto/AppModel/ErrorText.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/VAD/VadError.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

using platform::network::URLError;

// Runs the work and keeps what it throws alive past the catch block, so a test can pass the same
// exception to describe(). Work that returns normally marks the test as failed without ending it,
// and the caller goes on with a null pointer.
std::exception_ptr thrownBy(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "nothing was thrown";
    return nullptr;
}

// Sees what reaches the log while it lives.
class CapturedLog {
public:
    // Passes sink_ while the members are still being initialised, which works because sink_ is
    // declared before previous_ and members are built in that order. Swapping the two declarations
    // would install an unbuilt pointer.
    CapturedLog() : previous_(platform::log::setSink(sink_)) {}
    // Puts the earlier sink back, so later tests log where they did before. Nested captures have
    // to end in reverse order for the same reason.
    ~CapturedLog() { platform::log::setSink(previous_); }
    const platform::log::MemoryLogSink& sink() const { return *sink_; }

private:
    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST(ErrorText, NetworkErrorsReadAsOnAGermanSystem) {
    // The expected texts are compared in full, so a changed umlaut or full stop fails too. A host
    // that is not found and a failed DNS lookup share one sentence.
    const std::pair<URLError::Code, const char*> cases[] = {
        {URLError::Code::cannotFindHost, "Es wurde kein Server mit dem angegebenen Hostnamen gefunden."},
        {URLError::Code::dnsLookupFailed, "Es wurde kein Server mit dem angegebenen Hostnamen gefunden."},
        {URLError::Code::cannotConnectToHost, "Es konnte keine Verbindung zum Server hergestellt werden."},
        {URLError::Code::timedOut, "Zeitüberschreitung bei der Anforderung."},
        {URLError::Code::networkConnectionLost, "Die Netzwerkverbindung wurde unterbrochen."},
        {URLError::Code::notConnectedToInternet, "Die Verbindung zum Internet scheint nicht zu bestehen."},
        {URLError::Code::secureConnectionFailed,
         "Ein SSL-Fehler ist aufgetreten. Es kann keine sichere Verbindung zum Server hergestellt werden."},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(describe(std::make_exception_ptr(URLError(code))), text);
    // An error without a sentence of its own shows its domain and code: "HTTP" and 404 become
    // "HTTP-Fehler 404".
    EXPECT_EQ(describe(std::make_exception_ptr(platform::network::NSError("HTTP", 404))),
              "Der Vorgang konnte nicht abgeschlossen werden. (HTTP-Fehler 404.)");
}

TEST(ErrorText, LibraryErrorsSayWhatIsWrongWithWhichFileAndLogTheOriginal) {
    // Nothing is put into this folder, and that is what makes prepare() fail below.
    testsupport::TemporaryDirectory models;
    CapturedLog log;
    // The speech runtime on a models folder without a model set, as on a fresh machine.
    const auto missing = thrownBy([&] { core::SpeechRuntime(models.path()).prepare({}); });
    const auto text = describe(missing, models.path());
    // Start and end of the sentence are fixed, while the name of the missing file between them is
    // left open. The test therefore survives a change in which model file is looked for first.
    EXPECT_TRUE(text.starts_with("Die Spracherkennung ist unvollständig: „")) << text;
    EXPECT_TRUE(text.ends_with("“ fehlt in „" + models.path().string() + "“.")) << text;
    // The technical wording goes to the log exactly once and not into the sentence for the user.
    EXPECT_EQ(log.sink().messagesContaining(" not found at: ").size(), 1u);

    // Passed with every case below, but it shows only in the two Core ML model errors, whose "x"
    // names no place. File errors that carry a path name that path instead, and the remaining
    // sentences name no place at all.
    const std::filesystem::path folder = "/models/parakeet";
    // The file errors differ in how the path is treated: "/models/a.partial" is named as it
    // stands, the UUID and ".tmp" after "settings.json" are dropped, and an empty path gives "Ein
    // Dateizugriff ist fehlgeschlagen". The reason in the second sentence comes from the error
    // code. Text from foreign exceptions, such as the libcurl one, must not reach the user, while
    // a VoiceError passes through word for word.
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {std::make_exception_ptr(platform::coreml::MLModelError(platform::coreml::MLModelError::Code::io, "x")),
         "Die Modelle in „/models/parakeet“ fehlen, sind unvollständig oder beschädigt."},
        {std::make_exception_ptr(
             platform::coreml::MLModelError(platform::coreml::MLModelError::Code::unsupportedModelFormat, "x")),
         "„/models/parakeet“ liegt im Core-ML-Format vor. Dieses Programm braucht Modelle in seinem eigenen Format."},
        {std::make_exception_ptr(sonavox::VadError::modelLoadingFailed()),
         "Das Modell der Sprachpausenerkennung konnte nicht geladen werden."},
        {std::make_exception_ptr(sonavox::ASRError::modelLoadFailed()), "Die Spracherkennung ist fehlgeschlagen."},
        {std::make_exception_ptr(std::filesystem::filesystem_error(
             "cannot open", "/models/a.partial", std::make_error_code(std::errc::permission_denied))),
         "Auf „/models/a.partial“ konnte nicht zugegriffen werden. Dafür fehlt die Berechtigung."},
        // A write through a temporary copy names the file it writes, and says why in German.
        {std::make_exception_ptr(std::filesystem::filesystem_error(
             "write", "/conf/settings.json.0F2C1B7E-9A11-4C55-8D2E-2B7F0C1D3E4A.tmp",
             std::make_error_code(std::errc::no_space_on_device))),
         "Auf „/conf/settings.json“ konnte nicht zugegriffen werden. Der Speicherplatz reicht nicht."},
        {std::make_exception_ptr(std::filesystem::filesystem_error("rename", "", std::error_code(EROFS, std::generic_category()))),
         "Ein Dateizugriff ist fehlgeschlagen. Das Laufwerk ist schreibgeschützt."},
        {std::make_exception_ptr(std::ios_base::failure("basic_ios::clear: iostream error")),
         "Ein Dateizugriff ist fehlgeschlagen."},
        {std::make_exception_ptr(platform::foundation::CocoaError(
             platform::foundation::CocoaError::Code::fileReadNoSuchFile, "/a/b.csv", "x")),
         "„/a/b.csv“ existiert nicht."},
        {std::make_exception_ptr(std::runtime_error("libcurl could not create a transfer")),
         "Ein unerwarteter Fehler ist aufgetreten."},
        // The core's errors are German sentences already.
        {std::make_exception_ptr(core::VoiceError::message("Das lokale Formatierungsmodell fehlt")),
         "Das lokale Formatierungsmodell fehlt"},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(describe(error, folder), expected);
}

TEST(ErrorText, ParserErrorsNameTheFileAndWhatIsWrong) {
    testsupport::TemporaryDirectory folder;
    // The test never writes settings.json; importDocument() gets the path of another file in the
    // same folder.
    core::SettingsStore store(folder / "settings.json");
    // Each text is the part after the file name. List positions count from zero: in ["de", 7] the
    // number 7 is the wrong entry, hence "settings.languages[1]". Text that is no JSON at all gets
    // a different sentence from JSON with a wrong entry.
    const std::pair<const char*, std::string> cases[] = {
        {"{\"name\": \"x\"}", "hat nicht das erwartete Format: Der Eintrag „version“ fehlt."},
        {"{\"version\": null}", "hat nicht das erwartete Format: Der Eintrag „version“ ist leer."},
        {"{\"version\": \"1\"}", "hat nicht das erwartete Format: Der Eintrag „version“ hat den falschen Typ."},
        {"{\"version\": 1, \"settings\": {\"languages\": [\"de\", 7]}}",
         "hat nicht das erwartete Format: Der Eintrag „settings.languages[1]“ hat den falschen Typ."},
        {"garbage", "ist keine gültige JSON-Datei."},
    };
    for (const auto& [content, expected] : cases) {
        const auto file = folder / "import.json";
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // file before the import reads it. Opening it again truncates the previous case.
        std::ofstream(file) << content;
        const auto error = thrownBy([&] { store.importDocument(file); });
        EXPECT_EQ(describe(error, file), "„" + file.string() + "“ " + expected) << content;
    }
    using platform::foundation::DecodingError;
    // Without a path as second argument the sentence falls back to "Die Datei".
    EXPECT_EQ(describe(std::make_exception_ptr(DecodingError(DecodingError::Kind::keyNotFound, "x", "version"))),
              "Die Datei hat nicht das erwartete Format: Der Eintrag „version“ fehlt.");
    // Without a key either, it speaks of "Ein Eintrag" instead of naming one.
    EXPECT_EQ(describe(std::make_exception_ptr(DecodingError(DecodingError::Kind::dataCorrupted, "x"))),
              "Die Datei hat nicht das erwartete Format: Ein Eintrag hat einen ungültigen Wert.");
}

}  // namespace
}  // namespace parlanto::app
