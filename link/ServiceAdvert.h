#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A serial port that a ser2net server advertises over mDNS (service type _iostream._tcp), as the
// resolver hands it over. Everything in it comes from the network.
struct ServiceAdvert {
    std::string instance;
    // The resolved address, in numeric form.
    std::string host;
    std::uint16_t port = 0;
    // The TXT records as they came, bytes and all.
    std::vector<std::string> txt;
};

// The mark after an advertised name in the port list, which keeps it apart from the port folder's names.
inline constexpr const char* kNetworkMark = " (network)";

// A name as the port list shows an advertised port.
bool IsAdvertisedName(const std::string& name);
// The name as the port list shows it: "rack-b1" as ser2net's configuration writes it gives
// "rack-b1 (network)"; a name with its mark already stays as it is.
std::string AdvertisedFormOf(const std::string& name);

// How the console lists and reaches an advertised port.
struct AdvertisedPort {
    std::string name;     // "rack-b1 (network)"
    std::string address;  // "rfc2217://10.0.0.2:3001"
};

// The port an advertisement offers, or nullopt with the reason in *why. Only the numeric address, the
// port and a stack of the known forms are taken (telnet(rfc2217),tcp, or telnet,tcp as newer ser2net
// writes it, and tcp, and their ssl forms); the
// address is never built from free text. The instance name is listed only when it is printable UTF-8
// that cannot pass for a path.
std::optional<AdvertisedPort> PortFromAdvert(const ServiceAdvert& advert, std::string* why);
