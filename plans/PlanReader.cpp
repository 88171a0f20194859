/*
 * Turns the text of an exercise plan into a Plan, or throws a PlanError at the first line it
 * cannot use. ReadPlan gives the text to a Reader, which cuts it into lines, checks each for clean
 * UTF-8, and lets the line's first word choose how the rest is read. Add then appends the step to
 * the newest case and pairs each loop with its end through the stack of open loops. Fail reports
 * at m_line, so that member is set before a line is looked at. A Reader serves one text, because
 * Read moves the plan out of it.
 */
#include "plans/PlanReader.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "link/CommandFrames.h"
#include "link/ReplyFramer.h"
#include "plans/Joined.h"
#include "plans/ReplyPattern.h"
#include "plans/ShortText.h"
#include "plans/Utf8Sequence.h"

// The message is composed once for what(); the members keep its three parts, so that a caller need
// not take the text apart again.
PlanError::PlanError(const std::string& file, int line, const std::string& reason)
    : std::runtime_error(Joined(file, ":", line, ": ", reason)),
      m_file(file),
      m_line(line),
      m_reason(reason) {}

std::string PlanName(const std::string& fileName) {
    // The folder goes first, so that a dot in a folder's name is not taken for the extension:
    // "a.b/run" gives "run", and "x/a.b.plan" gives "a.b".
    const size_t slash = fileName.find_last_of('/');
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // ".plan" alone is a name, not an extension.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    // A path that ends in '/' leaves nothing, and the suite and the unnamed first case still need
    // a name.
    return name.empty() ? "plan" : name;
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The result is a view into the same text, as are the words cut from it: what has to outlive the
// line is copied into a std::string.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits off the first word; `rest` keeps what follows, blanks before it removed.
std::string_view NextWord(std::string_view& rest) {
    // An empty `rest` gives an empty word, which is how callers notice that something is missing.
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    const std::string_view word = rest.substr(0, end);
    rest = Trim(rest.substr(end));
    return word;
}

// Length of the UTF-8 sequence at `s[at]`, or 0 when it is malformed (overlong, surrogate, above
// U+10FFFF, cut short) or a control character other than tab.
size_t CharLength(std::string_view s, size_t at) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed and would pass
    // the ASCII test below.
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return (c < 0x20 && c != '\t') || c == 0x7F ? 0 : 1;
    const size_t length = Utf8SequenceLength(s, at);
    // C1 controls (U+0080 to U+009F) are control characters too.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(s[at + 1]) < 0xA0) return 0;
    return length;
}

// Latin1Bytes reads continuation bytes without checking them, so a line has to pass here before
// any of it is interpreted.
bool IsCleanText(std::string_view line) {
    for (size_t at = 0; at < line.size();) {
        const size_t length = CharLength(line, at);
        // A length of 0 has to leave the loop here: added to `at`, it would never move on.
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// A whole number with an optional sign, nothing else around it: "+7" is 7, while "7x" and "1.5"
// are refused. Fourteen nines stop growing at thirteen, so the result stays below 10^13 and
// Duration can multiply it by 1000 without overflow.
std::optional<int64_t> ReadInteger(std::string_view word) {
    size_t at = 0;
    bool negative = false;
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) negative = word[at++] == '-';
    // Catches both the empty word and a sign with no digit after it.
    if (at == word.size()) return std::nullopt;
    int64_t value = 0;
    for (; at < word.size(); ++at) {
        if (word[at] < '0' || word[at] > '9') return std::nullopt;
        // Anything this large is out of every range a plan has; saturating keeps the message exact.
        if (value < 1'000'000'000'000LL) value = value * 10 + (word[at] - '0');
    }
    return negative ? -value : value;
}

std::string Quoted(std::string_view s) {
    return Joined("\"", ShortText(s), "\"");
}

// A pattern compares with the frame as the log shows it, each byte as its Latin-1 character: so each
// character of the pattern stands for the byte of its code. The UTF-8 is well-formed, checked before.
// Returns the bytes, or the character that no byte shows as.
std::string Latin1Bytes(std::string_view utf8, std::string& beyond) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[at]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
            ++at;
            continue;
        }
        const size_t length = Utf8SequenceLength(utf8, at);
        // The lead bytes C2 and C3 cover U+0080 to U+00FF; a higher one starts a character beyond
        // a single byte. The empty result then means failure, so callers test `beyond`.
        if (c > 0xC3) {
            beyond = std::string(utf8.substr(at, length));
            return {};
        }
        // Two bytes become one: for "é", C3 A9, the lead gives 3 << 6 = 0xC0 and the second byte
        // 0x29, together 0xE9.
        bytes += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[at + 1]) & 0x3F));
        at += length;
    }
    return bytes;
}

