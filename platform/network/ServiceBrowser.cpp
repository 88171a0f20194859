#include "platform/network/ServiceBrowser.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "link/AdvertisedPorts.h"
#include "platform/eventloop/Exception.h"
#include "platform/network/AvahiCalls.h"

namespace {

constexpr const char* kServiceType = "_iostream._tcp";
// Far more than a rack holds; a network that announces more gets no more resolutions at once.
constexpr int kMostResolving = 256;
// News the GUI thread has not taken yet; past this a flood is dropped, apart from the news that ends it.
constexpr size_t kMostPending = 4096;
// How long the thread waits before it asks again for a system bus that was not there.
constexpr int kRetryMs = 5000;
// The most a browser's end waits for its thread.
constexpr int kEndWaitMs = 200;

// What a resolution found: the port it offers, or nothing when the advertisement is not one the console
// takes (judged here, so that no more than a name and an address wait for the GUI thread).
struct Found {
    AdvertisedPorts::Key key;
    std::optional<AdvertisedPort> port;
};
struct Lost {
    AdvertisedPorts::Key key;
};
struct Cleared {};
struct AllResolved {};
using News = std::variant<Found, Lost, Cleared, AllResolved>;

}  // namespace

// What the thread and the browser share. The thread posts news and writes a byte to the pipe; whoever
// lets go last closes it, so a browser destroyed early leaves nothing dangling for the thread.
struct ServiceBrowser::Shared {
    int pipe[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::deque<News> news;
    AvahiSimplePoll* poll = nullptr;
    bool finished = false;
    std::condition_variable ended;

    ~Shared() {
        for (const int fd : pipe)
            if (fd >= 0) ::close(fd);
    }

    void Post(News item) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const bool ends =
                std::holds_alternative<Cleared>(item) || std::holds_alternative<AllResolved>(item);
            if (news.size() >= kMostPending && !ends) return;
            news.push_back(std::move(item));
        }
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(pipe[1], &byte, 1);
    }
};

namespace {

AdvertisedPorts::Key KeyOf(AvahiIfIndex interface, AvahiProtocol protocol, const char* name) {
    return {static_cast<int>(interface), static_cast<int>(protocol), name ? name : ""};
}

// One connection to the daemon, on the thread.
struct Session {
    struct Named {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name, type, domain;
    };

    explicit Session(ServiceBrowser::Shared& into) : shared(into) {}

    ServiceBrowser::Shared& shared;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    // A resolver per name under way; one that a withdrawal overtakes is freed with it, so that it never
    // lists a name that has gone.
    std::map<AdvertisedPorts::Key, AvahiServiceResolver*> resolving;
    // Names waiting for a resolver, as many as may be listed.
    std::deque<Named> waiting;
    bool allForNow = false;
    bool settled = false;
    // The daemon went away: a new client waits for it to come back.
    bool restart = false;

    void Settle() {
        if (settled) return;
        settled = true;
        shared.Post(AllResolved{});
    }
    void SettleWhenResolved() {
        if (allForNow && resolving.empty() && waiting.empty()) Settle();
    }
    // The client frees its browser and resolvers with it: nothing is asked of the daemon here.
    void Forget() {
        browser = nullptr;
        resolving.clear();
        waiting.clear();
        allForNow = false;
        shared.Post(Cleared{});
    }
    void Resolve(const Named& named);
    void ResolveWaiting() {
        while (!waiting.empty() && resolving.size() < static_cast<size_t>(kMostResolving)) {
            const Named named = std::move(waiting.front());
            waiting.pop_front();
            Resolve(named);
        }
    }
    void Withdrawn(const AdvertisedPorts::Key& key) {
        if (const auto under = resolving.find(key); under != resolving.end()) {
            Avahi().avahi_service_resolver_free(under->second);
            resolving.erase(under);
        }
        std::erase_if(waiting, [&](const Named& named) {
            return KeyOf(named.interface, named.protocol, named.name.c_str()) == key;
        });
        shared.Post(Lost{key});
        ResolveWaiting();
    }
};

void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
              AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
              const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
              void* data) {
    Session& session = *static_cast<Session*>(data);
    const AdvertisedPorts::Key key = KeyOf(interface, protocol, name);
    if (event == AVAHI_RESOLVER_FOUND && address) {
        char host[AVAHI_ADDRESS_STR_MAX] = {};
        Avahi().avahi_address_snprint(host, sizeof host, address);
        ServiceAdvert advert{name ? name : "", host, port, {}};
        for (AvahiStringList* record = txt; record; record = Avahi().avahi_string_list_get_next(record))
            advert.txt.emplace_back(reinterpret_cast<const char*>(Avahi().avahi_string_list_get_text(record)),
                                    Avahi().avahi_string_list_get_size(record));
        session.shared.Post(Found{key, PortFromAdvert(advert, nullptr)});
    }
    Avahi().avahi_service_resolver_free(resolver);
    session.resolving.erase(key);
    session.ResolveWaiting();
    session.SettleWhenResolved();
}

