/*
 * Splits a telnet byte stream into data, negotiation answers and events, and escapes bytes for the
 * other direction. Receive is a state machine whose position lives in members, so a command or
 * subnegotiation may be split between calls at any byte. Ask and Negotiate share one state per
 * option and side, which tells the peer's reply to our request from a move of its own. Receive
 * hands back control after one event, so the caller must call it again with the bytes not yet
 * taken.
 */
#include "link/TelnetCodec.h"

using namespace telnet;

namespace {
constexpr char kIacChar = static_cast<char>(kIac);

void Put(std::string& out, std::uint8_t verb, std::uint8_t option) {
    out += kIacChar;
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}
}  // namespace

TelnetCodec::TelnetCodec(const std::bitset<256>& weMay, const std::bitset<256>& heMay)
    : m_weMay(weMay), m_heMay(heMay) {
    m_us.fill(OptionState::No);
    m_him.fill(OptionState::No);
}

TelnetCodec::OptionState& TelnetCodec::StateOf(Side side, std::uint8_t option) {
    return side == Side::Us ? m_us[option] : m_him[option];
}

std::string TelnetCodec::Ask(Side side, std::uint8_t option) {
    OptionState& state = StateOf(side, option);
    // The permission sets are not consulted here: they only decide on requests the peer makes.
    // WantYes makes Negotiate take the coming answer without replying to it.
    if (state != OptionState::No) return {};
    state = OptionState::WantYes;
    std::string out;
    Put(out, side == Side::Us ? kWill : kDo, option);
    return out;
}

bool TelnetCodec::IsOn(Side side, std::uint8_t option) const {
    return (side == Side::Us ? m_us[option] : m_him[option]) == OptionState::Yes;
}

bool TelnetCodec::IsAsked(Side side, std::uint8_t option) const {
    return (side == Side::Us ? m_us[option] : m_him[option]) == OptionState::WantYes;
}

std::size_t TelnetCodec::Receive(std::string_view wire, std::string& data, std::string& reply,
                                 std::optional<Event>& event) {
    // A leftover event would end the loop below before it took a byte.
    event.reset();
    std::size_t i = 0;
    while (i < wire.size() && !event) {
        const auto byte = static_cast<std::uint8_t>(wire[i]);
        switch (m_parse) {
            case Parse::Data: {
                // Runs of plain data are copied whole: this is the path every board byte takes.
                const std::size_t iac = wire.find(kIacChar, i);
                const std::size_t end = iac == std::string_view::npos ? wire.size() : iac;
                data.append(wire.substr(i, end - i));
                i = end;
                if (iac != std::string_view::npos) {
                    m_parse = Parse::Iac;
                    ++i;
                }
                // The shared increment after the switch is skipped, since i already stands behind
                // the run and its IAC.
                continue;
            }
            case Parse::Iac:
                AfterIac(byte, data);
                break;
            case Parse::Verb:
                // The verb may have come in an earlier call, hence m_verb. The option byte is
                // taken as it is, even when it is 255.
                Negotiate(m_verb, byte, reply, event);
                m_parse = Parse::Data;
                break;
            case Parse::SbOption:
                m_sbOption = byte;
                m_sb.clear();
                m_sbTooLong = false;
                m_parse = Parse::Sb;
                break;
            case Parse::Sb: {
                const std::size_t iac = wire.find(kIacChar, i);
                const std::size_t end = iac == std::string_view::npos ? wire.size() : iac;
                // The size is checked before the append: with 250 bytes held, a run of 10 would
                // make 260, over 256, so all of it goes. The rest is then skipped, but still
                // scanned for its end.
                if (!m_sbTooLong && m_sb.size() + (end - i) <= kMaxSubnegotiation) {
                    m_sb.append(wire.substr(i, end - i));
                } else {
                    m_sbTooLong = true;
                    m_droppedLong.set(m_sbOption);
                    m_sb.clear();
                }
                i = end;
                if (iac != std::string_view::npos) {
                    m_parse = Parse::SbIac;
                    ++i;
                }
                continue;
            }
            case Parse::SbIac:
                if (byte == kIac) {
                    // A doubled IAC is one payload byte under the same limit: it fits after 255
                    // bytes, not after 256.
                    if (!m_sbTooLong && m_sb.size() < kMaxSubnegotiation) {
                        m_sb += kIacChar;
                    } else {
                        m_sbTooLong = true;
                        m_droppedLong.set(m_sbOption);
                        m_sb.clear();
                    }
                    m_parse = Parse::Sb;
                } else if (byte == kSe) {
                    if (!m_sbTooLong)
                        event = Event{Event::Kind::Subnegotiation, Side::Him, m_sbOption, std::move(m_sb)};
                    // The move leaves the string in an unspecified state, so it is cleared for
                    // reuse.
                    m_sb.clear();
                    m_parse = Parse::Data;
                } else {
                    // A command inside a subnegotiation ends it unfinished; the command still counts.
                    m_sb.clear();
                    AfterIac(byte, data);
                }
                break;
        }
        ++i;
    }
    return i;
}

