#include <gtest/gtest.h>

// Libraries not built with the thread sanitizer synchronise in code it cannot see: cpp-httplib's
// own threads, and the standard library's reference count of an exception held by
// `std::exception_ptr`, which a task's thread may release after the waiter that rethrew it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n"
           "race:std::__exception_ptr::exception_ptr::_M_release\n";
}

// Death tests re-run the test binary instead of forking it: a fork copies only the calling thread,
// so a child of a process with worker threads (thread pools, servers of earlier tests) can hang
// on a lock one of them held.
int main(int argc, char** argv) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
