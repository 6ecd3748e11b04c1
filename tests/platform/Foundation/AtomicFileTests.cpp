/*
 * Checks that a file is replaced as a whole through a temporary file beside it, and that no
 * temporary file of a successful call stays behind. The tests work in a temporary directory and
 * compare the complete set of names in it, so a stray file fails them as surely as a missing one.
 * They cover a plain write, the removal of abandoned copies during a write, and the move of a file
 * that is already finished.
 */
#include "platform/Foundation/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/Foundation/UUID.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

mode_t permissions(const fs::path& file) {
    struct stat status {};
    ::stat(file.c_str(), &status);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    return status.st_mode & 07777;
}

// Another writer's temporary file under the fixed name the old writers used is none of ours.
TEST(AtomicFile, ReplacesTheFileWithTheCallersModeUnderAFreshName) {
    testsupport::TemporaryDirectory folder;
    const auto file = folder / "marker";
    std::ofstream(folder / "marker.tmp") << "another writer";
    // With a mask of 0 the mode reaches the file unreduced and can be compared exactly. The mask
    // belongs to the whole process, so it is put back after the loop.
    const mode_t previous = ::umask(0);
    // The second pass replaces a file of mode 0600, which shows that the mode comes from the
    // caller and not from the file being replaced.
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        AtomicFile::write(file, "revision " + std::to_string(mode), mode);
        EXPECT_EQ(contents(file), "revision " + std::to_string(mode));
        EXPECT_EQ(permissions(file), mode);
    }
    ::umask(previous);
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{"marker", "marker.tmp"}));
    EXPECT_EQ(contents(folder / "marker.tmp"), "another writer");

    // A folder that cannot take the file leaves nothing behind.
    EXPECT_THROW(AtomicFile::write(folder / "missing" / "marker", "x", 0600), fs::filesystem_error);
}

TEST(AtomicFile, AWriteRemovesOnlyTheStaleCopiesOfItsOwnFile) {
    testsupport::TemporaryDirectory folder;
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    const auto copy = [&](const std::string& name, bool stale) {
        std::ofstream(folder / name) << "partial";
        // The stream above is a temporary and is closed by the end of its statement. Were it still
        // open, a later flush would overwrite the old time.
        if (stale) fs::last_write_time(folder / name, old);
        return name;
    };
    const auto staleOwn = copy("settings.json." + UUID().uuidString() + ".tmp", true);
    const auto freshOwn = copy("settings.json." + UUID().uuidString() + ".tmp", false);
    const auto staleOther = copy("history.json." + UUID().uuidString() + ".tmp", true);
    // Old, with the right beginning and ending, but the part between is no UUID, so it must
    // survive.
    const auto notOurs = copy("settings.json.backup.tmp", true);
    AtomicFile::write(folder / "settings.json", "{}", 0600);
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{"settings.json", freshOwn, staleOther, notOurs}));
}

TEST(AtomicFile, MovesAFinishedFileIntoPlaceKeepingWhatAppearedUnlessReplacing) {
    testsupport::TemporaryDirectory folder;
    const auto finished = [&](const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
        return file;
    };
    EXPECT_TRUE(AtomicFile::moveIntoPlace(finished(folder / "a.partial", "first"), folder / "a", false));
    // The target exists and replacing is off: the call returns false and leaves both files as they
    // were, so the same source can be moved by the next call.
    EXPECT_FALSE(AtomicFile::moveIntoPlace(finished(folder / "a.partial", "second"), folder / "a", false));
    EXPECT_EQ(contents(folder / "a"), "first");
    EXPECT_TRUE(fs::exists(folder / "a.partial"));
    EXPECT_TRUE(AtomicFile::moveIntoPlace(folder / "a.partial", folder / "a", true));
    EXPECT_EQ(contents(folder / "a"), "second");
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{"a"}));

    // From another file system the file is copied beside its place first.
    struct stat shared {}, temporary {};
    // A rename cannot cross file systems, so the copying path runs only where /dev/shm is a
    // different device from the temporary directory. Elsewhere the test ends here and passes on
    // the checks above.
    if (::stat("/dev/shm", &shared) != 0 || ::stat(folder.path().c_str(), &temporary) != 0 ||
        shared.st_dev == temporary.st_dev) {
        return;
    }
    testsupport::TemporaryDirectory elsewhere("/dev/shm");
    EXPECT_TRUE(AtomicFile::moveIntoPlace(finished(elsewhere / "b", "moved"), folder / "a", true));
    EXPECT_EQ(contents(folder / "a"), "moved");
    EXPECT_FALSE(fs::exists(elsewhere / "b"));
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{"a"}));
}

}  // namespace
}  // namespace platform::foundation
