/*
 * Negotiates a served serial port's line settings over telnet and separates the board's bytes from
 * the protocol. Start asks for the telnet options; Receive runs incoming bytes through the codec,
 * sends the settings once the server agrees to COM-PORT, and matches its answers to them. Each
 * setting has a request state beside its asked value, both indexed by Setting. The phase leaves
 * Negotiating for Ready when the needed options and answers are in, or for Refused, which is final
 * and keeps its reason. The session does no input or output itself: the strings returned by Start
 * and Receive must be sent by the caller.
 */
#include "link/Rfc2217Session.h"

#include <initializer_list>
#include <utility>

using namespace telnet;
using Side = TelnetCodec::Side;
using Kind = TelnetCodec::Event::Kind;

namespace {

// The requests in the order they are sent.
enum Setting { kBaud, kDataBits, kParity, kStopBits, kFlow, kDtr, kRts };

// COM-PORT commands from the client; the server answers each with the code plus 100.
constexpr std::uint8_t kSetBaudRate = 1;
// Flow control, DTR and RTS all travel under this one command; only the value tells them apart.
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kServerOffset = 100;

constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;

std::bitset<256> Options(std::initializer_list<std::uint8_t> options) {
    std::bitset<256> set;
    for (std::uint8_t option : options) set.set(option);
    return set;
}

// Indexed by Setting, so the order must follow the enum.
const char* const kRequestNames[] = {"baud rate",    "data bits", "parity", "stop bits",
                                     "flow control", "DTR",       "RTS"};

// Parity, stop bit and flow codes count from 1, hence the value - 1: parity 3 reads "even". A code
// outside its table, which a server may well send, comes out as "code 9" instead of indexing past
// the end.
std::string ValueName(Setting setting, std::uint32_t value) {
    static const char* const parity[] = {"none", "odd", "even", "mark", "space"};
    static const char* const stop[] = {"1", "2", "1.5"};
    static const char* const flow[] = {"none", "XON/XOFF", "hardware"};
    switch (setting) {
        case kParity:
            if (value >= 1 && value <= 5) return parity[value - 1];
            break;
        case kStopBits:
            if (value >= 1 && value <= 3) return stop[value - 1];
            break;
        case kFlow:
            if (value >= 1 && value <= 3) return flow[value - 1];
            break;
        case kDtr:
            if (value == kDtrOn || value == kDtrOff) return value == kDtrOn ? "on" : "off";
            break;
        case kRts:
            if (value == kRtsOn || value == kRtsOff) return value == kRtsOn ? "on" : "off";
            break;
        default:
            return std::to_string(value);
    }
    return "code " + std::to_string(value);
}

// The request as the operator would say it: "19200 baud", "even parity", "2 stop bits", "DTR off".
std::string AskedFor(Setting setting, std::uint32_t value) {
    const std::string name = ValueName(setting, value);
    switch (setting) {
        case kBaud:
            return name + " baud";
        case kDataBits:
            return name + " data bits";
        case kParity:
            return (value == 1 ? std::string("no") : name) + " parity";
        case kStopBits:
            return name + (value == 1 ? " stop bit" : " stop bits");
        case kFlow:
            return (value == 1 ? std::string("no") : name) + " flow control";
        case kDtr:
            return "DTR " + name;
        default:
            return "RTS " + name;
    }
}

// Each code is one above the name's place in ValueName's parity table, so the two must change
// together.
std::uint8_t ParityCode(SerialLineSettings::Parity parity) {
    using P = SerialLineSettings::Parity;
    switch (parity) {
        case P::Odd:
            return 2;
        case P::Even:
            return 3;
        case P::Mark:
            return 4;
        case P::Space:
            return 5;
        case P::None:
            break;
    }
    return 1;
}

// The codes are not in order of size: 1.5 stop bits is 3, after 2 for two.
std::uint8_t StopCode(SerialLineSettings::StopBits stopBits) {
    using S = SerialLineSettings::StopBits;
    return stopBits == S::Two ? 2 : stopBits == S::OneAndHalf ? 3 : 1;
}

std::uint8_t FlowCode(SerialLineSettings::Flow flow) {
    using F = SerialLineSettings::Flow;
    return flow == F::XonXoff ? 2 : flow == F::Hardware ? 3 : 1;
}

}  // namespace

