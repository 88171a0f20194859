/*
 * Answers host command frames the way a board would. receive() feeds raw bytes through m_splitter,
 * which carries an unfinished frame over to the next call, and turns each complete or overlong
 * frame into one reply. replyTo() picks the answer by the first three characters and checks the
 * length and form of the parameters before using them. Commands share one digital level, set by
 * DOL and read back by DIL, and the random source behind the noise on readings.
 */
#include "boardsim/BoardProtocol.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane::boardsim {

namespace {

constexpr double kAnaloguePeriodSeconds = 8.0;
constexpr double kAnalogueMid = 2048.0;
constexpr double kAnalogueSwing = 1600.0;
constexpr int kAnalogueNoise = 12;
constexpr double kFrequencyPeriodSeconds = 11.0;
constexpr double kFrequencyMid = 1000.0;
constexpr double kFrequencySwing = 4.0;
constexpr int kFrequencyNoise = 2;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isUpperHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F');
}

template <typename Pred>
bool allOf(std::string_view text, Pred pred) {
    return std::all_of(text.begin(), text.end(), pred);
}

// Checks nothing itself: callers must pass digits valid for the base, uppercase for hex, and few
// enough to fit an int. "01F4" in base 16 runs through 0, 1, 31 and 500.
int parseNumber(std::string_view text, int base) {
    int value = 0;
    for (const char c : text) {
        const int digit = isDigit(c) ? c - '0' : c - 'A' + 10;
        value = value * base + digit;
    }
    return value;
}

std::string valueFrame(int value) {
    return "#!" + std::to_string(value);
}

}  // namespace

BoardProtocol::BoardProtocol(std::uint64_t seed) : m_random(seed) {}

std::vector<std::string> BoardProtocol::receive(std::string_view bytes, double nowSeconds) {
    m_frames.clear();
    m_splitter.push(bytes, m_frames);
    std::vector<std::string> replies;
    replies.reserve(m_frames.size());
    for (const SplitFrame& frame : m_frames) {
        std::string reply = frame.kind == SplitFrame::Kind::Overlong
                                ? "#ERR overlong command " + sanitise(std::string_view(frame.text).substr(1))
                                : replyTo(frame.text, nowSeconds);
        reply += kLineEnd;
        replies.push_back(std::move(reply));
    }
    return replies;
}

std::string BoardProtocol::replyTo(std::string_view frame, double nowSeconds) {
    const std::string_view body = frame.starts_with('#') ? frame.substr(1) : frame;
    if (body.empty()) {
        return "#ERR empty command";
    }
    // A body shorter than three characters gives a shorter mnemonic and empty params, so it
    // matches no command and ends as unknown.
    const std::string_view mnemonic = body.substr(0, 3);
    const std::string_view params = body.substr(mnemonic.size());
    const std::string malformed = "#ERR malformed " + sanitise(body);

    if (mnemonic == "DOL") {
        if (params.size() != 5 || !allOf(params.substr(0, 4), isDigit) ||
            (params[4] != '0' && params[4] != '1')) {
            return malformed;
        }
        // One level is kept whatever the four digits are; they are only echoed, so DIL reports the
        // level of the last accepted DOL.
        m_digitalLevel = params[4] - '0';
        return "#DOL " + std::string(params.substr(0, 4)) + "=" + params[4] + " OK";
    }
    if (mnemonic == "DIL") {
        if (params.size() != 4 || !allOf(params, isDigit)) {
            return malformed;
        }
        return valueFrame(m_digitalLevel);
    }
    if (mnemonic == "DOF") {
        if (params.size() != 10 || !params.starts_with("20") || !allOf(params.substr(2), isUpperHex)) {
            return malformed;
        }
        // After "20" come two fields of four hex digits: "2001F403E8" answers servo=500
        // period=1000.
        return "#DOF servo=" + std::to_string(parseNumber(params.substr(2, 4), 16)) +
               " period=" + std::to_string(parseNumber(params.substr(6, 4), 16)) + " OK";
    }
    if (mnemonic == "DIF") {
        if (params.size() != 2 || !allOf(params, isDigit)) {
            return malformed;
        }
        return valueFrame(frequencyReading(nowSeconds));
    }
    if (mnemonic == "AIS") {
        if (params.size() != 4 || !allOf(params, isDigit)) {
            return malformed;
        }
        return valueFrame(analogueReading(nowSeconds));
    }
    if (mnemonic == "PWM") {
        if (params.size() != 6 || !params.starts_with("30") || params[5] != '0' ||
            !allOf(params.substr(2, 3), isDigit)) {
            return malformed;
        }
        // "300750" yields 075, a duty of 75; "301010" passes the format check, but its 101 is
        // refused below.
        const int duty = parseNumber(params.substr(2, 3), 10);
        if (duty > 100) {
            return malformed;
        }
        return "#PWM duty=" + std::to_string(duty) + "% OK";
    }
    return "#ERR unknown command " + sanitise(body);
}

int BoardProtocol::analogueReading(double nowSeconds) {
    const double wave = std::sin(2.0 * std::numbers::pi * nowSeconds / kAnaloguePeriodSeconds);
    // At 2 s the wave is at its peak of 1, giving 3648 plus or minus 12. Each reading draws once
    // from m_random, so its noise depends on the readings taken before it.
    const long value =
        std::lround(kAnalogueMid + kAnalogueSwing * wave) + m_random.between(-kAnalogueNoise, kAnalogueNoise);
    return static_cast<int>(std::clamp<long>(value, 0, kAnalogueMax));
}

int BoardProtocol::frequencyReading(double nowSeconds) {
    const double wave = std::sin(2.0 * std::numbers::pi * nowSeconds / kFrequencyPeriodSeconds);
    return static_cast<int>(std::lround(kFrequencyMid + kFrequencySwing * wave)) +
           m_random.between(-kFrequencyNoise, kFrequencyNoise);
}

bool BoardProtocol::isValueFrame(std::string_view frame) {
    return frame.size() > 2 && frame.starts_with("#!") && allOf(frame.substr(2), isDigit);
}

std::string BoardProtocol::sanitise(std::string_view text, std::size_t maxLength) {
    constexpr std::string_view kEllipsis = "...";
    // The dots count towards the cap: with maxLength 10, a longer text keeps 7 characters. A cap
    // of 3 or less has no room for them and just cuts.
    const bool capped = text.size() > maxLength && maxLength > kEllipsis.size();
    const std::string_view kept =
        capped ? text.substr(0, maxLength - kEllipsis.size()) : text.substr(0, maxLength);
    std::string result;
    result.reserve(maxLength);
    for (const char c : kept) {
        const auto byte = static_cast<unsigned char>(c);
        // Replacing '#' and control characters such as CR keeps echoed input from opening or
        // ending a frame inside the reply.
        result.push_back(byte >= 0x20 && byte < 0x7F && c != '#' ? c : '?');
    }
    if (capped) {
        result += kEllipsis;
    }
    return result;
}

}  // namespace tolvane::boardsim