void Session::Resolve(const Named& named) {
    const AdvertisedPorts::Key key = KeyOf(named.interface, named.protocol, named.name.c_str());
    if (resolving.count(key)) return;
    if (AvahiServiceResolver* resolver = Avahi().avahi_service_resolver_new(
            client, named.interface, named.protocol, named.name.c_str(), named.type.c_str(),
            named.domain.c_str(), AVAHI_PROTO_INET, AvahiLookupFlags(0), Resolved, this))
        resolving.emplace(key, resolver);
}

void Browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    Session& session = *static_cast<Session*>(data);
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            Session::Named named{interface, protocol, name ? name : "", type ? type : "",
                                 domain ? domain : ""};
            if (session.resolving.size() < static_cast<size_t>(kMostResolving))
                session.Resolve(named);
            else if (session.waiting.size() < AdvertisedPorts::kMost)
                session.waiting.push_back(std::move(named));
            break;
        }
        case AVAHI_BROWSER_REMOVE:
            session.Withdrawn(KeyOf(interface, protocol, name));
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
            session.allForNow = true;
            session.SettleWhenResolved();
            break;
        case AVAHI_BROWSER_FAILURE:
            // The daemon is there but cannot browse: nothing to list now; a new client tries again.
            session.restart = true;
            session.Settle();
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
    }
}

void ClientChanged(AvahiClient* client, AvahiClientState state, void* data) {
    Session& session = *static_cast<Session*>(data);
    session.client = client;
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            if (session.browser) break;
            session.allForNow = false;
            session.settled = false;
            session.browser =
                Avahi().avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kServiceType,
                                                  nullptr, AvahiLookupFlags(0), Browsed, &session);
            if (!session.browser) {
                session.restart = true;
                session.Settle();
            }
            break;
        case AVAHI_CLIENT_CONNECTING:
            // No daemon: what it listed is gone, and there is nothing to wait for until it is back.
            if (session.browser) {
                Avahi().avahi_service_browser_free(session.browser);
                session.Forget();
            }
            session.Settle();
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away (or the bus): a new client waits for it.
            session.Forget();
            session.restart = true;
            session.Settle();
            break;
    }
}