// A character of UTF-8 text that is a control character's picture, as the log shows it.
bool IsControlPictureText(std::string_view utf8) {
    // E2 90 followed by a continuation byte spells U+2400 to U+243F, the low six bits being the
    // offset: E2 90 8A is U+240A.
    if (utf8.size() != 3 || utf8[0] != '\xE2' || utf8[1] != '\x90') return false;
    const auto last = static_cast<unsigned char>(utf8[2]);
    return (last & 0xC0) == 0x80 && IsControlPicture(0x2400 + (last & 0x3F));
}

// Builds the plan line by line. The indices in m_openLoops refer to the steps of the newest case,
// which holds because a case cannot start while a loop is open.
class Reader {
public:
    // The name is kept by reference for error messages, so the caller's string has to outlive the
    // Reader.
    explicit Reader(const std::string& fileName) : m_file(fileName) {
        m_plan.fileName = fileName;
        m_plan.name = PlanName(fileName);
    }

    Plan Read(std::string_view text) {
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        int line = 0;
        while (!text.empty()) {
            ++line;
            const size_t newline = text.find('\n');
            std::string_view raw = text.substr(0, newline);
            // The last line may lack its newline. A newline at the very end opens no further line,
            // so it does not raise the line count.
            text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
            // One CR before the LF belongs to the line end; any other CR is a control character
            // and gets the line refused.
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
            m_line = line;
            ReadLine(raw);
        }
        CloseCase();
        if (m_plan.cases.empty()) throw PlanError(m_file, line > 0 ? line : 1, "the plan has no steps");
        return std::move(m_plan);
    }

private:
    [[noreturn]] void Fail(const std::string& reason) const { throw PlanError(m_file, m_line, reason); }

    void ReadLine(std::string_view raw) {
        // Comments are checked as well, since this comes before they are skipped.
        if (!IsCleanText(raw)) Fail("not UTF-8 text, or a control character in the line");
        const std::string_view line = Trim(raw);
        // `#` starts a comment at the beginning of a line; further on it is ordinary text, so
        // "wait 2s # pause" is refused for what follows the duration.
        if (line.empty() || line.front() == '#') return;
        std::string_view rest = line;
        const std::string_view word = NextWord(rest);
        if (word == "case") return StartCase(rest);

        PlanStep step;
        step.line = m_line;
        // Copied from the trimmed line before the words are split off, so messages can quote the
        // step whole.
        step.source = std::string(line);
        if (word == "press") {
            ReadPress(step, rest);
        } else if (word == "servo" || word == "pwm") {
            const bool servo = word == "servo";
            step.kind = servo ? PlanStep::Kind::Servo : PlanStep::Kind::Pwm;
            step.number = Number(NextWord(rest), servo ? "servo position" : "pwm position", 0,
                                 servo ? CommandFrames::kServoMax : CommandFrames::kPwmMax);
        } else if (word == "repeat") {
            const std::string_view mode = NextWord(rest);
            if (mode == "on") {
                step.kind = PlanStep::Kind::RepeatOn;
                step.number = Number(NextWord(rest), "repeat interval", PlanLimits::kRepeatMinMs,
                                     PlanLimits::kRepeatMaxMs);
            } else if (mode == "off") {
                step.kind = PlanStep::Kind::RepeatOff;
            } else {
                Fail("repeat takes \"on MS\" or \"off\"");
            }
        } else if (word == "wait") {
            step.kind = PlanStep::Kind::Wait;
            step.duration = Duration(NextWord(rest));
        } else if (word == "expect") {
            ReadExpect(step, rest);
            // ReadExpect works on its own copy of `rest` and refuses leftovers itself; emptied
            // here, so that the check below does not report the whole step as unexpected.
            rest = {};
        } else if (word == "loop") {
            step.kind = PlanStep::Kind::Loop;
            step.number = Number(NextWord(rest), "loop count", 1, PlanLimits::kMaxCount);
        } else if (word == "end") {
            step.kind = PlanStep::Kind::End;
        } else {
            Fail(Joined("unknown step ", Quoted(word)));
        }
        // One check for all the kinds: each branch has taken its words from `rest`, so "end now"
        // or "repeat off 50" leaves something and fails.
        if (!rest.empty()) Fail(Joined("unexpected ", Quoted(rest), " after ", Quoted(word)));
        Add(std::move(step));
    }

