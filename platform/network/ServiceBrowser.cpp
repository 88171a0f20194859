#include "platform/network/ServiceBrowser.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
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
#include "platform/network/BrowseNews.h"

namespace {

constexpr const char* kServiceType = "_iostream._tcp";
// Far more than a rack holds; a network that announces more gets no more resolutions at once.
constexpr int kMostResolving = 256;
// How long the thread waits before it asks again for a system bus that was not there.
constexpr int kRetryMs = 5000;
// The most a browser's end waits for its thread.
constexpr int kEndWaitMs = 200;

using namespace BrowseNews;

}  // namespace

// What the thread and the browser share. The thread posts news and writes a byte to the pipe; whoever
// lets go last closes it, so a browser destroyed early leaves nothing dangling for the thread.
struct ServiceBrowser::Shared {
    int pipe[2] = {-1, -1};
    std::atomic<bool> stop{false};
    Pending news;
    std::mutex mutex;
    AvahiSimplePoll* poll = nullptr;
    bool finished = false;
    std::condition_variable ended;

    ~Shared() {
        for (const int fd : pipe)
            if (fd >= 0) ::close(fd);
    }

    void Post(News item) {
        if (!news.Post(std::move(item))) return;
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
    // A resolver per name, kept while the name stands: it tells of a changed address, port or TXT record
    // as well. One that a withdrawal overtakes is freed with it, so that it never lists a name that has
    // gone.
    struct Resolving {
        AvahiServiceResolver* resolver = nullptr;
        Named named;
        bool answered = false;
        std::chrono::steady_clock::time_point since;
    };
    std::map<AdvertisedPorts::Key, Resolving> resolving;
    // How many of them have answered at least once; the others are under way.
    size_t answered = 0;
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
    size_t UnderWay() const { return resolving.size() - answered; }
    void SettleWhenResolved() {
        if (allForNow && UnderWay() == 0 && waiting.empty()) Settle();
    }
    // The client frees its browser and resolvers with it: nothing is asked of the daemon here.
    void Forget() {
        browser = nullptr;
        resolving.clear();
        answered = 0;
        waiting.clear();
        allForNow = false;
        shared.Post(Cleared{});
    }
    void Resolve(const Named& named);
    // Frees the name's resolver; the name that the browse gave it.
    std::optional<Resolving> Drop(const AdvertisedPorts::Key& key) {
        const auto under = resolving.find(key);
        if (under == resolving.end()) return std::nullopt;
        Resolving dropped = std::move(under->second);
        resolving.erase(under);
        Avahi().avahi_service_resolver_free(dropped.resolver);
        if (dropped.answered) --answered;
        return dropped;
    }
    bool MayResolve() const {
        return UnderWay() < static_cast<size_t>(kMostResolving) && resolving.size() < AdvertisedPorts::kMost;
    }
    void ResolveWaiting() {
        while (!waiting.empty() && MayResolve()) {
            const Named named = std::move(waiting.front());
            waiting.pop_front();
            Resolve(named);
        }
    }
    void Withdrawn(const AdvertisedPorts::Key& key) {
        Drop(key);
        std::erase_if(waiting, [&](const Named& named) {
            return KeyOf(named.interface, named.protocol, named.name.c_str()) == key;
        });
        shared.Post(Lost{key});
        ResolveWaiting();
    }
};

void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
              const char* name, const char*, const char*, const char*, const AvahiAddress* address,
              uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
    Session& session = *static_cast<Session*>(data);
    // Known by the name the browse gave, which the resolver's own news cannot change.
    const auto under = std::find_if(session.resolving.begin(), session.resolving.end(),
                                    [&](const auto& entry) { return entry.second.resolver == resolver; });
    if (under == session.resolving.end()) {
        Avahi().avahi_service_resolver_free(resolver);
        return;
    }
    const AdvertisedPorts::Key key = under->first;
    if (event == AVAHI_RESOLVER_FOUND && address) {
        char host[AVAHI_ADDRESS_STR_MAX] = {};
        Avahi().avahi_address_snprint(host, sizeof host, address);
        ServiceAdvert advert{name ? name : "", host, port, {}};
        for (AvahiStringList* record = txt; record; record = Avahi().avahi_string_list_get_next(record))
            advert.txt.emplace_back(reinterpret_cast<const char*>(Avahi().avahi_string_list_get_text(record)),
                                    Avahi().avahi_string_list_get_size(record));
        session.shared.Post(Found{key, PortFromAdvert(advert, nullptr)});
        if (!under->second.answered) {
            under->second.answered = true;
            ++session.answered;
        }
    } else {
        // Its records never came, or went while the name stands: not listed meanwhile. A name that had
        // answered is asked again, so that it is listed once its records are back; not at once after a
        // failure that came at once, which would make a loop.
        session.shared.Post(Lost{key});
        const std::optional<Session::Resolving> dropped = session.Drop(key);
        if (dropped && dropped->answered &&
            std::chrono::steady_clock::now() - dropped->since >= std::chrono::seconds(1))
            session.waiting.push_back(dropped->named);
    }
    session.ResolveWaiting();
    session.SettleWhenResolved();
}

void Session::Resolve(const Named& named) {
    const AdvertisedPorts::Key key = KeyOf(named.interface, named.protocol, named.name.c_str());
    if (resolving.count(key)) return;
    if (AvahiServiceResolver* resolver = Avahi().avahi_service_resolver_new(
            client, named.interface, named.protocol, named.name.c_str(), named.type.c_str(),
            named.domain.c_str(), AVAHI_PROTO_INET, AvahiLookupFlags(0), Resolved, this))
        resolving.emplace(key, Resolving{resolver, named, false, std::chrono::steady_clock::now()});
}

void Browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    Session& session = *static_cast<Session*>(data);
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            Session::Named named{interface, protocol, name ? name : "", type ? type : "",
                                 domain ? domain : ""};
            if (session.MayResolve())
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
        shared->news.Resume();
        // A flood past the bound ends the browse, which begins again once the news is taken.
        while (!shared->stop && !session.restart && !shared->news.Dropped())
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
    const bool settles = Apply(m_ports, m_shared->news.Take());
    if (settles) Settle();
}
