#include <gtest/gtest.h>

// Death tests re-run the test binary instead of forking it: a fork copies only the calling thread,
// so a child of a process with worker threads (thread pools, servers of earlier tests) can hang
// on a lock one of them held.
int main(int argc, char** argv) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
