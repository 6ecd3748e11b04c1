/*
 * Runs the keychain against a real keyring daemon on a private session bus, away from the user's
 * own secrets. The order matters: the sandboxed home and the environment come first, then the bus,
 * whose printed address goes into the environment, then the keyring, which gets its password on
 * standard input, and only then the keychain. Child starts the two daemons and ends them when the
 * test leaves its scope. At the end libsecret is used directly to lock the collection, which the
 * keychain has to report as a state of its own.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include "platform/Keychain/SecretServiceKeychain.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/ScopedEnvironment.hpp"

// Handed to each child at its start, so variables have to be set before the Child that needs them
// is created.
extern char** environ;

namespace platform::keychain {
namespace {

// The name goes unquoted into a shell command, so it must be a plain program name.
bool isInstalled(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A program started by the test with its standard input and output on pipes; ended at the end.
class Child {
public:
    explicit Child(std::vector<std::string> arguments) {
        int input[2];
        int output[2];
        // Close-on-exec keeps the pipe ends out of the started programs. Otherwise the keyring
        // would hold the write end of its own input and never see it end. The copies made by dup2
        // below lack the flag, so descriptors 0 and 1 stay open in the child.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        // The pointers refer to the strings in arguments, which outlive the spawn call; the list
        // has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The program is looked up in PATH. Errors come back as the result and not through errno,
        // so the result is kept until the descriptors are tidied up.
        const int result = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // Only the parent's ends are kept. As the child's output end is closed here, readLine
        // meets the end of the stream if the program exits.
        input_ = input[1];
        output_ = output[0];
        if (result != 0) throw std::runtime_error("cannot start " + arguments[0]);
    }

    // Waits after the signal, so no zombie is left and the daemon is gone before objects declared
    // earlier, such as the sandboxed home, are destroyed.
    ~Child() {
        ::close(input_);
        ::close(output_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    // Can be used once: closing the pipe is what tells the program that its input is complete.
    void write(const std::string& text) {
        [[maybe_unused]] const auto written = ::write(input_, text.data(), text.size());
        ::close(input_);
        // Keeps the destructor from closing the same number again, which may belong to another
        // file by then.
        input_ = -1;
    }

    // The first line of standard output, without its line break.
    std::string readLine() {
        // Reads byte by byte, so nothing after the line break is consumed. A program that exits
        // silently gives an empty line.
        std::string line;
        char c = 0;
        while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

TEST(SecretServiceKeychain, StoresReadsUpdatesAndDeletesInARealKeyring) {
    if (!isInstalled("dbus-daemon") || !isInstalled("gnome-keyring-daemon")) {
        GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed (Debian: dbus, gnome-keyring)";
    }
    testsupport::SandboxedHome home;
    const auto runtime = home.temporary() / "runtime";
    std::filesystem::create_directory(runtime);
    // A runtime directory is expected to be accessible to its owner alone.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    testsupport::ScopedEnvironment environment;
    // Without DISPLAY the programs started below find no X display for a dialog.
    environment.set("XDG_RUNTIME_DIR", runtime.string()).unset("DISPLAY");

    // A session bus of our own that starts nothing by itself: the keyring is the one started here.
    const auto configuration = home.temporary() / "session.conf";
    std::ofstream(configuration) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << runtime.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // Without forking, the process started here is the bus itself, so the destructor's signal
    // reaches it. The address is printed on descriptor 1, which is the pipe.
    Child bus({"dbus-daemon", "--config-file=" + configuration.string(), "--nofork", "--nopidfile", "--print-address=1"});
    // Blocks until the bus has printed its address, so this also waits for its start.
    const auto address = bus.readLine();
    ASSERT_FALSE(address.empty());
    // Must come before the keyring starts, as the daemon inherits the address from here.
    environment.set("DBUS_SESSION_BUS_ADDRESS", address);
    Child keyring({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                   "--control-directory=" + runtime.string()});
    // With --unlock the daemon takes the password from standard input up to its end, which write
    // brings about by closing the pipe.
    keyring.write("test password");

    SecretServiceKeychain keychain;
    const GenericPasswordQuery query{"com.tarvello.Parlanto.tests", "cloud-api-key"};
    std::optional<std::string> data;
    // The keyring answers once it has taken its name on the bus and unlocked its collection.
    ASSERT_TRUE(testsupport::eventually([&] { return keychain.copyMatching(query, data) == errSecItemNotFound; }))
        << "the keyring did not come up";

    // An update does not create a missing item; the add after it still finds the place free.
    EXPECT_EQ(keychain.update(query, "sk-1"), errSecItemNotFound);
    EXPECT_EQ(keychain.add(query, "sk-1"), errSecSuccess);
    // A second add is refused and leaves the stored value alone, as the next read shows.
    EXPECT_EQ(keychain.add(query, "sk-x"), errSecDuplicateItem);
    EXPECT_EQ(keychain.copyMatching(query, data), errSecSuccess);
    EXPECT_EQ(data, "sk-1");
    // Outer spaces and non-ASCII letters must come back unchanged, so the value may not be trimmed
    // on its way.
    EXPECT_EQ(keychain.update(query, "  sk-2 ünï  "), errSecSuccess);
    EXPECT_EQ(keychain.copyMatching(query, data), errSecSuccess);
    EXPECT_EQ(data, "  sk-2 ünï  ");
    std::optional<std::string> other;
    // The same service with another account is a different item.
    EXPECT_EQ(keychain.copyMatching({query.service, "another-account"}, other), errSecItemNotFound);
    EXPECT_EQ(keychain.deleteItem(query), errSecSuccess);
    EXPECT_EQ(keychain.copyMatching(query, data), errSecItemNotFound);
    EXPECT_EQ(keychain.deleteItem(query), errSecItemNotFound);

    // A locked keyring is not one without the key, and nobody is asked to unlock it.
    EXPECT_EQ(keychain.add(query, "sk-3"), errSecSuccess);
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_NE(collection, nullptr);
    // The list only borrows the collection: g_list_free releases the nodes, and the reference is
    // given up further down.
    GList* objects = g_list_append(nullptr, collection);
    // The call returns how many objects were locked, so 1 proves that the state needed below was
    // reached.
    ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr), 1);
    g_list_free(objects);
    std::optional<std::string> locked;
    // If this came back as errSecItemNotFound, a caller would take a stored key for a missing one.
    EXPECT_EQ(keychain.copyMatching(query, locked), errSecInteractionNotAllowed);
    EXPECT_FALSE(locked);
    EXPECT_EQ(keychain.update(query, "sk-4"), errSecInteractionNotAllowed);
    g_object_unref(collection);
    g_object_unref(service);
}

}  // namespace
}  // namespace platform::keychain
