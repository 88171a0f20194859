#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "link/ServiceAdvert.h"

// The ports the network advertises now. One name may be advertised on several interfaces or by several
// resolutions; it is listed while any of them stands, by the address it was found at first.
class AdvertisedPorts {
public:
    // Where the advertisement was heard: the interface, the protocol and the instance name.
    using Key = std::tuple<int, int, std::string>;

    // A hostile network can announce without end: past this many the rest are not taken.
    static constexpr std::size_t kMost = 1024;

    // True when the list of names changed, which OnChanged has heard of then, or at the batch's end.
    bool Found(const Key& key, const AdvertisedPort& port);
    bool Lost(const Key& key);
    bool Clear();
    // The changes that changes() makes are told once, at its end, and only if the names differ then from
    // before it; true if they do. Told also when changes() throws, of what it did until then.
    bool Batch(const std::function<void()>& changes);

    // Each name once, sorted.
    std::vector<std::string> Names() const;
    // The address of an advertised name, else empty.
    std::string AddressOf(const std::string& name) const;

    // Called after every change of the names, and once for a batch's.
    std::function<void()> OnChanged;

private:
    bool Changed(const std::vector<std::string>& before);

    struct Heard {
        AdvertisedPort port;
        unsigned long order = 0;
    };
    std::map<Key, Heard> m_heard;
    unsigned long m_next = 0;
    int m_batches = 0;
};
