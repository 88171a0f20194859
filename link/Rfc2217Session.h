#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/SerialLineSettings.h"
#include "link/TelnetCodec.h"

// The client side of one telnet connection with the COM-PORT option (RFC 2217): it agrees binary
// transmission both ways, asks for the COM-PORT option, then sets the served port's line as the operator
// chose it and checks each answer. DTR and RTS are set inactive, as on a local port.
//
// The phase may change on any Receive: Ready once the line (baud rate, data bits, parity, stop bits, flow
// control) is answered as asked, Refused (for good) when the server refuses or sets something else. DTR
// and RTS are asked for too, but not waited for: ser2net serving a pty never answers them. An answer
// about them that contradicts the request, whenever it comes, is a notice for the operator. Line and
// modem state notifications, flow control suspend/resume and the server's signature are taken without
// fuss.
class Rfc2217Session {
public:
    explicit Rfc2217Session(const SerialLineSettings& settings);

    // The bytes to send first.
    std::string Start();
    // The board's data bytes from the server are appended to `data`; returns the bytes to send back:
    // telnet's answers and, once COM-PORT is agreed, the line settings requests.
    std::string Receive(std::string_view wire, std::string& data);
    // The board's bytes for the wire: IAC doubled, all else as it is (binary mode).
    static std::string EncodeData(std::string_view bytes) { return TelnetCodec::Escape(bytes); }

    enum class Phase { Negotiating, Ready, Refused };
    Phase phase() const { return m_phase; }
    // Why, for the operator: "the server refused the COM-PORT option", "asked for 19200 baud, the server
    // set 9600", ...
    const std::string& refusal() const { return m_refusal; }

    // The wait for answers ran out: any request the session waits for refuses.
    void TimedOut();
    // The requests the session still waits for: "COM-PORT", "binary transmission", "baud rate", ...
    std::vector<std::string> Unanswered() const;
    // Contradicting answers about DTR or RTS since the last call: "asked for DTR off, the server set on".
    std::vector<std::string> TakeNotices() { return std::exchange(m_notices, {}); }

private:
    static constexpr int kSettingCount = 7;
    // The first five settings are the line; DTR and RTS follow.
    static constexpr int kLineSettingCount = 5;
    enum class Request : std::uint8_t { NotSent, Open, Answered };

    std::string SettingsRequests();
    void Answer(std::string_view payload);
    void Refuse(std::string why);
    void CheckReady();

    TelnetCodec m_telnet;
    std::array<std::uint32_t, kSettingCount> m_asked{};
    std::array<Request, kSettingCount> m_requests{};
    Phase m_phase = Phase::Negotiating;
    std::string m_refusal;
    std::vector<std::string> m_notices;
};
