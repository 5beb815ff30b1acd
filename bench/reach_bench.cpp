// What finding a phone's blockers costs, for the window that asks when a session starts and the
// watcher that asks every 2 s: the interface list with kinds, ufw's files with the routing
// tables, the address check, on this machine and on a laid-out typical laptop (ufw on, Wi-Fi
// and a VPN). firewalld's answer is timed apart (firewalld_check_bench, under
// tests/support/with_firewalld.sh).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "reach/diagnosis.h"
#include "transfer/address_presence.h"
#include "transfer/lan_ip.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A laptop with ufw on, Wi-Fi, Ethernet unplugged, docker and a WireGuard VPN, made once.
class Laptop {
  public:
    Laptop() {
        std::string pattern = (fs::temp_directory_path() / "zorv-reach-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        write(root_ / "etc/ufw/ufw.conf", "# /etc/ufw/ufw.conf\n#\nENABLED=yes\nLOGLEVEL=low\n");
        write(root_ / "etc/default/ufw",
              "IPV6=yes\nDEFAULT_INPUT_POLICY=\"DROP\"\nDEFAULT_OUTPUT_POLICY=\"ACCEPT\"\n"
              "DEFAULT_FORWARD_POLICY=\"DROP\"\nDEFAULT_APPLICATION_POLICY=\"SKIP\"\n"
              "MANAGE_BUILTINS=no\nIPT_SYSCTL=/etc/ufw/sysctl.conf\nIPT_MODULES=\"\"\n");
        write(
            root_ / "proc/net/route",
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"
            "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
            "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
            "wlp2s0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n");
        std::string ipv6;
        for (int i = 0; i < 12; ++i)
            ipv6 +=
                "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
                "00000000000000000000000000000000 00000100 00000001 00000000 00000001   "
                "wlp2s0\n";
        write(root_ / "proc/net/ipv6_route", ipv6);
        write(root_ / "sys/class/net/wg0/type", "65534\n");
        write(root_ / "sys/class/net/wlp2s0/type", "1\n");
        fs::create_directories(root_ / "sys/class/net/wlp2s0/phy80211");
        write(root_ / "sys/class/net/enp3s0/type", "1\n");
        write(root_ / "sys/class/net/docker0/type", "1\n");
    }
    ~Laptop() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

void DiagnoseReachTypicalLaptop(benchmark::State& state) {
    static const Laptop laptop;
    for (auto _ : state) {
        auto found = reach::diagnose_reach({"wlp2s0", 51234}, laptop.root());
        if (found.size() != 2) state.SkipWithError("expected ufw and the VPN");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(DiagnoseReachTypicalLaptop)->Unit(benchmark::kMicrosecond);

void DiagnoseReachThisMachine(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(reach::diagnose_reach({"eth0", 51234}));
}
BENCHMARK(DiagnoseReachThisMachine)->Unit(benchmark::kMicrosecond);

void LanCandidatesThisMachine(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(transfer::lan_candidates());
}
BENCHMARK(LanCandidatesThisMachine)->Unit(benchmark::kMicrosecond);

// The whole diagnosis a session start asks for: the candidates, then what blocks the first.
void WholeDiagnosisThisMachine(benchmark::State& state) {
    for (auto _ : state) {
        const auto candidates = transfer::lan_candidates();
        const std::string interface =
            candidates && !candidates->empty() ? candidates->front().name : "eth0";
        benchmark::DoNotOptimize(reach::diagnose_reach({interface, 51234}));
    }
}
BENCHMARK(WholeDiagnosisThisMachine)->Unit(benchmark::kMicrosecond);

// The watcher's question every 2 s.
void AddressStillHeld(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(transfer::address_still_held({127, 0, 0, 1}));
}
BENCHMARK(AddressStillHeld)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
