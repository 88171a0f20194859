#pragma once

#include <QDeadlineTimer>
#include <QtTest>
#include <cerrno>
#include <optional>

#include "platform/serial/TComPort.h"

// Opens the port and, for a network port, runs the event loop until the open has ended: the failure, or
// none once the port is open.
inline std::optional<EComPort> OpenAndWait(TComPort& port) {
    std::optional<EComPort> failure;
    bool ended = false;
    try {
        port.Open([&](const EComPort* error) {
            if (error) failure = *error;
            ended = true;
        });
    } catch (const EComPort& error) {
        return error;
    }
    if (!port.Opening()) return std::nullopt;
    QDeadlineTimer end(15000);
    while (!ended && !end.hasExpired()) QTest::qWait(2);
    if (!ended) return EComPort(ceOpen, "the open never ended", ETIMEDOUT);
    return failure;
}
