// How soon a board that ser2net starts to advertise is in the console's port list, and how soon it
// leaves it when ser2net stops: a real ser2net with `mdns: true` on a pseudo-terminal, a real avahi-daemon,
// the console's own browser. Runs inside the mDNS lab, which keeps every packet in a namespace of its own:
//
//   tests/support/mdns-lab.sh build-release/bench/DiscoveryBench [--rounds N]
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/AdvertisedPorts.h"
#include "platform/controls/TApplication.h"
#include "platform/network/ServiceBrowser.h"
#include "platform/serial/PortRegistry.h"
#include "tests/support/Ser2Net.h"

namespace {

bool Listed(const std::string& name) {
    const std::vector<std::string> names = PortRegistry::PortNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void PrintFigures(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double median = ms.empty() ? 0 : ms[ms.size() / 2];
    const double most = ms.empty() ? 0 : ms.back();
    std::printf("%s: median %.0f ms, max %.0f ms (%zu rounds)\n", what, median, most, ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    const char* address = std::getenv("TOLVANE_MDNS_LAB_ADDRESS");
    if (!address || !*address) {
        std::fprintf(stderr, "DiscoveryBench: run it in the mDNS lab: tests/support/mdns-lab.sh %s\n",
                     argv[0]);
        return 2;
    }
    if (!Ser2Net::Installed()) {
        std::fprintf(stderr, "DiscoveryBench: %s is not installed\n", Ser2Net::kProgram);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    TApplication application(qtArgc, qtArgv);

    int master = -1, slave = -1;
    char device[128] = {};
    if (::openpty(&master, &slave, device, nullptr, nullptr) != 0) {
        std::perror("DiscoveryBench: openpty");
        return 1;
    }
    ServiceBrowser browser(PortRegistry::Advertised());
    browser.Start();
    [[maybe_unused]] const bool settled = QTest::qWaitFor([&] { return browser.Settled(); }, 10000);

    std::vector<double> listed, gone;
    bool lost = false;
    for (int round = 0; round < rounds; ++round) {
        // A name of its own each round, so that no round sees the last one's going.
        const std::string instance = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(round);
        const std::string name = instance + " (network)";
        Ser2Net server;
        QElapsedTimer clock;
        clock.start();
        if (!server.Start(
                device,
                {{"telnet(rfc2217),tcp", Ser2Net::FreePort(), "mdns: true\n    mdns-name: " + instance}},
                address)) {
            std::fprintf(stderr, "DiscoveryBench: ser2net did not start\n");
            return 1;
        }
        if (!QTest::qWaitFor([&] { return Listed(name); }, 20000)) {
            lost = true;
            std::printf("round %d: %s never listed\n", round, name.c_str());
            continue;
        }
        listed.push_back(static_cast<double>(clock.elapsed()));
        clock.restart();
        server.Stop();
        if (!QTest::qWaitFor([&] { return !Listed(name); }, 20000)) {
            lost = true;
            std::printf("round %d: %s never left the list\n", round, name.c_str());
            continue;
        }
        gone.push_back(static_cast<double>(clock.elapsed()));
    }
    PrintFigures("ser2net started to the name in the port list", listed);
    PrintFigures("ser2net stopped to the name gone from the list", gone);
    std::printf("RESULT: %s\n",
                lost ? "FAIL (a name was never listed, or never left)" : "every name listed and gone");
    ::close(master);
    ::close(slave);
    return lost ? 1 : 0;
}
