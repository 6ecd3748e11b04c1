/*
 * Holds the voice catalogues and the list of Japanese asset files as lists built on first use.
 * Each function returns a reference to its own static list, which stays valid until the program's
 * static objects are destroyed, and C++ makes the first call's construction thread-safe. The
 * Mandarin list is the only one that is computed: its numbered names are generated from ranges.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"

#include <cstdio>
#include <utility>

namespace sonavox::DozidiZuzConstants {
namespace {

using NumberRanges = std::vector<std::pair<int, int>>;

// `prefix` plus each three-digit number of the inclusive ranges, in order.
void appendNumbered(std::vector<std::string>& voices, const char* prefix, const NumberRanges& ranges) {
    for (const auto& [first, last] : ranges) {
        // Both ends are included: {1, 8} with "zf_" gives "zf_001" to "zf_008", and {32, 32} gives
        // the single name "zf_032".
        for (int number = first; number <= last; ++number) {
            // A three-character prefix, three digits and the terminator take 7 of the 16 bytes.
            // `snprintf` would cut a longer name short without an error, so a longer prefix needs
            // a look at this size.
            char name[16];
            std::snprintf(name, sizeof name, "%s%03d", prefix, number);
            voices.emplace_back(name);
        }
    }
}

}  // namespace

const std::vector<std::string>& englishVoices() {
    static const std::vector<std::string> voices{
        "af_alloy",  "af_aoede",   "af_bella",  "af_heart",      "af_jessica", "af_kore",     "af_nicole",
        "af_nova",   "af_river",   "af_sarah",  "af_sky",        "am_adam",    "am_echo",     "am_eric",
        "am_fenrir", "am_liam",    "am_michael", "am_onyx",      "am_puck",    "am_santa",    "bf_alice",
        "bf_emma",   "bf_isabella", "bf_lily",  "bm_daniel",     "bm_fable",   "bm_george",   "bm_lewis",
        "ef_dora",   "em_alex",    "em_santa",  "ff_siwis",      "hf_alpha",   "hf_beta",     "hm_omega",
        "hm_psi",    "if_sara",    "im_nicola", "jf_alpha",      "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",   "pf_dora",    "pm_alex",   "pm_santa",      "zf_xiaobei", "zf_xiaoni",   "zf_xiaoxiao",
        "zf_xiaoyi", "zm_yunjian", "zm_yunxi",  "zm_yunxia",     "zm_yunyang"};
    return voices;
}

const std::vector<std::string>& mandarinVoices() {
    static const std::vector<std::string> voices = [] {
        std::vector<std::string> list{"af_maple", "af_sol", "bf_vale"};
        // The "zf_" and "zm_" ranges split 1 to 100 between them with no gap and no overlap: 55
        // numbers here and 45 below, 103 voices with the three named ones. A number moved from one
        // list must be added to the other to keep that.
        appendNumbered(list, "zf_",
                       {{1, 8}, {17, 19}, {21, 24}, {26, 28}, {32, 32}, {36, 36}, {38, 40}, {42, 44}, {46, 49},
                        {51, 51}, {59, 60}, {67, 67}, {70, 79}, {83, 88}, {90, 90}, {92, 94}, {99, 99}});
        appendNumbered(list, "zm_",
                       {{9, 16}, {20, 20}, {25, 25}, {29, 31}, {33, 35}, {37, 37}, {41, 41}, {45, 45}, {50, 50},
                        {52, 58}, {61, 66}, {68, 69}, {80, 82}, {89, 89}, {91, 91}, {95, 98}, {100, 100}});
        return list;
    }();
    return voices;
}

const std::vector<std::string>& japaneseVoices() {
    // These names also stand in `englishVoices()`, as do the Spanish and French ones below, so a
    // voice added or renamed here has to be changed there as well.
    static const std::vector<std::string> voices{"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"};
    return voices;
}

const std::vector<std::string>& spanishVoices() {
    static const std::vector<std::string> voices{"ef_dora", "em_alex", "em_santa"};
    return voices;
}

const std::vector<std::string>& frenchVoices() {
    static const std::vector<std::string> voices{"ff_siwis"};
    return voices;
}

const std::vector<std::string>& japaneseG2PFiles() {
    // The constants are string views, so each is copied into an owned string for the list.
    static const std::vector<std::string> files{
        std::string(japaneseSystemDictionaryFile), std::string(japaneseUnknownDictionaryFile),
        std::string(japaneseCharCategoryFile), std::string(japaneseConnectionMatrixFile),
        std::string(japaneseWordListFile)};
    return files;
}

}  // namespace sonavox::DozidiZuzConstants