Rfc2217Session::Rfc2217Session(const SerialLineSettings& settings)
    : m_telnet(Options({kBinary, kSuppressGoAhead, kComPort}), Options({kBinary, kSuppressGoAhead})) {
    // Listed in the order of Setting, which indexes this array. DTR and RTS are asked to be off.
    m_asked = {settings.baud,
               static_cast<std::uint8_t>(settings.dataBits),
               ParityCode(settings.parity),
               StopCode(settings.stopBits),
               FlowCode(settings.flow),
               kDtrOff,
               kRtsOff};
    // SettingsRequests sends only what is NotSent, so a setting marked Answered in advance is
    // never asked for.
    m_requests.fill(Request::NotSent);
    // With hardware flow control the served port's driver drives RTS itself.
    if (settings.flow == SerialLineSettings::Flow::Hardware) m_requests[kRts] = Request::Answered;
}

// Only options are asked for here; the settings wait until the server has agreed to COM-PORT, as
// Receive sees it.
std::string Rfc2217Session::Start() {
    return m_telnet.Ask(Side::Us, kBinary) + m_telnet.Ask(Side::Him, kBinary) +
           m_telnet.Ask(Side::Us, kComPort) + m_telnet.Ask(Side::Us, kSuppressGoAhead) +
           m_telnet.Ask(Side::Him, kSuppressGoAhead);
}

// Appends the board's bytes to data and returns what must go back to the server, the codec's own
// option replies included. The wire may be cut anywhere, and one call may carry several events.
std::string Rfc2217Session::Receive(std::string_view wire, std::string& data) {
    std::string reply;
    std::optional<TelnetCodec::Event> next;
    while (!wire.empty()) {
        // The codec reports how much it consumed and hands over at most one event at a time, so
        // the loop goes on with the rest until the wire is empty.
        wire.remove_prefix(m_telnet.Receive(wire, data, reply, next));
        if (!next) continue;
        const TelnetCodec::Event& event = *next;
        if (event.kind == Kind::Subnegotiation) {
            if (event.option == kComPort) Answer(event.payload);
        } else if (event.option == kComPort && event.side == Side::Us) {
            if (event.kind == Kind::Enabled)
                reply += SettingsRequests();
            else
                Refuse(event.kind == Kind::Refused ? "the server refused the COM-PORT option"
                                                   : "the server turned the COM-PORT option off");
        } else if (event.option == kBinary && event.kind != Kind::Enabled) {
            // Without it CR and NUL would no longer pass as they are.
            Refuse("the server refused binary transmission");
        }
    }
    // Either an option or a setting's answer can be the last thing missing, so the test comes
    // after the whole chunk.
    CheckReady();
    return reply;
}

