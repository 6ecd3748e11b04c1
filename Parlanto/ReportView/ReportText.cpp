/*
 * Finds the application's resource folder and composes the report text from it. The report puts a
 * Markdown section with the permission states and the capture start time in front of the stored
 * document. If the document can't be opened, read or decoded, the fallback sentence is returned
 * alone, without that section.
 */
#include "Parlanto/ReportView/ReportText.hpp"

#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::app {

std::filesystem::path applicationResources() {
    std::error_code ignored;
    const auto beside = std::filesystem::canonical("/proc/self/exe", ignored).parent_path() / "resources";
    // Looks for the report itself, not just the folder, so an unrelated "resources" folder beside
    // the executable is not taken.
    if (std::filesystem::exists(beside / "verification-report.md", ignored)) return beside;
    return PARLANTO_RESOURCES;
}

std::string reportText(bool microphoneGranted, bool accessibilityGranted,
                       std::optional<double> captureStartupMilliseconds,
                       const std::optional<std::filesystem::path>& resources) {
    const std::string fallback =
        "Der Prüfbericht konnte nicht geladen werden. Bitte das vollständige App-Paket installieren. Die praktische "
        "Gesamtabnahme ist noch offen.";
    if (!resources) return fallback;
    std::ifstream file(*resources / "verification-report.md", std::ios::binary);
    if (!file) return fallback;
    const std::string document{std::istreambuf_iterator<char>(file), {}};
    if (file.bad() || !platform::foundation::isValidUTF8(document)) return fallback;

    std::string facts = "## Aktueller Prozess\n\nMikrofon: ";
    facts += microphoneGranted ? "erlaubt" : "offen";
    facts += " · Bedienungshilfen: ";
    facts += accessibilityGranted ? "erlaubt" : "offen";
    facts += "\n\n";
    if (captureStartupMilliseconds) {
        // Rounded to whole milliseconds: 149.6 is shown as 150.
        facts += "Aufnahmestart nach Auslösen: " +
                 std::to_string(static_cast<long long>(std::round(*captureStartupMilliseconds))) + " ms\n";
    } else {
        facts += "Noch keine Aufnahme in diesem Prozess.\n";
    }
    return facts + "\n" + document;
}

}  // namespace parlanto::app
