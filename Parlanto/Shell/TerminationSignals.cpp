#include "Parlanto/Shell/TerminationSignals.hpp"

#include <array>
#include <csignal>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace parlanto::app {

namespace {

constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};
// The write end is used by the signal handler, the read end by the main thread.
int sockets[2] = {-1, -1};
struct sigaction previous[handledSignals.size()];

void handle(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full socket means a quit is already on its way.
    [[maybe_unused]] const auto written = ::write(sockets[0], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0) {
        throw std::runtime_error("Signalbehandlung konnte nicht eingerichtet werden");
    }
    notifier_ = std::make_unique<QSocketNotifier>(sockets[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char bytes[16];
        while (::read(sockets[1], bytes, sizeof bytes) > 0) {
        }
        quit_();
    });
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < handledSignals.size(); ++index) {
        sigaction(handledSignals[index], &action, &previous[index]);
    }
}

TerminationSignals::~TerminationSignals() {
    for (std::size_t index = 0; index < handledSignals.size(); ++index) {
        sigaction(handledSignals[index], &previous[index], nullptr);
    }
    notifier_.reset();
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

}  // namespace parlanto::app
