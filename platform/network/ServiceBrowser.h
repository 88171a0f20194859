#pragma once

#include <functional>
#include <memory>

class AdvertisedPorts;
class QSocketNotifier;
class QTimer;

// Browses the ser2net ports that mDNS advertises (_iostream._tcp) through the system's Avahi daemon and
// keeps `ports` up to date as names come, change and go. Avahi's client makes calls that wait on the system
// bus, so it lives on a thread of its own; what it hears is taken on the GUI thread from the event loop.
// Without a system bus or a running daemon nothing is listed, and the browse starts by itself once the
// daemon is there. Without Avahi's client library nothing is listed, and the reason goes to stderr.
// Destroying it drops the thread's news; nothing waits for the thread.
class ServiceBrowser {
public:
    explicit ServiceBrowser(AdvertisedPorts& ports);
    ~ServiceBrowser();
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    // Starts browsing, once; raises Exception when no thread can be started. A daemon that has not
    // answered within `settleMs` is not waited for: the browse counts as settled, and goes on.
    void Start(int settleMs = kSettleMs);
    // Starts from the event loop after `ms`, so that the first window is up before anything is asked.
    void StartAfter(int ms);
    bool Started() const { return static_cast<bool>(m_shared); }
    // Every port the daemon knew of at the start has been resolved, or there is no daemon to ask.
    bool Settled() const { return m_settled; }
    // Called when the browse first settles.
    std::function<void()> OnSettled;

    struct Shared;

    static constexpr int kSettleMs = 5000;

private:
    void Take();
    void Settle();

    AdvertisedPorts& m_ports;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_timer;
    bool m_settled = false;
};
