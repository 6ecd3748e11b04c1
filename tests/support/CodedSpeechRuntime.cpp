/*
 * Supplies the coded Parakeet set and a runtime configuration that points at models written from
 * it. Both are built on first use and kept in function-local statics, so callers share one
 * vocabulary and one pair of model paths.
 */
#include "tests/support/CodedSpeechRuntime.hpp"

#include <string>
#include <vector>

#include "Sonavox/VAD/SileroVadConverter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Member order matters: folder is declared first, so it exists before the two paths are written
// into it and is destroyed after them.
struct Models {
    explicit Models(const fs::path& detector)
        : speech(codedParakeet().write(folder.path() / "parakeet")),
          activity(sonavox::SileroVadConverter::convertUnifiedModel(detector, folder.path() / "vad")) {}

    TemporaryDirectory folder;
    fs::path speech;
    fs::path activity;
};

}  // namespace

const CodedParakeet& codedParakeet() {
    static const auto coded = [] {
        CodedParakeet set;
        set.piece(1, "\u2581Hallo").piece(2, ",").piece(3, "\u2581Welt").piece(4, ".");
        const std::vector<std::string> pieces{"arbeits",  "unfähigkeits", "bescheinigung", "schiff",     "fahrt",
                                              ")",        "]",            "“",             "»",          "\u2581%",
                                              "\u2581€",  "\u2581–",      "\u2581&",       "\u2581Sie",  "\u2581sie",
                                              "\u2581Ja", "\u2581ja",     "\u2581Sehr",    "\u2581sehr", "?",
                                              "\u2581»",  "\u2581\"",     "«",             "\"",         "s"};
        // Ids follow list position: index 0 is 60 and index 24 is 84, so inserting a piece shifts
        // all those after it.
        for (std::size_t index = 0; index < pieces.size(); ++index) set.piece(60 + static_cast<int>(index), pieces[index]);
        return set;
    }();
    return coded;
}

parlanto::core::SpeechRuntimeConfiguration codedRuntimeConfiguration(const fs::path& detector) {
    // The first call's detector is the one converted; later calls reuse those paths whatever they
    // pass.
    static const Models written(detector);
    return parlanto::core::SpeechRuntimeConfiguration(written.speech, written.activity, sonavox::ParakeetEncoderPrecision::int8, 0.5,
                                      false, 2);
}

}  // namespace testsupport
