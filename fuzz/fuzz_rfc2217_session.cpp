// The COM-PORT client against anything a server may send. The input's first byte picks the line settings,
// the second whether the wait for answers may run out in between; the rest is the server's bytes in pieces,
// each led by its length. The same bytes in one piece must give the same data, answers and outcome, and
// nothing may answer more than the server sent (plus the first requests), or else a server could draw the
// client into a loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/Rfc2217Session.h"

namespace {
// The settings requests, every byte of them IAC, doubled.
constexpr std::size_t kMostRequestBytes = 7 * 2 * 10;

void CheckOutcome(const Rfc2217Session& session) {
    const bool refused = session.phase() == Rfc2217Session::Phase::Refused;
    if (refused == session.refusal().empty()) std::abort();
    if (session.phase() == Rfc2217Session::Phase::Ready && !session.Unanswered().empty()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = bytes[0];
    const bool waitsRunOut = bytes[1] & 1;
    SerialLineSettings line;
    static constexpr std::uint32_t kBauds[] = {9600, 19200, 115200, 0xFFFFFFFF};
    line.baud = kBauds[pick & 3];
    line.dataBits = 5 + ((pick >> 2) & 3);
    line.parity = static_cast<SerialLineSettings::Parity>(((pick >> 4) & 7) % 5);
    line.stopBits = static_cast<SerialLineSettings::StopBits>((pick >> 7) % 3);
    line.flow = static_cast<SerialLineSettings::Flow>(pick % 3);

    const std::string_view input(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    Rfc2217Session pieces(line);
    std::string wire;
    std::string data;
    std::string reply = pieces.Start();
    const std::size_t started = reply.size();
    bool wasRefused = false;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t length = static_cast<std::uint8_t>(input[at++]);
        const std::string_view piece = input.substr(at, length);
        at += piece.size();
        wire += piece;
        if (waitsRunOut && length == 0) pieces.TimedOut();
        reply += pieces.Receive(piece, data);
        CheckOutcome(pieces);
        if (wasRefused && pieces.phase() != Rfc2217Session::Phase::Refused) std::abort();
        wasRefused = pieces.phase() == Rfc2217Session::Phase::Refused;
    }
    pieces.TimedOut();
    CheckOutcome(pieces);
    if (pieces.phase() == Rfc2217Session::Phase::Negotiating) std::abort();
    if (data.size() > wire.size() || reply.size() > started + wire.size() + kMostRequestBytes) std::abort();
    if (waitsRunOut) return 0;

    Rfc2217Session whole(line);
    std::string wholeData;
    std::string wholeReply = whole.Start();
    wholeReply += whole.Receive(wire, wholeData);
    whole.TimedOut();
    if (wholeData != data || wholeReply != reply || whole.phase() != pieces.phase() ||
        whole.refusal() != pieces.refusal())
        std::abort();
    return 0;
}