void TelnetCodec::AfterIac(std::uint8_t command, std::string& data) {
    // IAC must be tested first: as 255 it would also pass the next test, which is meant for the
    // verbs 251 to 254.
    if (command == kIac) {
        data += kIacChar;
        m_parse = Parse::Data;
    } else if (command >= kWill) {
        m_verb = command;
        m_parse = Parse::Verb;
    } else if (command == kSb) {
        m_parse = Parse::SbOption;
    } else {
        // NOP, data mark, break, go ahead and the like carry nothing for a serial line.
        m_parse = Parse::Data;
    }
}

void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply,
                            std::optional<Event>& event) {
    // WILL and WONT speak of the peer's own side, DO and DONT of ours.
    const Side side = verb == kWill || verb == kWont ? Side::Him : Side::Us;
    const bool positive = verb == kWill || verb == kDo;
    const bool may = side == Side::Us ? m_weMay[option] : m_heMay[option];
    const std::uint8_t yes = side == Side::Us ? kWill : kDo;
    const std::uint8_t no = side == Side::Us ? kWont : kDont;
    OptionState& state = StateOf(side, option);
    using Kind = Event::Kind;
    if (positive) {
        // A positive verb for an option already on matches neither branch and gets no answer,
        // which keeps two peers from confirming each other endlessly.
        if (state == OptionState::No) {
            if (may) {
                state = OptionState::Yes;
                Put(reply, yes, option);
                event = Event{Kind::Enabled, side, option, {}};
            } else {
                Put(reply, no, option);
            }
        } else if (state == OptionState::WantYes) {
            // Our request is already out and this is its answer, so nothing is sent back.
            state = OptionState::Yes;
            event = Event{Kind::Enabled, side, option, {}};
        }
    } else {
        // Turning off an option that was on must be confirmed; a refusal of our request needs no
        // reply, and a negative for an option already off is ignored.
        if (state == OptionState::Yes) {
            state = OptionState::No;
            Put(reply, no, option);
            event = Event{Kind::Disabled, side, option, {}};
        } else if (state == OptionState::WantYes) {
            state = OptionState::No;
            event = Event{Kind::Refused, side, option, {}};
        }
    }
}

std::string TelnetCodec::Escape(std::string_view bytes) {
    std::string out;
    // Room for an IAC in every 64 bytes; more of them only make the string grow.
    out.reserve(bytes.size() + bytes.size() / 64 + 1);
    for (char c : bytes) {
        out += c;
        if (c == kIacChar) out += kIacChar;
    }
    return out;
}

std::string TelnetCodec::Subnegotiation(std::uint8_t option, std::string_view payload) {
    std::string out;
    out += kIacChar;
    out += static_cast<char>(kSb);
    out += static_cast<char>(option);
    // Only the payload is escaped, as the framing IACs must stay single. Option 44 with payload 1,
    // 255 gives 255 250 44 1 255 255 255 240.
    out += Escape(payload);
    out += kIacChar;
    out += static_cast<char>(kSe);
    return out;
}
