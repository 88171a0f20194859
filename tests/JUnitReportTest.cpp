#include <QXmlStreamReader>
#include <QtTest>

#include "plans/JUnitReport.h"

namespace {
// The two texts default to empty, which suits a case that passed; a failed one gives its message
// and what came instead.
CaseResult Case(std::string name, int ms, bool passed, std::string message = {}, std::string came = {}) {
    return CaseResult{std::move(name), 1, std::chrono::milliseconds(ms), passed, std::move(message),
                      std::move(came)};
}

// Every byte, and sequences that are not UTF-8 or not XML characters.
std::string NastyBytes() {
    std::string bytes;
    // The counter is an int because a char could not reach 256. Zero is included, which
    // std::string holds like any other byte.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "\xED\xA0\x80";       // a surrogate
    bytes += "\xEF\xBF\xBF";       // U+FFFF
    bytes += "\xF0\x9F\x98";       // cut short
    bytes += "]]></failure>&#1;";  // markup in the text
    return bytes;
}
}  // namespace

class JUnitReportTest : public QObject {
    Q_OBJECT
private slots:
    void readsBackAsWritten() {
        PlanReport report;
        report.name = "outputs & <more>";
        report.fileName = "plans/outputs & more.plan";
        // The suite has its own time, which is not the sum of its cases: 61234 ms is written as
        // 61.234, while the cases add up to 1507 ms.
        report.time = std::chrono::milliseconds(61234);
        report.cases = {Case("first \"case\"", 1500, true),
                        Case("second", 7, false, "line 12: expect \"#DOL*=1 OK\" within 500ms\tx",
                             "+100 ms #DOL 0202=0 OK\n+200 ms #A<b>&c"),
                        Case("Prüfung", 0, false, "line 3: board lost", "nothing came")};

        QXmlStreamReader xml(QByteArray::fromStdString(JUnitXml(report)));
        QStringList seen;
        while (!xml.atEnd()) {
            // Only opening tags matter here; end tags and the text between elements are skipped.
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            const auto a = [&](const char* name) { return attributes.value(name).toString(); };
            if (xml.name() == u"testsuite") {
                seen << "suite " + a("name") + " " + a("tests") + " " + a("failures") + " " + a("time") +
                            " " + a("file");
            } else if (xml.name() == u"testcase") {
                seen << "case " + a("name") + " " + a("classname") + " " + a("time");
            } else if (xml.name() == u"failure") {
                const QString message = a("message");
                // readElementText moves the reader on to the failure's end tag, so the outer loop
                // continues behind it.
                seen << "failure " + message + " | " + xml.readElementText();
            }
        }
        // The loop also ends at a parse error, so without this check a truncated list would be the
        // only sign of it.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Times have three decimals, so 7 ms reads 0.007. The tab in the second case's message
        // must survive too: an XML reader turns a plain tab in an attribute into a space, so it
        // has to be written as a character reference.
        QCOMPARE(seen, (QStringList{
                           "suite outputs & <more> 3 2 61.234 plans/outputs & more.plan",
                           "case first \"case\" outputs & <more> 1.500",
                           "case second outputs & <more> 0.007",
                           "failure line 12: expect \"#DOL*=1 OK\" within 500ms\tx | +100 ms #DOL 0202=0 OK\n"
                           "+200 ms #A<b>&c",
                           "case Prüfung outputs & <more> 0.000",
                           "failure line 3: board lost | nothing came",
                       }));
    }

    void anyBytesStayWellFormed() {
        PlanReport report;
        // The same bytes go into the suite's attributes, the case name, the message and the
        // failure text, since attributes and element text follow different escaping rules.
        report.name = NastyBytes();
        report.fileName = NastyBytes();
        report.cases = {Case(NastyBytes(), 1, false, NastyBytes(), NastyBytes())};

        QXmlStreamReader xml(QByteArray::fromStdString(JUnitXml(report)));
        QString message, text;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"failure") {
                message = xml.attributes().value("message").toString();
                text = xml.readElementText();
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Control characters show as their pictures, the rest of ASCII as itself; what is not UTF-8 shows
        // as the replacement character, once a byte.
        for (const QString& shown : {message, text}) {
            // Bytes 0 to 8 become U+2400 to U+2408, the picture being 0x2400 plus the byte.
            QVERIFY(shown.startsWith(
                QString::fromUtf8("\u2400\u2401\u2402\u2403\u2404\u2405\u2406\u2407\u2408")));
            QVERIFY(shown.contains(QString::fromUtf8("\u240B\u240C")));
            // The markup characters in this run must come back as themselves, which shows that
            // they were escaped once and not twice.
            QVERIFY(shown.contains(QString::fromUtf8(" !\"#$%&'()*+,-./0123456789:;<=>?@A")));
            // 0x7F has its own picture, U+2421. The bytes 0x80 and 0x81 that follow cannot start a
            // UTF-8 character, so each gives one replacement character.
            QVERIFY(shown.contains(QString::fromUtf8("|}~\u2421\uFFFD\uFFFD")));
            // The surrogate, U+FFFF and the cut-short sequence have three bytes each, so 3 * 3 = 9
            // replacement characters stand before the markup.
            QVERIFY(shown.endsWith(QString(9, QChar(0xFFFD)) + "]]></failure>&#1;"));
        }
        QVERIFY(text.contains("\t\n"));
        // In the attribute the carriage return must survive as well. An XML reader normalises
        // plain line ends and tabs there to spaces, so all three need character references.
        QVERIFY(message.contains("\t\n\u240B\u240C\r"));
    }
};

QTEST_APPLESS_MAIN(JUnitReportTest)
#include "JUnitReportTest.moc"