    void StartCase(std::string_view name) {
        if (name.empty()) Fail("case without a name");
        // A loop has to end in the case it began in, because the partners are indices into that
        // case's steps. An open loop also means there is a case, so Steps() has one to return.
        if (!m_openLoops.empty())
            Fail(Joined("the loop on line ", Steps()[m_openLoops.back()].line, " has no end"));
        m_plan.cases.push_back(PlanCase{std::string(name), m_line, {}});
        m_inCase = true;
    }

    void CloseCase() {
        if (!m_openLoops.empty()) {
            // The error belongs to the innermost open loop, not to the last line of the text, so
            // m_line moves back to it before Fail.
            m_line = Steps()[m_openLoops.back()].line;
            Fail("loop without end");
        }
    }

    // Needs at least one case; Add creates one before it calls this.
    std::vector<PlanStep>& Steps() { return m_plan.cases.back().steps; }
    const std::vector<PlanStep>& Steps() const { return m_plan.cases.back().steps; }

    void Add(PlanStep step) {
        // Steps before the first `case` gather in a case named after the plan.
        if (!m_inCase) {
            m_plan.cases.push_back(PlanCase{m_plan.name, m_line, {}});
            m_inCase = true;
        }
        std::vector<PlanStep>& steps = Steps();
        const size_t index = steps.size();
        if (step.kind == PlanStep::Kind::Loop) m_openLoops.push_back(index);
        if (step.kind == PlanStep::Kind::End) {
            if (m_openLoops.empty()) Fail("end without loop");
            const size_t loop = m_openLoops.back();
            // Refused when the end directly follows its loop: a loop at index 3 with its end at 4.
            // So the step after a Loop is always part of its body, where the runner jumps back to.
            if (loop + 1 == index) Fail("loop without steps");
            m_openLoops.pop_back();
            // The partners are set when the end is met, both at once; the innermost open loop is
            // the one it closes.
            steps[loop].partner = index;
            step.partner = loop;
        }
        steps.push_back(std::move(step));
    }

    void ReadPress(PlanStep& step, std::string_view& rest) {
        step.kind = PlanStep::Kind::Press;
        // The caption is the whole rest of the line, since it may contain blanks, and has to match
        // exactly, case included.
        const std::string_view caption = rest;
        rest = {};
        std::string known;
        for (const CommandFrames::Button& button : CommandFrames::kButtons) {
            if (caption == button.caption) {
                step.text = std::string(caption);
                return;
            }
            // The captions passed on the way are collected for the error message; once the loop
            // runs out, the list is complete.
            known += known.empty() ? "" : ", ";
            known += button.caption;
        }
        if (caption.empty()) Fail(Joined("press needs a button's caption (", known, ")"));
        Fail(Joined("no button has the caption ", Quoted(caption), " (buttons: ", known, ")"));
    }

