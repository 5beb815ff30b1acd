// How long firewalld takes to answer FirewalldCheck (zone, polkit's quiet answer, the zone's
// openings), each check from the start to its answer. Run it beside the real firewalld:
//   tests/support/with_firewalld.sh --allow org.fedoraproject.FirewallD1.config.info
//       -- build/default/bench/firewalld_check_bench
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/system_services/firewalld_check.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const char* interface = std::getenv("ZORV_LAN_INTERFACE");
    constexpr int kRuns = 50;
    std::vector<double> times_ms;
    int verdict = -1;
    for (int run = 0; run < kRuns; ++run) {
        zorv::app::FirewalldCheck check;
        QEventLoop loop;
        QObject::connect(&check, &zorv::app::FirewalldCheck::finished, &loop,
                         [&](const zorv::app::FirewalldFinding& finding) {
                             verdict = static_cast<int>(finding.verdict);
                             loop.quit();
                         });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        check.start(QString::fromUtf8(interface != nullptr ? interface : "en0"), 51234);
        loop.exec();
        times_ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times_ms.begin(), times_ms.end());
    std::printf(
        "FirewalldCheck, %d runs: median %.1f ms, 90th percentile %.1f ms, max %.1f ms "
        "(verdict %d)\n",
        kRuns, times_ms[kRuns / 2], times_ms[kRuns * 9 / 10], times_ms.back(), verdict);
    return 0;
}
