#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telnet {
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;
}  // namespace telnet

// Telnet's framing (RFC 854, 855): data with IAC doubled, commands, subnegotiations, and option negotiation
// by RFC 1143's rules, so that neither side can make the other answer forever: a request that changes
// nothing gets no answer, and an option is only asked for when it is off.
class TelnetCodec {
public:
    // Us: options we perform (we send WILL/WONT); Him: options the peer performs (we send DO/DONT).
    enum class Side { Us, Him };
    struct Event {
        enum class Kind { Enabled, Refused, Disabled, Subnegotiation };
        Kind kind = Kind::Subnegotiation;
        Side side = Side::Us;
        std::uint8_t option = 0;
        // A subnegotiation's bytes after the option, IAC undoubled.
        std::string payload;
    };
    // Longer subnegotiations are dropped whole, so a peer that never ends one costs no memory.
    static constexpr std::size_t kMaxSubnegotiation = 256;

    // The options each side may turn on; the peer's requests for any other are refused.
    TelnetCodec(const std::bitset<256>& weMay, const std::bitset<256>& heMay);

    // The bytes that ask for the option, or nothing when it is on or asked for already.
    std::string Ask(Side side, std::uint8_t option);
    bool IsOn(Side side, std::uint8_t option) const;
    bool IsAsked(Side side, std::uint8_t option) const;
    // Whether a subnegotiation of the option was dropped for its length: an answer it held is lost.
    bool DroppedLong(std::uint8_t option) const { return m_droppedLong[option]; }

    // Data bytes are appended to `data` and the answers telnet requires to `reply`. Stops after the first
    // thing the caller must act on, given in `event`, so that what it sends in turn keeps its place among the
    // answers; returns the bytes of `wire` taken.
    std::size_t Receive(std::string_view wire, std::string& data, std::string& reply,
                        std::optional<Event>& event);

    static std::string Escape(std::string_view bytes);
    static std::string Subnegotiation(std::uint8_t option, std::string_view payload);

private:
    enum class OptionState : std::uint8_t { No, Yes, WantYes };
    enum class Parse : std::uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };

    OptionState& StateOf(Side side, std::uint8_t option);
    void AfterIac(std::uint8_t command, std::string& data);
    void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply, std::optional<Event>& event);

    std::bitset<256> m_weMay;
    std::bitset<256> m_heMay;
    std::array<OptionState, 256> m_us{};
    std::array<OptionState, 256> m_him{};
    Parse m_parse = Parse::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_sbOption = 0;
    std::string m_sb;
    bool m_sbTooLong = false;
    std::bitset<256> m_droppedLong;
};