// Sleeps up to `ms` in the poll, woken early by a stop.
void Nap(AvahiSimplePoll* poll, int ms) {
    // A poll that fails at once would otherwise make this a busy loop.
    if (Avahi().avahi_simple_poll_iterate(poll, ms) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Finish(ServiceBrowser::Shared& shared) {
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.finished = true;
    shared.ended.notify_all();
}

void Browse(const std::shared_ptr<ServiceBrowser::Shared>& shared) {
    // The program's signals are the GUI thread's; here they would only cut the poll short.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    try {
        Avahi();
    } catch (const Exception& error) {
        // Nothing to list, as without a system bus; said once, since the browse does not try again.
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.what());
        shared->Post(AllResolved{});
        Finish(*shared);
        return;
    }
    AvahiSimplePoll* poll = Avahi().avahi_simple_poll_new();
    if (!poll) {
        shared->Post(AllResolved{});
        Finish(*shared);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->poll = poll;
    }
    while (!shared->stop) {
        Session session{*shared};
        int error = 0;
        // NO_FAIL: without a daemon the client waits for one instead of failing.
        AvahiClient* client = Avahi().avahi_client_new(Avahi().avahi_simple_poll_get(poll),
                                                       AVAHI_CLIENT_NO_FAIL, ClientChanged, &session, &error);
        if (!client) {
            // No system bus at all.
            session.Settle();
            Nap(poll, kRetryMs);
            continue;
        }
        session.client = client;
        while (!shared->stop && !session.restart)
            if (Avahi().avahi_simple_poll_iterate(poll, -1) != 0) break;
        // Frees the browser and the resolvers still under way as well, without asking the daemon.
        Avahi().avahi_client_free(client);
        if (!shared->stop) {
            shared->Post(Cleared{});
            Nap(poll, 1000);
        }
    }
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->poll = nullptr;
    }
    Avahi().avahi_simple_poll_free(poll);
    Finish(*shared);
}

}  // namespace

ServiceBrowser::ServiceBrowser(AdvertisedPorts& ports) : m_ports(ports) {}

ServiceBrowser::~ServiceBrowser() {
    m_timer.reset();
    if (!m_shared) return;
    m_notifier.reset();
    m_shared->stop = true;
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    if (m_shared->poll) Avahi().avahi_simple_poll_wakeup(m_shared->poll);
    // A thread in its poll ends at once, and is given that moment so that it does not outlive the
    // program's libraries; one stuck in a call to the bus is left to end by itself.
    m_shared->ended.wait_for(lock, std::chrono::milliseconds(kEndWaitMs),
                             [this] { return m_shared->finished; });
}

void ServiceBrowser::StartAfter(int ms) {
    if (m_shared) return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { Start(); });
    m_timer->start(ms);
}

void ServiceBrowser::Start(int settleMs) {
    if (m_shared) return;
    auto shared = std::make_shared<Shared>();
    if (::pipe2(shared->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(std::string("cannot browse the network's ports: ") + std::strerror(errno));
    m_notifier = std::make_unique<QSocketNotifier>(shared->pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Take(); });
    try {
        std::thread([shared] { Browse(shared); }).detach();
    } catch (const std::system_error& error) {
        m_notifier.reset();
        throw Exception(std::string("cannot browse the network's ports: ") + error.what());
    }
    m_shared = std::move(shared);
    // Kept for the browser's life, so it is never destroyed from inside its own signal.
    if (!m_timer) m_timer = std::make_unique<QTimer>();
    m_timer->disconnect();
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { Settle(); });
    m_timer->start(settleMs);
}

void ServiceBrowser::Settle() {
    if (m_settled) return;
    m_settled = true;
    if (m_timer) m_timer->stop();
    // A copy: whoever hears of it may assign another.
    if (const std::function<void()> settled = OnSettled) settled();
}

void ServiceBrowser::Take() {
    char bytes[256];
    while (::read(m_shared->pipe[0], bytes, sizeof bytes) > 0) {
    }
    std::deque<News> news;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        news.swap(m_shared->news);
    }
    bool settles = false;
    // Whoever follows the names hears once of all that came together, not once a name.
    m_ports.Batch([&] {
        for (News& item : news) {
            if (auto* found = std::get_if<Found>(&item)) {
                // A name whose advertisement is not one the console takes is not listed.
                if (found->port)
                    m_ports.Found(found->key, *found->port);
                else
                    m_ports.Lost(found->key);
            } else if (auto* lost = std::get_if<Lost>(&item)) {
                m_ports.Lost(lost->key);
            } else if (std::holds_alternative<Cleared>(item)) {
                m_ports.Clear();
            } else {
                settles = true;
            }
        }
    });
    if (settles) Settle();
}
