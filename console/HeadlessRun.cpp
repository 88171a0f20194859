#include "console/HeadlessRun.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "console/BoardFollowing.h"
#include "console/PlanControl.h"
#include "console/Unit1.h"
#include "link/AdvertisedPorts.h"
#include "link/NetworkAddress.h"
#include "plans/PlanReader.h"
#include "platform/controls/TApplication.h"
#include "platform/network/ServiceBrowser.h"
#include "platform/serial/PortRegistry.h"
#include "platform/startup/CommandLine.h"

namespace {
std::string Seconds(std::chrono::steady_clock::duration time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(time).count());
    return text;
}

void Print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // A run watched from a pipe sees each case as it ends.
    std::fflush(stdout);
}
}  // namespace

int RunPlanWithoutWindow(const CommandLine& options, const char* program) {
    const auto refuse = [program](const std::string& reason) {
        std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
        return 2;
    };
    // Nobody would see or close a box: errors go to standard error, and the run goes on.
    Application->OnException = [program](const Exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.Message().c_str());
    };

    TComPort& port = *Form1->ComPort1;
    port.Port = options.port;
    if (options.baud == 9600) {
        port.SetBaudRate(br9600);
    } else {
        port.CustomBaudRate = options.baud;
        port.SetBaudRate(brCustom);
    }
    PlanControl& plans = Form1->Plans();
    plans.OnCaseEnded = [](const CaseResult& result) {
        std::string line =
            (result.passed ? "PASS  " : "FAIL  ") + result.name + "  (" + Seconds(result.time) + ")";
        if (!result.passed) line += "  " + result.message;
        Print(line);
    };
    plans.OnFinished = [] { Application->Terminate(); };

    // Set once the run cannot go on: the reason, for standard error.
    std::string refusal;
    const auto start = [&] {
        Form1->Following().Opened();
        try {
            plans.Run(options.run);
        } catch (const PlanError& error) {
            refusal = std::string("plan refused: ") + error.what();
        } catch (const Exception& error) {
            refusal = error.Message();
        }
        // A plan that ended at its start (every case failed at once) has asked to end already.
        if (!refusal.empty() || !plans.Running()) Application->Terminate();
    };
    const auto openFailed = [&](const EComPort& error) {
        refusal = "cannot open port " + options.port + ": " + error.Message();
    };
    // A board that the network advertises is looked for first; the loop runs meanwhile.
    bool looking = false;
    const auto open = [&] {
        try {
            // A network port is reached from the loop below; the plan starts once it is open.
            port.Open([&](const EComPort* failure) {
                if (failure) {
                    openFailed(*failure);
                    Application->Terminate();
                } else {
                    start();
                }
            });
        } catch (const EComPort& error) {
            openFailed(error);
            if (looking) Application->Terminate();
            return;
        }
        if (!port.Opening()) start();
    };
    AdvertisedPorts& advertised = PortRegistry::Advertised();
    if (!options.address.empty()) {
        std::string why;
        if (!ParseNetworkAddress(options.address, &why))
            return refuse("--address " + options.address + ": " + why);
        PortRegistry::SetAddressFor(options.port, options.address);
    }
    bool found = false;
    // A name that neither the port folder nor /dev knows may be one the network advertises, as written in
    // ser2net's configuration or as the port list shows it; it is looked for once the network answers.
    const std::string advertisedName =
        IsAdvertisedName(options.port) ? options.port : options.port + kNetworkMark;
    // Once, when the name turns up or the network has said all it knows; cleared only after the loop, as
    // it may be running from the table's own call.
    const auto lookedFor = [&] {
        if (found) return;
        found = true;
        if (advertised.AddressOf(advertisedName).empty()) {
            refusal = "cannot open port " + options.port + ": " + PortRegistry::NoSuchPort(options.port);
            Application->Terminate();
            return;
        }
        port.Port = advertisedName;
        open();
    };
    if (!PortRegistry::FoundLocally(options.port)) {
        looking = true;
        ServiceBrowser& discovery = Form1->Discovery();
        advertised.OnChanged = [&] {
            if (!advertised.AddressOf(advertisedName).empty()) lookedFor();
        };
        discovery.OnSettled = lookedFor;
        try {
            discovery.Start();
        } catch (const Exception& error) {
            advertised.OnChanged = nullptr;
            discovery.OnSettled = nullptr;
            return refuse(error.Message());
        }
    } else {
        open();
    }
    if (refusal.empty() && ((looking && !found) || port.Opening() || plans.Running())) Application->Run();
    advertised.OnChanged = nullptr;
    Form1->Discovery().OnSettled = nullptr;
    if (looking && !found) {
        port.Close();
        return refuse("stopped while looking for " + options.port + " on the network");
    }
    // Ended by a signal: the running case is reported as stopped, and the run as not done.
    const bool stopped = Application->EndedBySignal();
    const bool opening = port.Opening();
    port.Close();
    plans.Stop();
    if (!refusal.empty()) return refuse(refusal);
    if (opening) return refuse("stopped while the port " + options.port + " was opening");

    const PlanReport& report = plans.Report();
    const int failed = report.Failures();
    const int passed = static_cast<int>(report.cases.size()) - failed;
    Print(report.name + ": " + std::to_string(report.cases.size()) + " cases, " + std::to_string(passed) +
          " passed, " + std::to_string(failed) + " failed (" + Seconds(report.time) + ")");
    if (!options.report.empty()) {
        try {
            plans.SaveReport(options.report);
        } catch (const Exception& error) {
            return refuse(error.Message());
        }
    }
    if (stopped) return refuse("stopped");
    return failed == 0 && !report.cases.empty() ? 0 : 1;
}
