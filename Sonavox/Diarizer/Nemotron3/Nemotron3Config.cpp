/*
 * Builds the table of named presets once, answers lookups from it and derives chunk sizes and
 * times from the configured lengths. The named accessors return references into the table, while
 * preset returns a copy, so it can rewrite the file name of an "-int8" variant without changing
 * the table. Size sums and products go through the checked helpers.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <map>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

// The builtin reports overflow instead of running into undefined signed arithmetic, so the result
// is returned only when it is exact.
std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    platform::foundation::precondition(!__builtin_add_overflow(a, b, &result), "Nemotron 3 size overflows");
    return result;
}

std::int64_t multiply(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    platform::foundation::precondition(!__builtin_mul_overflow(a, b, &result), "Nemotron 3 size overflows");
    return result;
}

// Fixes what the presets share: no left context and a speaker cache of 264 frames. The key and the
// file part may differ: "fast32-split" uses "s32_split".
Nemotron3Config make(std::int64_t chunkLen, std::int64_t rightContext, std::int64_t fifoLen, std::int64_t period,
                     const std::string& file, bool split = false) {
    return Nemotron3Config(chunkLen, 0, rightContext, fifoLen, 264, period, "Nemotron3Diarizer_" + file + ".mlmodelc",
                           split);
}

const std::map<std::string, Nemotron3Config>& presets() {
    // Initialised on the first call and kept until the process ends, which keeps the references
    // from the accessors valid.
    static const std::map<std::string, Nemotron3Config> table = {
        {"offline", make(340, 40, 40, 300, "offline")},
        {"low", make(9, 4, 264, 222, "low")},
        {"verylow", make(6, 2, 264, 222, "verylow")},
        {"ultra", make(3, 1, 264, 222, "ultra")},
        {"fast", make(9, 4, 40, 40, "fast")},
        {"efficient", make(48, 4, 264, 222, "efficient")},
        {"fast24", make(24, 4, 40, 40, "fast24")},
        {"fast32", make(32, 4, 40, 40, "fast32")},
        {"fast128", make(128, 4, 40, 40, "fast128")},
        {"fast32-split", make(32, 4, 40, 40, "s32_split", true)},
        {"fast32-split-w8a8", make(32, 4, 40, 40, "s32_split_w8a8", true)},
        {"c128-split", make(128, 4, 40, 40, "c128_split", true)},
        {"c128-split-w8a8", make(128, 4, 40, 40, "c128_split_w8a8", true)},
        {"c192-split", make(192, 4, 40, 40, "c192_split", true)},
        {"c256-split", make(256, 4, 40, 40, "c256_split", true)},
    };
    return table;
}

}  // namespace

Nemotron3Config::Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                 std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                                 std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

// at() throws for an unknown key, so the strings in these accessors must change together with the
// table's keys.
const Nemotron3Config& Nemotron3Config::offline() { return presets().at("offline"); }
const Nemotron3Config& Nemotron3Config::low() { return presets().at("low"); }
const Nemotron3Config& Nemotron3Config::veryLow() { return presets().at("verylow"); }
const Nemotron3Config& Nemotron3Config::ultraLow() { return presets().at("ultra"); }
const Nemotron3Config& Nemotron3Config::fast() { return presets().at("fast"); }
const Nemotron3Config& Nemotron3Config::efficient() { return presets().at("efficient"); }
const Nemotron3Config& Nemotron3Config::fast24() { return presets().at("fast24"); }
const Nemotron3Config& Nemotron3Config::fast32() { return presets().at("fast32"); }
const Nemotron3Config& Nemotron3Config::fast128() { return presets().at("fast128"); }

std::optional<Nemotron3Config> Nemotron3Config::preset(const std::string& name) {
    static const std::string suffix = "-int8";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // Looks up the name without its suffix, so "fast-int8" starts from "fast". If that is
        // unknown, the plain lookup below finds nothing either, as no key in the table ends in the
        // suffix.
        if (auto base = preset(name.substr(0, name.size() - suffix.size()))) {
            static const std::string extension = ".mlmodelc";
            std::string file;
            for (std::size_t at = 0;;) {
                const auto found = base->modelFileName.find(extension, at);
                // When nothing more is found, found - at is a huge count that substr cuts to the
                // rest of the name. "Nemotron3Diarizer_fast.mlmodelc" becomes
                // "Nemotron3Diarizer_fast_int8.mlmodelc".
                file += base->modelFileName.substr(at, found - at);
                if (found == std::string::npos) break;
                file += "_int8" + extension;
                at = found + extension.size();
            }
            base->modelFileName = file;
            return base;
        }
    }
    const auto found = presets().find(name);
    if (found == presets().end()) return std::nullopt;
    return found->second;
}

std::int64_t Nemotron3Config::chunkEncFrames() const { return add(add(chunkLen, chunkLeftContext), chunkRightContext); }
// For "offline" this is (340 + 0 + 40) * 8 = 3040 mel frames.
std::int64_t Nemotron3Config::chunkMelFrames() const { return multiply(chunkEncFrames(), subsamplingFactor); }
// The longest sequence the model sees: full queue, full speaker cache and one chunk. For "fast32"
// it is 40 + 264 + 36 = 340.
std::int64_t Nemotron3Config::packedFrames() const { return add(add(fifoLen, spkcacheLen), chunkEncFrames()); }
double Nemotron3Config::chunkSeconds() const {
    return static_cast<double>(multiply(chunkLen, subsamplingFactor)) * 0.01;
}
// Unlike chunkSeconds it counts the right context, which must arrive before a chunk can run. For
// "low" that is (9 + 4) * 8 * 0.01 = 1.04 s against 0.72 s.
double Nemotron3Config::latencySeconds() const {
    return static_cast<double>(multiply(add(chunkLen, chunkRightContext), subsamplingFactor)) * 0.01;
}

}  // namespace sonavox
