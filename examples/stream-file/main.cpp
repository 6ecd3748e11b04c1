// Streams an audio file through the sliding-window recogniser in 100 ms buffers, as a live input
// delivers them, printing each window's update as it arrives and then the final text.
//
//   stream-file MODEL_FOLDER AUDIO_FILE
//
// MODEL_FOLDER holds a Parakeet v3 set in the library's compiled-model format (see
// transcribe-file). Updates show "confirmed" or "volatile", the window's confidence and its text.
#include <cstdio>
#include <exception>
#include <thread>

#include <Sonavox/Sonavox.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER AUDIO_FILE\n", argv[0]);
        return 2;
    }
    try {
        const auto models = sonavox::AsrModels::loadLocal(argv[1], sonavox::AsrModelVersion::v3, std::nullopt,
                                                          sonavox::ParakeetEncoderPrecision::int8, std::nullopt);
        platform::avfaudio::AVAudioFile file(argv[2]);
        sonavox::SlidingWindowAsrManager manager;
        manager.loadModels(models);
        manager.startStreaming(sonavox::AudioSource::microphone);

        auto updates = manager.transcriptionUpdates();
        std::jthread printer([&updates] {
            while (const auto update = updates.next()) {
                std::printf("%-9s %.2f  %s\n", update->isConfirmed ? "confirmed" : "volatile",
                            static_cast<double>(update->confidence), update->text.c_str());
                std::fflush(stdout);
            }
        });

        const auto frames = static_cast<platform::avfaudio::AVAudioFrameCount>(file.processingFormat().sampleRate() / 10);
        while (true) {
            auto buffer = platform::avfaudio::AVAudioPCMBuffer::make(file.processingFormat(), frames);
            file.read(*buffer);
            if (buffer->frameLength() == 0) break;
            manager.streamAudio(std::move(buffer));
        }
        const auto text = manager.finish();
        manager.cancel();
        printer.join();
        std::printf("\n%s\n", text.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
