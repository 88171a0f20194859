#include <QtTest>

#include "link/ReadPacing.h"

// The pauses a line's reads are given, read by read, and which of them is the steady one. A read of -1
// stands for a pause that ended with nothing to read.
class ReadPacingTest : public QObject {
    Q_OBJECT
private slots:
    void pauses_data() {
        QTest::addColumn<QList<int>>("reads");
        QTest::addColumn<QList<int>>("pauses");
        QTest::newRow("fast line: read whenever readable")
            << QList<int>{4096, 131072, 500} << QList<int>{0, 0, 0};
        QTest::newRow("reply in two packets, then quiet: the rest follows after the short pause")
            << QList<int>{5, 5, -1, 5} << QList<int>{20, 40, -1, 20};
        QTest::newRow("115200 baud: the pause grows to the longest and stays")
            << QList<int>{7, 230, 460, 576, 576, 576} << QList<int>{20, 40, 50, 50, 50, 50};
        QTest::newRow("a line speeding up is read at once, and slow again gathers anew")
            << QList<int>{7, 230, 1000, 7} << QList<int>{20, 40, 0, 20};
        QTest::newRow("slow is judged by the pause that gathered the bytes")
            << QList<int>{7, 499, 999, 1249, 1250} << QList<int>{20, 40, 50, 50, 0};
    }
    void pauses() {
        QFETCH(QList<int>, reads);
        QFETCH(QList<int>, pauses);
        ReadPacing pacing;
        QList<int> given;
        for (int bytes : reads) {
            if (bytes < 0) {
                pacing.Quiet();
                given.append(-1);
            } else {
                given.append(pacing.AfterRead(static_cast<uint64_t>(bytes)));
                // Only the steady pause may be moved to share a wake-up.
                QCOMPARE(pacing.Steady(), given.back() == ReadPacing::kLongestPauseMs);
            }
        }
        QCOMPARE(given, pauses);
    }

    // A slow line read promptly is read whenever readable; afterwards it gathers from the first pause.
    void prompt() {
        ReadPacing pacing;
        QCOMPARE(pacing.AfterRead(7), ReadPacing::kFirstPauseMs);
        pacing.SetPrompt(true);
        for (int i = 0; i < 3; ++i) QCOMPARE(pacing.AfterRead(7), 0);
        pacing.SetPrompt(false);
        QCOMPARE(pacing.AfterRead(7), ReadPacing::kFirstPauseMs);
    }
};

QTEST_APPLESS_MAIN(ReadPacingTest)
#include "ReadPacingTest.moc"
