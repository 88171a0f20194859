/*
 * Prints the port names or the port folder for a command-line run and turns the outcome into an
 * exit status. The listing borrows the application's message loop just until discovery settles,
 * then reads the registry; the folder query needs no loop.
 */
#include "console/PortListing.h"

#include <cstdio>
#include <string>

#include "plans/ShownName.h"
#include "platform/controls/TApplication.h"
#include "platform/network/ServiceBrowser.h"
#include "platform/serial/PortRegistry.h"

int ListPorts(ServiceBrowser& discovery, const char* program) {
    discovery.OnSettled = [] { Application->Terminate(); };
    try {
        discovery.Start();
        // Skipped when discovery has settled already, as nothing might end the loop afterwards.
        if (!discovery.Settled()) Application->Run();
        discovery.OnSettled = nullptr;
        // A name from the port folder may hold a line break or a terminal's escape: shown, never sent raw.
        for (const std::string& name : PortRegistry::PortNames())
            std::printf("%s\n", ShownName(name).c_str());
    } catch (const Exception& error) {
        // The browser outlives this call, so the callback is cleared here too.
        discovery.OnSettled = nullptr;
        std::fprintf(stderr, "%s: %s (port folder %s)\n", program, error.Message().c_str(),
                     PortRegistry::PortFolder().c_str());
        return 2;
    }
    std::fflush(stdout);
    return 0;
}

int PrintPortFolder(const char* program) {
    try {
        std::printf("%s\n", PortRegistry::MakePortFolder().c_str());
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.Message().c_str());
        return 2;
    }
    return 0;
}
