// Scores a diarization against a reference: the diarization error rate with its parts, and which
// hypothesis speaker was taken for which reference speaker.
//
//   score-diarization REFERENCE HYPOTHESIS [COLLAR]
//
// Both files hold one segment a line, "SPEAKER START END" with times in seconds (lines starting
// with "#" are skipped). COLLAR is the total width in seconds left unscored around every reference
// boundary (default 0.25). Frames are 10 ms.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Sonavox/Sonavox.hpp>

namespace {

std::vector<sonavox::DERSpeakerSegment> readSegments(const char* path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error(std::string("cannot read ") + path);
    std::vector<sonavox::DERSpeakerSegment> segments;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        sonavox::DERSpeakerSegment segment;
        if (!(fields >> segment.speaker >> segment.start >> segment.end)) {
            throw std::runtime_error(std::string(path) + ":" + std::to_string(number) + ": expected SPEAKER START END");
        }
        segments.push_back(segment);
    }
    return segments;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s REFERENCE HYPOTHESIS [COLLAR]\n", argv[0]);
        return 2;
    }
    try {
        const double collar = argc == 4 ? std::strtod(argv[3], nullptr) : 0.25;
        const auto result = sonavox::DiarizationDER::compute(readSegments(argv[1]), readSegments(argv[2]), 0.01, collar);
        std::printf("DER %.2f %%\n", result.der * 100);
        std::printf("miss %.2f s, false alarm %.2f s, confusion %.2f s of %.2f s reference speech\n", result.miss,
                    result.falseAlarm, result.confusion, result.totalRefSpeech);
        for (const auto& [hypothesis, reference] : result.mapping) {
            std::printf("%s -> %s\n", hypothesis.c_str(), reference.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
