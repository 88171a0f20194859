/*
 * Writes a PlanReport as JUnit XML and provides the escaping that makes arbitrary bytes fit for
 * XML. JUnitXml passes the report's strings through XmlEscaped, which walks the text sequence by
 * sequence and replaces what XML cannot carry. BoardBatch's ReadSuite searches for the tags and
 * attributes as spelled here, so a change of layout must be made in both.
 */
#include "plans/JUnitReport.h"

#include <chrono>
#include <cstdio>

#include "link/ControlPicture.h"
#include "plans/Joined.h"
#include "plans/Utf8Sequence.h"

namespace {

// Length of the well-formed UTF-8 sequence at `at` that is an XML character, or 0.
size_t XmlCharLength(const std::string& s, size_t at) {
    // A length of 3 means the two following bytes exist, so the test below may read them.
    const size_t length = Utf8SequenceLength(s, at);
    // U+FFFE and U+FFFF are no XML characters.
    if (length == 3 && static_cast<unsigned char>(s[at]) == 0xEF &&
        static_cast<unsigned char>(s[at + 1]) == 0xBF && static_cast<unsigned char>(s[at + 2]) >= 0xBE)
        return 0;
    return length;
}

}  // namespace

std::string XmlEscaped(const std::string& text, bool inAttribute) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const size_t length = XmlCharLength(text, at);
            if (length == 0) {
                AppendUtf8(out, 0xFFFD);
                // Skips one byte, not a whole broken sequence, so a valid character right after
                // the bad byte is kept.
                ++at;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        ++at;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            // ReadSuite depends on this: it takes the first '>' as the end of the tag.
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += inAttribute ? "&quot;" : "\"";
                break;
            case '\t':
                out += inAttribute ? "&#9;" : "\t";
                break;
            case '\n':
                out += inAttribute ? "&#10;" : "\n";
                break;
            case '\r':
                // A reference in text as well, since XML parsers turn a raw carriage return into a
                // line feed.
                out += "&#13;";
                break;
            default:
                // Printable ASCII comes through here along with the remaining control characters.
                AppendUtf8(out, ShownCode(c));
        }
    }
    return out;
}

namespace {

std::string Escaped(const std::string& text, bool inAttribute) {
    return XmlEscaped(text, inAttribute);
}

std::string Seconds(std::chrono::steady_clock::duration time) {
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    // A negative time would otherwise print a minus sign after the point too.
    if (ms < 0) ms = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
    return text;
}

}  // namespace

std::string JUnitXml(const PlanReport& report) {
    // Escaped once and used twice, as the suite's name and as the class name of its cases.
    const std::string suite = Escaped(report.name, true);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += Joined("<testsuite name=\"", suite, "\" tests=\"", report.cases.size(), "\" failures=\"",
                  report.Failures(), "\" errors=\"0\" time=\"", Seconds(report.time), "\" file=\"",
                  Escaped(report.fileName, true), "\">\n");
    for (const CaseResult& result : report.cases) {
        xml += Joined("  <testcase name=\"", Escaped(result.name, true), "\" classname=\"", suite,
                      "\" time=\"", Seconds(result.time), "\"");
        if (result.passed) {
            xml += "/>\n";
            continue;
        }
        // The message is an attribute, so its line ends become references; what came is element
        // text and keeps them as they are.
        xml += Joined(">\n    <failure message=\"", Escaped(result.message, true), "\">",
                      Escaped(result.came, false), "</failure>\n  </testcase>\n");
    }
    xml += "</testsuite>\n";
    return xml;
}
