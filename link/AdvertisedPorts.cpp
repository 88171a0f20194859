/*
 * Keeps what was heard under each key and reports a change only when the sorted list of distinct
 * names differs. Each mutator takes the names first, edits the map and hands the old list to
 * Changed, which decides whether to call OnChanged.
 */
#include "link/AdvertisedPorts.h"

#include <algorithm>

bool AdvertisedPorts::Found(const Key& key, const AdvertisedPort& port) {
    const std::vector<std::string> before = Names();
    const auto heard = m_heard.find(key);
    if (heard != m_heard.end()) {
        // The order is kept, so a repeated announcement does not lose its place in AddressOf.
        heard->second.port = port;
    } else {
        if (m_heard.size() >= kMost) return false;
        m_heard.emplace(key, Heard{port, m_next++});
    }
    return Changed(before);
}

bool AdvertisedPorts::Lost(const Key& key) {
    const std::vector<std::string> before = Names();
    m_heard.erase(key);
    return Changed(before);
}

bool AdvertisedPorts::Clear() {
    const std::vector<std::string> before = Names();
    m_heard.clear();
    return Changed(before);
}

bool AdvertisedPorts::Batch(const std::function<void()>& changes) {
    const std::vector<std::string> before = Names();
    // A count rather than a flag, so batches can nest and only the outermost one calls OnChanged.
    ++m_batches;
    try {
        changes();
    } catch (...) {
        --m_batches;
        Changed(before);
        throw;
    }
    --m_batches;
    return Changed(before);
}

bool AdvertisedPorts::Changed(const std::vector<std::string>& before) {
    if (Names() == before) return false;
    if (m_batches > 0) return true;
    // A copy: whoever hears of it may assign another.
    if (const std::function<void()> changed = OnChanged) changed();
    return true;
}

std::vector<std::string> AdvertisedPorts::Names() const {
    std::vector<std::string> names;
    for (const auto& [key, heard] : m_heard) names.push_back(heard.port.name);
    std::sort(names.begin(), names.end());
    // unique drops only neighbouring duplicates, hence the sort before it.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string AdvertisedPorts::AddressOf(const std::string& name) const {
    const Heard* first = nullptr;
    // The map is sorted by key, not by arrival, so the lowest order must be searched for.
    for (const auto& [key, heard] : m_heard)
        if (heard.port.name == name && (!first || heard.order < first->order)) first = &heard;
    return first ? first->port.address : std::string();
}
