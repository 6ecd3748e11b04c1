/*
 * Starts a PulseAudio server on a socket in the given folder, waits until it answers and then
 * keeps silence playing into its sink. The constructor returns only once the sink's monitor is the
 * default source, so play() and recordings can follow at once. Programs find the server through
 * the environment variable set here.
 */
#include "tests/support/SoundServer.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// Throws if the program is absent; missingProgram() lets a caller find that out beforehand.
std::string required(const std::string& name) {
    if (auto found = DesktopSession::program(name)) return *found;
    throw std::runtime_error(name + " is not installed");
}

}  // namespace

std::optional<std::string> SoundServer::missingProgram() {
    for (const auto* program : {"pulseaudio", "pactl", "paplay", "pacat"}) {
        if (!DesktopSession::program(program)) return program;
    }
    return std::nullopt;
}

SoundServer::~SoundServer() {
    // The player before the server it plays into.
    silence_.reset();
    server_.reset();
}

SoundServer::SoundServer(const std::filesystem::path& runtimeFolder) {
    const auto folder = runtimeFolder / "pulse";
    std::filesystem::create_directories(folder);
    const auto socket = folder / "native";
    // No configuration files, no session bus, no real devices: the modules named here and no others.
    server_.emplace(std::vector<std::string>{required("pulseaudio"), "--daemonize=no", "--system=no", "-n",
                                             "--use-pid-file=no", "--exit-idle-time=-1", "--disallow-exit",
                                             "--disable-shm", "--log-target=stderr", "--log-level=error",
                                             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(),
                                             "--load=module-null-sink sink_name=speech rate=48000"},
                    std::vector<std::string>{"PULSE_RUNTIME_PATH=" + folder.string(), "PULSE_STATE_PATH=" + folder.string()});
    // Set before the first pactl runs, since that child must inherit it to reach this server and
    // not the user's own.
    setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // Doubles as the test of readiness: it succeeds only when the server accepts connections
        // and the sink exists. Failures are retried every 20 ms until the 20 seconds are over or
        // the server has exited.
        SpawnedProcess defaultSource({required("pactl"), "set-default-source", "speech.monitor"});
        if (defaultSource.wait(5s) == 0) break;
        if (std::chrono::steady_clock::now() > deadline || !server_->running()) {
            throw std::runtime_error("the sound server did not start");
        }
        std::this_thread::sleep_for(20ms);
    }
    // The shell is needed for the redirection, and exec then replaces it, so the spawned process
    // is pacat itself and not a shell with a child.
    silence_.emplace(std::vector<std::string>{"/bin/sh", "-c",
                                              "exec " + required("pacat") +
                                                  " --playback --raw --latency-msec=20 --device=speech < /dev/zero"});
}

void SoundServer::play(const std::filesystem::path& file) const {
    // A second of buffer: a busy machine must not leave gaps in the coded speech's frames.
    SpawnedProcess player({required("paplay"), "--device=speech", "--latency-msec=1000", file.string()});
    // The wait is what makes play() return after the sound rather than at its start.
    if (player.wait(60s) != 0) throw std::runtime_error("paplay could not play " + file.string());
}

}  // namespace testsupport
