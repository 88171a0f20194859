#include "console/HeadlessRun.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "console/BoardFollowing.h"
#include "console/DataKeeping.h"
#include "console/PlanControl.h"
#include "console/Unit1.h"
#include "link/AdvertisedPorts.h"
#include "link/NetworkAddress.h"
#include "plans/PlanReader.h"
#include "plans/ShownName.h"
#include "platform/controls/TApplication.h"
#include "platform/eventloop/WakeGrid.h"
#include "platform/files/WriteChecks.h"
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

int CheckPlanFile(const std::string& path, const char* program) {
    try {
        const size_t cases = PlanControl::Read(path).cases.size();
        Print(path + ": " + std::to_string(cases) + (cases == 1 ? " case" : " cases"));
        return 0;
    } catch (const PlanError& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.Message().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
    }
    return 2;
}

int RunPlanWithoutWindow(const CommandLine& options, const char* program) {
    const auto refuse = [program](const std::string& reason) {
        std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
        return 2;
    };
    // Nobody would see or close a box: errors go to standard error, and the run goes on.
    Application->OnException = [program](const Exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.Message().c_str());
    };
    // The name as the operator's terminal may show it: it may come from a folder anyone can fill.
    const std::string portName = ShownName(options.port);

    // What the run needs besides the board is checked before the port is touched: a refusal then
    // comes at once, not after every case, and costs the board nothing.
    std::optional<Plan> plan;
    try {
        plan = PlanControl::Read(options.run);
        if (!options.report.empty()) WriteChecks::CheckReplaceable(options.report);
        if (!options.record.empty()) WriteChecks::CheckNewFile(options.record, options.append);
    } catch (const PlanError& error) {
        return refuse(std::string("plan refused: ") + error.what());
    } catch (const Exception& error) {
        return refuse(error.Message());
    }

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
        if (!result.arrived.empty()) line += "  came: " + result.arrived;
        Print(line);
    };
    plans.OnFinished = [] { Application->Terminate(); };

    // Set once the run cannot go on: the reason, for standard error.
    std::string refusal;
    const auto start = [&] {
        Form1->Following().Opened();
        try {
            // Made only now: a board that never opened leaves no recording behind.
            if (!options.record.empty()) Form1->Keeping().StartRecording(options.record, options.append);
            plans.Run(std::move(*plan));
        } catch (const Exception& error) {
            refusal = error.Message();
        }
        // A plan that ended at its start (every case failed at once) has asked to end already.
        if (!refusal.empty() || !plans.Running()) Application->Terminate();
    };
    const auto openFailed = [&](const EComPort& error) {
        refusal = "cannot open port " + portName + ": " + error.Message();
    };
    // The whole run, looking for the board and opening its port included.
    bool timedOut = false;
    WakeGrid::Wake deadline(WakeGrid::Order::Reads, [&] {
        // A plan that has just ended, with its end not yet taken, ran within the time.
        if (plans.HasReport() && !plans.Running()) return;
        timedOut = true;
        plans.Stop("timed out");
        Application->Terminate();
    });
    if (options.timeout.count() > 0) deadline.StartIn(static_cast<int>(options.timeout.count()));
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
    const std::string advertisedName = AdvertisedFormOf(options.port);
    // Once, when the name turns up or the network has said all it knows; cleared only after the loop, as
    // it may be running from the table's own call.
    const auto lookedFor = [&] {
        if (found) return;
        found = true;
        if (advertised.AddressOf(advertisedName).empty()) {
            refusal = "cannot open port " + portName + ": " + PortRegistry::NoSuchPort(options.port);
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
    deadline.Stop();
    advertised.OnChanged = nullptr;
    Form1->Discovery().OnSettled = nullptr;
    const std::string ended = timedOut ? "timed out after " + options.timeoutText : "stopped";
    if (looking && !found) {
        port.Close();
        return refuse(ended + " while looking for " + portName + " on the network");
    }
    // Ended by a signal: the running case is reported as stopped, and the run as not done.
    const bool stopped = Application->EndedBySignal();
    const bool opening = port.Opening();
    port.Close();
    plans.Stop();
    if (!refusal.empty()) return refuse(refusal);
    if (opening) return refuse(ended + " while the port " + portName + " was opening");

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
    if (stopped || timedOut) return refuse(ended);
    // Written out here, not as the window goes, so that the last rows' error decides the status too.
    try {
        Form1->Keeping().StopRecording();
    } catch (const EInOutError& error) {
        std::fprintf(stderr, "%s\n", error.Message().c_str());
    }
    if (Form1->Keeping().RecordingFailed())
        return refuse("the recording " + options.record + " was not written to its end");
    return failed == 0 && !report.cases.empty() ? 0 : 1;
}
