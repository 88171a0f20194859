/*
 * Runs a nested event loop until Finish or a single-shot timer exits it; the flag, not the exit
 * code, tells which.
 */
#include "platform/eventloop/LoopWait.h"

#include <QEventLoop>
#include <QTimer>

LoopWait::LoopWait() : m_loop(std::make_unique<QEventLoop>()) {}

LoopWait::~LoopWait() = default;

bool LoopWait::Run(int timeoutMs) {
    if (m_finished) return true;
    // No time to wait, so no loop is entered.
    if (timeoutMs <= 0) return false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, m_loop.get(), [this] { m_loop->exit(); });
    limit.start(timeoutMs);
    m_loop->exec();
    return m_finished;
}

void LoopWait::Finish() {
    m_finished = true;
    m_loop->exit();
}
