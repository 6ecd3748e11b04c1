#include "Parlanto/Shell/SingleInstance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

sockaddr_un address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// Whether something listens on the socket at `path`.
bool answers(const fs::path& path) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto target = address(path);
    const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    ::close(client);
    return connected;
}

// Another process, which does `hold` (plain system calls only) and then keeps what it holds until
// the test ends.
class Holder {
public:
    explicit Holder(const std::function<bool()>& hold) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const char held = hold() ? 1 : 0;
            (void)!::write(ready[1], &held, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        held_ = ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~Holder() { end(); }

    bool held() const { return held_; }
    // Ends the process, which leaves its files behind.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A process serving a socket at `path`, as a running application would.
std::function<bool()> listening(const fs::path& path) {
    const auto target = address(path);
    return [target] {
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        return ::bind(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 && ::listen(server, 8) == 0;
    };
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        offscreenApplication();
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(shared);
        remember("XDG_RUNTIME_DIR", runtime);
        remember("TMPDIR", shared);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void remember(const std::string& name, const fs::path& value) {
        const char* previous = std::getenv(name.c_str());
        saved.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    testsupport::TemporaryDirectory folder;
    fs::path runtime = folder / "run";
    fs::path shared = folder / "tmp";
    fs::path support = folder / "data" / "Parlanto";
    // Beyond the 107 bytes of a socket's path, with the socket's name.
    fs::path longSupport = folder / std::string(90, 'h') / ".local" / "share" / "Parlanto";
    fs::path ownTemporary = shared / ("parlanto-" + std::to_string(::geteuid()));
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(SingleInstanceTest, ALaterStartAsksTheFirstThroughTheRuntimeFolder) {
    const auto socket = *SingleInstance::socketPath(support);
    EXPECT_EQ(socket.parent_path(), runtime);
    SingleInstance first(support);
    ASSERT_TRUE(first.isPrimary());
    int reopened = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopened; });
    EXPECT_TRUE(answers(socket));

    SingleInstance later(support);
    EXPECT_FALSE(later.isPrimary());
    EXPECT_TRUE(processEventsUntil([&] { return reopened > 0; }));
    EXPECT_TRUE(fs::is_empty(shared)) << "nothing in the shared temporary folder";

    // Without a runtime folder both go into the support folder, which only its user may enter.
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto own = *SingleInstance::socketPath(support);
    EXPECT_EQ(own.parent_path(), support);
    EXPECT_EQ(fs::status(support).permissions(), fs::perms::owner_all);
    SingleInstance alone(support);
    EXPECT_TRUE(alone.isPrimary());
    EXPECT_TRUE(answers(own));
}

// Another process that holds the lock for ever (a start stuck between lock and socket, or anyone
// who could reach the lock) delays a start by the wait, then it runs as the primary.
TEST_F(SingleInstanceTest, ALockAnotherProcessKeepsDoesNotHoldTheStart) {
    const auto socket = *SingleInstance::socketPath(support);
    const std::string lock = socket.string() + ".lock";
    Holder holder([&lock] {
        const int file = ::open(lock.c_str(), O_CREAT | O_WRONLY, 0600);
        return file >= 0 && ::flock(file, LOCK_EX) == 0;
    });
    ASSERT_TRUE(holder.held());

    SingleInstance start(support, 100ms);
    EXPECT_TRUE(start.isPrimary());
    EXPECT_TRUE(answers(socket));
}

// A socket whose process ended is taken over; a server in the shared temporary folder, where any
// local user can make one under the name the application once used there, is never asked.
TEST_F(SingleInstanceTest, StaleSocketsAndSocketsElsewhereDoNotEndTheStart) {
    const auto socket = *SingleInstance::socketPath(support);
    Holder crashed(listening(socket));
    ASSERT_TRUE(crashed.held());
    crashed.end();
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));
    ASSERT_FALSE(answers(socket));

    Holder stranger(listening(shared / socket.filename()));
    ASSERT_TRUE(stranger.held());

    SingleInstance start(support);
    EXPECT_TRUE(start.isPrimary());
    EXPECT_TRUE(answers(socket));
}

// A home whose path leaves no room for a socket's name in the support folder, without a runtime
// folder: the socket lies in a folder of the user's alone in the temporary folder.
TEST_F(SingleInstanceTest, ALongHomeServesItsSocketFromAFolderOfItsOwnInTheTemporaryFolder) {
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto socket = SingleInstance::socketPath(longSupport);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->parent_path(), ownTemporary);
    EXPECT_EQ(fs::symlink_status(ownTemporary).permissions(), fs::perms::owner_all);

    SingleInstance first(longSupport);
    ASSERT_TRUE(first.isPrimary());
    int reopened = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopened; });
    EXPECT_TRUE(answers(*socket));
    SingleInstance later(longSupport);
    EXPECT_FALSE(later.isPrimary());
    EXPECT_TRUE(processEventsUntil([&] { return reopened > 0; }));
}

// Whoever made that folder first, as a link or open to others or as another user, could answer for
// the application: it is not used, the log says why, and a lock in the support folder alone lets
// one start run while the other ends.
TEST_F(SingleInstanceTest, ATemporaryFolderMadeByAnotherLeavesTheDecisionToALock) {
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto squatter = folder / "squatter";
    fs::create_directories(squatter);
    const std::pair<const char*, std::function<bool()>> squats[] = {
        {"a link", [&] { return fs::create_directory_symlink(squatter, ownTemporary), true; }},
        {"open to others",
         [&] {
             fs::create_directory(ownTemporary);
             fs::permissions(ownTemporary, fs::perms::all);
             return true;
         }},
        {"another user's",
         [&] {
             return fs::create_directory(ownTemporary) && ::geteuid() == 0 &&
                    ::chown(ownTemporary.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& [name, squat] : squats) {
        fs::remove_all(ownTemporary);
        if (!squat()) continue;  // another user's folder needs root
        testsupport::CategoryLog log;
        EXPECT_FALSE(SingleInstance::socketPath(longSupport)) << name;
        {
            SingleInstance first(longSupport);
            EXPECT_TRUE(first.isPrimary()) << name;
            SingleInstance later(longSupport);
            EXPECT_FALSE(later.isPrimary()) << name;
        }
        SingleInstance afterTheFirstEnded(longSupport);
        EXPECT_TRUE(afterTheFirstEnded.isPrimary()) << name;
        EXPECT_TRUE(fs::is_empty(squatter)) << name;
        const auto messages = log.messages("instance");
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
            return message.find(ownTemporary.string()) != std::string::npos;
        })) << name;
    }
}

}  // namespace
}  // namespace parlanto::app
