#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "link/ReadPacing.h"
#include "platform/eventloop/TObject.h"
#include "platform/eventloop/WakeGrid.h"

class QSocketNotifier;

using TRxCharEvent = std::function<void(TObject* Sender, int Count)>;

// Turns "the line is readable" into received-characters events, on the GUI thread, for one open port.
//
// States: stopped (nothing watched); watching (the notifier is armed); in the handler (a handler that
// spins the event loop is not called again inside itself: the notifier goes off if it fires meanwhile);
// parked (the notifier is off and a timer ends the pause: no handler assigned yet, the handler left the
// bytes unread, or a slow line gathers a fuller read (ReadPacing); bytes waiting then are read at once, else
// the notifier is armed again). A hang-up, a failed look at the line or an exception from the handler stops
// the pump until the next Start. The handler may stop or destroy the pump; the activation that called it
// notices and touches nothing afterwards.
class RxEventPump {
public:
    // The sender and the handler belong to the port and outlive the pump. The handler is looked at on
    // each event, so it may be assigned at any time.
    RxEventPump(TObject* sender, const TRxCharEvent* handler);
    // Called once the pump has stopped because the line hung up (not for a handler's exception).
    std::function<void()> OnHangUp;
    ~RxEventPump();
    RxEventPump(const RxEventPump&) = delete;
    RxEventPump& operator=(const RxEventPump&) = delete;

    void Start(int fd);
    void Stop() noexcept;
    // What the line holds: bytes waiting, 0 for none, -1 once it has hung up.
    using Probe = std::function<int()>;
    // From now on the pump waits on `watched` and asks `probe`; without a probe, the line itself is
    // watched and asked again. Any time the pump runs, from inside the handler or the probe too; ignored
    // while stopped.
    void Watch(int watched, Probe probe);
    // Bytes the handler took: none means it left them, and they are announced again after a pause.
    void CountRead(size_t bytes) { m_bytesRead += bytes; }
    // Prompt: every arrival is announced at once instead of gathered (ReadPacing::SetPrompt); a pause in
    // hand ends on the next turn. Kept across Stop and Start.
    void SetPrompt(bool prompt);

private:
    void Activated();
    void Deliver();
    // The end of a parked pause.
    void Resume();
    void HangUp();
    int Waiting();
    int LineWaiting();
    void WatchDescriptor(int watched, bool enabled);
    // Stops and lets go of the notifier, which must be there.
    void DropNotifier() noexcept;

    TObject* m_sender = nullptr;
    const TRxCharEvent* m_handler = nullptr;
    int m_fd = -1;
    Probe m_probe;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Ends a parked pause; a steady pause ends on the shared wake-up grid.
    WakeGrid::Wake m_retry{WakeGrid::Order::Reads, [this] { Resume(); }};
    ReadPacing m_pacing;
    bool m_inHandler = false;
    uint64_t m_bytesRead = 0;
    // The notifier may be emitting the signal that led here, so it may not be deleted at once.
    bool m_inActivation = false;
    // Lets an activation notice that its handler destroyed the pump.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
