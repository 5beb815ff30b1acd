// main() for GoogleTest suites of Qt code that needs an event loop (D-Bus replies, signals,
// child processes). Suites on buses refuse to run outside support/with_test_buses.sh, so they
// never talk to this machine's real session or system bus.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing && std::getenv("ZORV_TEST_BUSES") == nullptr) {
        std::fprintf(stderr, "run this test through tests/support/with_test_buses.sh\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
