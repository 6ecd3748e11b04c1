// Audio files of any kind libsndfile reads, converted to 16 kHz mono in memory and through the
// disk-backed source.
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioConverterError.hpp"
#include "Sonavox/Shared/AudioSourceError.hpp"
#include "Sonavox/Shared/AudioSourceFactory.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/AVFAudio/AVAudioError.hpp"
#include "platform/AVFAudio/AVAudioFile.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("input");
    static const bool temporaryFilesInScratch = (setenv("TMPDIR", scratch.folder().c_str(), 1), true);
    (void)temporaryFilesInScratch;
    const auto& file = scratch.write(fuzzsupport::text(data, size));

    // Files at a plausible rate that say they hold more than a minute only measure the allocator.
    // Those at lower rates go through: the converters must refuse them before they grow.
    try {
        const platform::avfaudio::AVAudioFile audio(file);
        const double rate = audio.processingFormat().sampleRate();
        if (rate >= AudioConverter::minimumSourceSampleRate && !(static_cast<double>(audio.length()) / rate <= 60)) return 0;
    } catch (const platform::avfaudio::AVAudioError&) {
    }

    try {
        AudioConverter().resampleAudioFile(file);
    } catch (const platform::avfaudio::AVAudioError&) {
    } catch (const AudioConverterError&) {
    }
    try {
        AudioSourceFactory().makeDiskBackedSource(file, 16000).source.cleanup();
    } catch (const AudioSourceError&) {
    }
    return 0;
}
