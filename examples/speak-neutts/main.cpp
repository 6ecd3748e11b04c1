// Speaks English text into a WAV file with the NeuTTS engine, in one of its four stored voices and
// with one of seven emotions.
//
//   speak-neutts OUTPUT_WAV TEXT [SPEAKER] [EMOTION] [SEED]
//
// The models come from the synthesis cache (~/.cache/sonavox/Models/neutts-2e, in the library's
// compiled-model format), missing files from the model hub. SPEAKER is emily (default), paul,
// sophie or steven; EMOTION is neutral (default), angry, disgusted, fearful, happy, sad or
// surprised. Equal seeds give equal audio.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr, "usage: %s OUTPUT_WAV TEXT [SPEAKER] [EMOTION] [SEED]\n", argv[0]);
        return 2;
    }
    try {
        namespace constants = sonavox::NeuTtsConstants;
        const std::string speaker = argc > 3 ? argv[3] : std::string(constants::defaultSpeaker);
        const std::string emotion = argc > 4 ? argv[4] : std::string(constants::defaultEmotion);
        const std::uint64_t seed = argc > 5 ? std::stoull(argv[5]) : 0;
        sonavox::NeuTtsManager manager;
        const auto audio = manager.synthesize(argv[2], speaker, emotion, constants::temperature, constants::topK, seed);
        const auto wav = sonavox::AudioWAV::data(audio.samples, static_cast<double>(audio.sampleRate), false);
        std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        std::printf("%.2f s of audio\n", static_cast<double>(audio.samples.size()) / static_cast<double>(audio.sampleRate));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
