// main() for GoogleTest suites of Qt code that needs an event loop (D-Bus replies, signals,
// child processes). Suites built with ZORV_TEST_ON_BUSES refuse to run outside
// support/with_test_buses.sh, so they never talk to this machine's real session or system bus.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef ZORV_TEST_ON_BUSES
    if (!testing::GTEST_FLAG(list_tests) && std::getenv("ZORV_TEST_BUSES") == nullptr) {
        std::fprintf(stderr, "run this test through tests/support/with_test_buses.sh\n");
        return 2;
    }
#endif
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
