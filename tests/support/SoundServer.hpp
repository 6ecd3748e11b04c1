#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/DesktopSession.hpp"

namespace testsupport {

// A private PulseAudio server as a desktop's sound server, whose only microphone is what it plays:
// a null sink "speech" whose monitor is the default source. Silence plays into the sink all the
// time, so that its monitor runs as a microphone does (an idle null sink renders in blocks of two
// seconds, and a recording would hear nothing for that long). Sets PULSE_SERVER of this process, so
// that programs started afterwards use it, and stops the server when destroyed.
class SoundServer {
public:
    // The first program it needs that is not installed, if any.
    static std::optional<std::string> missingProgram();

    explicit SoundServer(const std::filesystem::path& runtimeFolder);
    ~SoundServer();

    // Plays a sound file into the sink and returns once it has been played.
    void play(const std::filesystem::path& file) const;

private:
    std::optional<SpawnedProcess> server_;
    std::optional<SpawnedProcess> silence_;
};

}  // namespace testsupport
