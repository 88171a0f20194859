#include "platform/network/BrowseNews.h"

namespace BrowseNews {

bool Pending::Post(News item) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const bool ends = std::holds_alternative<Cleared>(item) || std::holds_alternative<AllResolved>(item);
    if (m_news.size() >= kMostPending && !ends) {
        m_dropped = true;
        return false;
    }
    m_news.push_back(std::move(item));
    return true;
}

std::deque<News> Pending::Take() {
    std::deque<News> news;
    const std::lock_guard<std::mutex> lock(m_mutex);
    news.swap(m_news);
    return news;
}

bool Pending::Dropped() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

void Pending::Resume() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_dropped = false;
}

bool Apply(AdvertisedPorts& ports, const std::deque<News>& news) {
    bool settles = false;
    // Whoever follows the names hears once of all that came together, not once a name.
    ports.Batch([&] {
        for (const News& item : news) {
            if (const auto* found = std::get_if<Found>(&item)) {
                // A name whose advertisement is not one the console takes is not listed.
                if (found->port)
                    ports.Found(found->key, *found->port);
                else
                    ports.Lost(found->key);
            } else if (const auto* lost = std::get_if<Lost>(&item)) {
                ports.Lost(lost->key);
            } else if (std::holds_alternative<Cleared>(item)) {
                ports.Clear();
            } else {
                settles = true;
            }
        }
    });
    return settles;
}

}  // namespace BrowseNews
