/*
 * Starts an Xvfb server that picks its own display number and reports it through a pipe; "7" and a
 * newline give the name ":7".
 */
#include "tests/Desktop/SecondXServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace parlanto::app {

SecondXServer::SecondXServer() {
    const auto xvfb = testsupport::DesktopSession::program("Xvfb");
    int number[2];
    if (!xvfb || pipe2(number, O_CLOEXEC) != 0) return;
    server_.emplace(std::vector<std::string>{*xvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                    std::vector<std::string>{}, number[1]);
    // With this copy closed, the read below ends if the server exits without writing.
    close(number[1]);
    std::string digits;
    pollfd ready{number[0], POLLIN, 0};
    char digit = 0;
    while (poll(&ready, 1, 20000) == 1 && read(number[0], &digit, 1) == 1 && digit != '\n') digits += digit;
    close(number[0]);
    if (!digits.empty()) name_ = ":" + digits;
}

}  // namespace parlanto::app