    void ReadExpect(PlanStep& step, std::string_view rest) {
        std::string_view tail;
        if (!rest.empty() && rest.front() == '"') {
            // The last quote on the line closes the pattern, so quotes inside need no escape:
            // `"a"b" within 2s` gives a"b. Position 0 means that the opening quote is the only
            // one.
            const size_t close = rest.find_last_of('"');
            if (close == 0) Fail("pattern without closing quote");
            step.kind = PlanStep::Kind::ExpectReply;
            const std::string_view pattern = rest.substr(1, close - 1);
            if (pattern.empty()) Fail("empty pattern: a reply is never empty");
            std::string beyond;
            step.text = Latin1Bytes(pattern, beyond);
            // Tested before the general case, because a picture copied from the log has a remedy
            // the message can name.
            if (!beyond.empty() && IsControlPictureText(beyond))
                Fail(Joined("the pattern holds ", Quoted(beyond),
                            ", the log's picture of a control character: write \"?\" for it"));
            if (!beyond.empty())
                Fail(Joined(
                    "the pattern holds ", Quoted(beyond),
                    ", which no byte of a reply is: the log shows bytes as the characters up to U+00FF"));
            if (std::string fault = PatternFault(step.text, ReplyFramer::kMaxFrameLength); !fault.empty())
                Fail(fault);
            tail = Trim(rest.substr(close + 1));
        } else {
            step.kind = PlanStep::Kind::ExpectValues;
            const std::string_view count = NextWord(rest);
            if (count.empty())
                Fail("expect needs \"PATTERN\" within DURATION, or N values in LOW..HIGH within DURATION");
            step.number = Number(count, "value count", 1, PlanLimits::kMaxCount);
            // Evaluated left to right, so the two calls take "values" and then "in"; when the
            // first does not match, the second is not made, which no longer matters as Fail
            // throws.
            if (NextWord(rest) != "values" || NextWord(rest) != "in")
                Fail("expect N values in LOW..HIGH within DURATION");
            ReadBand(step, NextWord(rest));
            tail = rest;
        }
        if (NextWord(tail) != "within") Fail("expect needs \"within DURATION\" after what it expects");
        step.duration = Duration(NextWord(tail));
        if (!tail.empty()) Fail(Joined("unexpected ", Quoted(tail), " after the duration"));
    }

    void ReadBand(PlanStep& step, std::string_view band) {
        // The first ".." divides the band, so "-5..10" gives -5 and 10, while "1...5" leaves ".5"
        // as the upper end and is refused as malformed.
        const size_t dots = band.find("..");
        if (dots == std::string_view::npos)
            Fail(Joined("malformed range ", Quoted(band), ": write it as LOW..HIGH"));
        const std::optional<int64_t> low = ReadInteger(band.substr(0, dots));
        const std::optional<int64_t> high = ReadInteger(band.substr(dots + 2));
        if (!low || !high) Fail(Joined("malformed range ", Quoted(band), ": LOW and HIGH are whole numbers"));
        // Checked while still 64 bits wide, so that the casts below lose nothing.
        const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
        if (!fits(*low) || !fits(*high))
            Fail(Joined("range ", Quoted(band), " beyond the values a board can send"));
        // Equal ends are allowed: "5..5" accepts the one value 5.
        if (*low > *high) Fail(Joined("empty range ", Quoted(band)));
        step.low = static_cast<int32_t>(*low);
        step.high = static_cast<int32_t>(*high);
    }

    // Both limits are included. They are ints themselves, so a value that passes fits the cast.
    int Number(std::string_view word, const std::string& what, int low, int high) const {
        if (word.empty()) Fail(Joined(what, " missing"));
        const std::optional<int64_t> value = ReadInteger(word);
        if (!value) Fail(Joined(what, " ", Quoted(word), " is not a whole number"));
        if (*value < low || *value > high) Fail(Joined(what, " ", word, " out of range ", low, "..", high));
        return static_cast<int>(*value);
    }

    std::chrono::milliseconds Duration(std::string_view word) const {
        if (word.empty()) Fail("duration missing");
        // Digits first, then the unit with no blank between: "250ms" is split into 250 and "ms". A
        // sign is no digit, so "-1s" is malformed.
        size_t digits = 0;
        while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
        const std::string_view unit = word.substr(digits);
        if (digits == 0 || (unit != "ms" && unit != "s"))
            Fail(Joined("malformed duration ", Quoted(word), ": write it as 250ms or 2s"));
        // There is at least one digit and nothing but digits, so ReadInteger has a value to give.
        const std::optional<int64_t> value = ReadInteger(word.substr(0, digits));
        // 24 h is 86,400,000 ms: "86400s" comes to exactly that and passes, "86401s" does not.
        const int64_t ms = *value * (unit == "s" ? 1000 : 1);
        if (*value > PlanLimits::kMaxDuration.count() || ms > PlanLimits::kMaxDuration.count())
            Fail(Joined("duration ", word, " over 24 h"));
        return std::chrono::milliseconds(ms);
    }

    const std::string& m_file;
    int m_line = 0;
    Plan m_plan;
    bool m_inCase = false;
    std::vector<size_t> m_openLoops;
};

}  // namespace

Plan ReadPlan(std::string_view text, const std::string& fileName) {
    return Reader(fileName).Read(text);
}
