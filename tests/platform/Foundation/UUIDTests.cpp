/*
 * Checks that new identifiers are random version 4 UUIDs, that a forked process draws different
 * ones from its parent, and that parsing accepts canonical text only. Text is written in upper
 * case and read in either case.
 */
#include "platform/Foundation/UUID.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

namespace platform::foundation {
namespace {

TEST(UUID, RandomVersionFourInUpperCaseCanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto text = UUID().uuidString();
        // The third group starts with the version digit 4, and the fourth with 8, 9, A or B, which
        // carries the variant bits.
        EXPECT_TRUE(std::regex_match(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// A child process continues from its parent's state: identifiers drawn from a generator in the
// process would repeat there, and the history would drop the child's rows as duplicates.
TEST(UUID, AForkedChildDrawsOtherIdentifiersThanItsParent) {
    // Drawn before the fork, so a generator inside the process would already have its state and
    // hand the child a copy of it.
    const UUID before;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sends its raw bytes and leaves through _exit, so it neither runs the remaining
    // tests nor the parent's exit handlers.
    if (child == 0) {
        const UUID drawn;
        [[maybe_unused]] const auto written = ::write(pipe[1], drawn.bytes().data(), drawn.bytes().size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    const UUID parent;
    std::array<std::uint8_t, 16> fromChild{};
    // The parent's write end is closed by now, so a child that died without writing gives 0 here
    // instead of blocking the test.
    EXPECT_EQ(::read(pipe[0], fromChild.data(), fromChild.size()), 16);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NE(fromChild, parent.bytes());
    EXPECT_NE(before, parent);
}

TEST(UUID, ParsesCanonicalTextInEitherCase) {
    const auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::fromString(parsed->uuidString()), parsed);
    // The bad texts have no hyphens, a digit beyond F, a hyphen in the wrong place at the right
    // total length, and one digit too many.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"}) {
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
    }
}

}  // namespace
}  // namespace platform::foundation
