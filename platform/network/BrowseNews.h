#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "link/AdvertisedPorts.h"

// What the browse thread has heard, for the GUI thread to take into the advertised ports.
namespace BrowseNews {
// What a resolution found: the port it offers, or nothing when the advertisement is not one the console
// takes (judged on the thread, so that no more than a name and an address wait for the GUI thread).
struct Found {
    AdvertisedPorts::Key key;
    std::optional<AdvertisedPort> port;
};
struct Lost {
    AdvertisedPorts::Key key;
};
// The browse begins again: nothing it listed stands.
struct Cleared {};
// Every name known at the start has been resolved, or there is none to ask.
struct AllResolved {};
using News = std::variant<Found, Lost, Cleared, AllResolved>;

// The news not taken yet, bounded. Past kMostPending a flood is dropped, apart from the news that ends a
// list (Cleared, AllResolved); what was dropped is noted, for the browse to begin again once the news is
// taken, so that a name is neither lost nor kept by a drop.
class Pending {
public:
    static constexpr std::size_t kMostPending = 4096;

    // False when the item was dropped.
    bool Post(News item);
    std::deque<News> Take();
    // News was dropped since the last Resume.
    bool Dropped() const;
    void Resume();

private:
    mutable std::mutex m_mutex;
    std::deque<News> m_news;
    bool m_dropped = false;
};

// Takes the news into `ports`, told once for all of it; true when it says the browse has settled.
bool Apply(AdvertisedPorts& ports, const std::deque<News>& news);
}  // namespace BrowseNews