std::string Rfc2217Session::SettingsRequests() {
    std::string out;
    if (m_phase == Phase::Refused) return out;
    for (int setting = 0; setting < kSettingCount; ++setting) {
        // Should the option be enabled again, requests already sent are not repeated.
        if (m_requests[setting] != Request::NotSent) continue;
        const std::uint32_t value = m_asked[setting];
        std::string payload;
        if (setting == kBaud) {
            // Four bytes, highest first: 19200 is 0x4B00 and goes out as 00 00 4B 00.
            payload = {static_cast<char>(kSetBaudRate), static_cast<char>(value >> 24),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
        } else {
            // Data bits, parity and stop bits have consecutive commands after the baud rate:
            // kParity is 2 and gives command 3. From kFlow on, the settings share kSetControl.
            const auto code =
                setting >= kFlow ? kSetControl : static_cast<std::uint8_t>(kSetBaudRate + setting);
            payload = {static_cast<char>(code), static_cast<char>(value)};
        }
        out += TelnetCodec::Subnegotiation(kComPort, payload);
        // Answer accepts a reply only for a request that is Open.
        m_requests[setting] = Request::Open;
    }
    return out;
}

// Matches one COM-PORT message to the request it answers and compares the value set with the one
// asked for.
void Rfc2217Session::Answer(std::string_view payload) {
    if (payload.empty()) return;
    const auto code = static_cast<std::uint8_t>(payload[0]);
    if (code < kServerOffset + kSetBaudRate || code > kServerOffset + kSetControl) return;
    payload.remove_prefix(1);
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(payload[i]); };
    // Undoes the numbering of SettingsRequests: answer 103 gives 2, kParity. For 105 this is only
    // provisional, as the value below decides between flow, DTR and RTS.
    auto setting = static_cast<Setting>(code - kServerOffset - kSetBaudRate);
    if (code == kServerOffset + kSetControl) {
        if (payload.size() != 1) return;
        const std::uint8_t value = byte(0);
        if (value >= 1 && value <= 3)
            setting = kFlow;
        else if (value == kDtrOn || value == kDtrOff)
            setting = kDtr;
        else if (value == kRtsOn || value == kRtsOff)
            setting = kRts;
        else
            return;  // break state and inbound flow control: never asked for
    }
    // Late or repeated answers, and the server's reports of what another client set, are not ours.
    if (m_requests[setting] != Request::Open) return;
    // Marked before the value is checked, so a second answer to the same request is ignored.
    m_requests[setting] = Request::Answered;
    if (payload.size() != (setting == kBaud ? 4u : 1u)) {
        Refuse(std::string("the server's answer about the ") + kRequestNames[setting] + " is malformed");
        return;
    }
    const std::uint32_t set = setting == kBaud
                                  ? (std::uint32_t{byte(0)} << 24) | (std::uint32_t{byte(1)} << 16) |
                                        (std::uint32_t{byte(2)} << 8) | byte(3)
                                  : byte(0);
    // The server answers with the value now in force, which may differ from the request. A
    // different DTR or RTS is only noted for the operator; any other difference ends the session
    // as refused, since the line would run with wrong settings.
    if (set == m_asked[setting]) return;
    if (setting == kDtr || setting == kRts)
        m_notices.push_back("asked for " + AskedFor(setting, m_asked[setting]) + ", the server set " +
                            ValueName(setting, set));
    else
        Refuse("asked for " + AskedFor(setting, m_asked[setting]) + ", the server set " +
               ValueName(setting, set));
}

void Rfc2217Session::Refuse(std::string why) {
    // The first reason is kept; later ones are often just its consequences.
    if (m_phase == Phase::Refused) return;
    m_phase = Phase::Refused;
    m_refusal = std::move(why);
}

void Rfc2217Session::CheckReady() {
    if (m_phase != Phase::Negotiating) return;
    // Binary must be on in both directions. Suppress-go-ahead is asked for too, but nothing waits
    // for it.
    if (!m_telnet.IsOn(Side::Us, kComPort) || !m_telnet.IsOn(Side::Us, kBinary) ||
        !m_telnet.IsOn(Side::Him, kBinary))
        return;
    for (int setting = 0; setting < kLineSettingCount; ++setting)
        if (m_requests[setting] != Request::Answered) return;
    m_phase = Phase::Ready;
}

// For the caller's clock to call when negotiation has taken too long; it changes nothing once the
// session is Ready or Refused.
void Rfc2217Session::TimedOut() {
    if (m_phase != Phase::Negotiating) return;
    // Without the option no setting was ever sent, so listing unanswered settings would mislead.
    if (!m_telnet.IsOn(Side::Us, kComPort)) {
        Refuse("the server did not answer the request for the COM-PORT option");
        return;
    }
    const std::vector<std::string> open = Unanswered();
    if (open.empty()) {
        CheckReady();
        return;
    }
    std::string list;
    for (const std::string& name : open) list += (list.empty() ? "" : ", ") + name;
    // The answer may have come inside a message past the codec's bound.
    const std::string dropped = m_telnet.DroppedLong(kComPort)
                                    ? " (a COM-PORT message from it longer than " +
                                          std::to_string(TelnetCodec::kMaxSubnegotiation) +
                                          " bytes was dropped unread)"
                                    : "";
    Refuse("the server did not answer the request for " + list + dropped);
}

// Names what was asked and not yet answered. Binary appears once even if both directions are open,
// and settings not yet sent are left out.
std::vector<std::string> Rfc2217Session::Unanswered() const {
    std::vector<std::string> open;
    if (m_telnet.IsAsked(Side::Us, kComPort)) open.emplace_back("COM-PORT");
    if (m_telnet.IsAsked(Side::Us, kBinary) || m_telnet.IsAsked(Side::Him, kBinary))
        open.emplace_back("binary transmission");
    for (int setting = 0; setting < kLineSettingCount; ++setting)
        if (m_requests[setting] == Request::Open) open.emplace_back(kRequestNames[setting]);
    return open;
}
