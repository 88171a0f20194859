/*
 * Checks what the console lets an operator keep: the saved log, the chart's values and image, and
 * recordings of the traffic as CSV. Each test gets a fresh folder and a console on a
 * pseudo-terminal, where Send() plays the board. Most tests arm ModalBoxes through
 * AnswerSaveDialogs() first, then pick a menu entry, and finally compare the file's bytes or the
 * rows that ParseRecording() reads from it. The boxes must be armed before the pick, because the
 * dialog is answered while it is open. Failing writes are provoked with real files, folders and
 * limits, and must show one box and leave the console logging.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "console/DataKeeping.h"
#include "platform/views/LogView.h"
#include "support/ConsoleOnPty.h"
#include "support/ContextMenuPick.h"
#include "support/ModalBoxes.h"

using namespace std::chrono_literals;

namespace {
// The "<missing>" text tells an absent file from an empty one, and lets a QTRY check poll until
// the file appears.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces what the file held. The bytes are on disk on return, as the QFile closes when it goes
// out of scope.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Answers a save dialog with `path`; the overwrite question, if it comes, with `replace`. Refusing to
// replace leads back to the dialog, which is then cancelled. The dialog is accepted from a timer of its
// own, so the question it opens finds the box watcher free to answer it.
void AnswerSaveDialogs(ModalBoxes& boxes, const QString& path, bool replace = true) {
    // Shared by the box handler and the timer's code, both of which run after this function has
    // returned.
    auto refused = std::make_shared<bool>(false);
    // Holds the watcher's own answer back while a file dialog is on top, since the timer below
    // closes that one; other boxes are answered at once.
    boxes.answerWhen = [] { return !qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
    // Captures by value, because the handler outlives this call. A critical message box matches
    // neither branch and is left to ModalBoxes.
    boxes.onBox = [path, replace, refused](QWidget* box) {
        if (auto* dialog = qobject_cast<QFileDialog*>(box)) {
            // The dialog is back after a refused replacement; cancelling it ends the save with the
            // old file kept.
            if (*refused) {
                dialog->reject();
            } else {
                // Typed, as an operator does: selectFile() leaves the name field alone once it has the
                // focus, and whether it has it yet depends on the platform's timing.
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                // A dialog without this field, such as one that isn't Qt's own, gets the name
                // through selectFile() instead.
                if (name)
                    name->setText(path);
                else
                    dialog->selectFile(path);
                // The dialog is the timer's context, so the call is dropped if the dialog goes
                // first. When the file exists, the key press doesn't return until the overwrite
                // question has been answered, so `refused` is settled by the time it is read
                // below.
                QTimer::singleShot(0, dialog, [dialog, refused] {
                    QTest::keyClick(dialog, Qt::Key_Return);
                    // A dialog that did not take the name fails the test instead of waiting forever.
                    if (dialog->isVisible() && !*refused) {
                        qWarning("the save dialog did not accept the name");
                        dialog->reject();
                    }
                });
            }
        } else if (auto* question = qobject_cast<QMessageBox*>(box);
                   question && question->icon() != QMessageBox::Critical) {
            *refused = !replace;
            // The flag is set before the click, because the click closes the question and lets the
            // waiting timer code go on to read it.
            question->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        }
    };
}

// Includes the line the log starts with, so the first reply stands at index 1.
QStringList LogLines() {
    QStringList lines;
    TStrings* log = Form1->mmResponse->Lines();
    for (int i = 0; i < log->Count(); ++i) lines.append(QString::fromLatin1(log->Strings(i)));
    return lines;
}

// An `elapsed` of -1 marks a record that didn't have four fields.
struct Row {
    QString time;
    qint64 elapsed = -1;
    QByteArray frame;
    QByteArray value;
};

// Rows of a recording by CSV rules: quoted fields may hold commas, quotes and line breaks.
QList<Row> ParseRecording(const QByteArray& bytes, QString* header) {
    // Starts with one empty record, so last() is valid from the first byte on. The loop then walks
    // the bytes with a single state, inside or outside quotes.
    QList<QList<QByteArray>> records{{}};
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "#E,""x""7" in quotes reads as
            // #E,"x"7. The second quote is skipped, or it would end the field.
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.last().append(field);
            field.clear();
        } else if (c == '\n') {
            // A line break outside quotes closes both the field and the record and opens the next
            // record.
            records.last().append(field);
            field.clear();
            records.append(QList<QByteArray>());
        } else {
            field += c;
        }
    }
    // After a final line break the last record is the empty one just opened. If the text stops in
    // the middle of a row, that partial row is dropped here instead. Empty input leaves no records
    // and an empty header.
    records.removeLast();
    *header = records.isEmpty() ? QString() : QString(records.takeFirst().join(','));
    // A record with the wrong number of fields still gives a row, so the row count stays true and
    // a failing comparison shows how many fields there were.
    QList<Row> rows;
    for (const auto& record : records)
        if (record.size() == 4)
            rows.append({record[0], record[1].toLongLong(), record[2], record[3]});
        else
            rows.append({"<" + QString::number(record.size()) + " fields>", -1, {}, {}});
    return rows;
}
}  // namespace

class KeepingDataTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyBoard> m_board;
    // A new folder for each test, removed with its contents, so that a file left by one test can't
    // raise an overwrite question in the next.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Writes as the board, so the bytes reach the console through its serial port.
    void Send(const QByteArray& bytes) { QVERIFY(m_board->write(bytes.toStdString())); }
    QString Path(const QString& name) const { return m_dir->filePath(name); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_board = OpenConsoleOnBoard();
    }
    // The window goes first, while the board and the folder its recordings lie in still exist.
    void cleanup() {
        DestroyMainWindow();
        m_board.reset();
        m_dir.reset();
    }

    // The log is saved as the bytes that arrived, from its menu or with Ctrl+S, and the menu keeps the
    // editor's own entries.
    void saveLog_data() {
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("context menu") << false;
        QTest::newRow("Ctrl+S") << true;
    }
    void saveLog() {
        QFETCH(bool, shortcut);
        // The frames carry control bytes, DEL, a byte above 127, a comma, quotes and a tab, which
        // a careless text conversion would change. Four lines are the log's first line and these
        // three frames.
        Send("#!12\r#A\x01\x1b\x7f\xe9,\"x\"\r#\t\r");
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 4);
        ModalBoxes boxes;
        AnswerSaveDialogs(boxes, Path("log.txt"));
        QWidget* editor = Form1->mmResponse->View();
        if (shortcut) {
            editor->setFocus();
            QTRY_VERIFY(editor->hasFocus());
            QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        } else {
            const QStringList entries = PickFromContextMenu(editor, "Save Log As…");
            // Whether the entry shows its shortcut depends on the platform, so both spellings are
            // accepted.
            QVERIFY2(entries.contains("Select All\tCtrl+A") || entries.contains("Select All"),
                     qPrintable(entries.join('|')));
            // The keeping's entries, then the plans'.
            QCOMPARE(entries.mid(entries.size() - 10),
                     (QStringList{"-", "Save Log As…", "Record Replies To…", "Stop Recording (off)", "-",
                                  "Run Plan…", "Stop Plan (off)", "Save Plan Report… (off)", "-",
                                  "Open Timed Log"}));
        }
        // Each CR that ended a frame is a line feed in the file, and "mmResponse" is the line the
        // log starts with. The byte \xe9 must stay one byte; as UTF-8 it would become two.
        QTRY_COMPARE(ReadFile(Path("log.txt")),
                     QByteArray("mmResponse\n#!12\n#A\x01\x1b\x7f\xe9,\"x\"\n#\t\n"));
        // The name is new, so only the dialog appears and no overwrite question.
        QCOMPARE(boxes.Seen().size(), 1);
        QCOMPARE(boxes.Seen()[0].objectName, QString("SaveFileDialog"));
        // Nothing is left beside it.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"log.txt"});
    }

    void overwriteIsAskedFirst_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("kept") << false;
        QTest::newRow("replaced") << true;
    }
    void overwriteIsAskedFirst() {
        QFETCH(bool, replace);
        WriteFile(Path("values.csv"), "old\n");
        ModalBoxes boxes;
        AnswerSaveDialogs(boxes, Path("values.csv"), replace);
        PickFromContextMenu(Form1->Chart1->Handle(), "Export Values As…");
        // The dialog is the first box and the question the second; after a refusal the dialog may
        // show a third time, hence "at least two".
        QTRY_VERIFY(boxes.Seen().size() >= 2);
        // The "kept" case compares once, without polling, so this pause gives a wrong late write
        // the time to show.
        QTest::qWait(50);
        QCOMPARE(boxes.Seen()[1].icon, QMessageBox::Warning);
        QVERIFY(boxes.Seen()[1].text.contains("already exists"));
        if (replace)
            QTRY_VERIFY(ReadFile(Path("values.csv")).startsWith("index,value\n0,0\n"));
        else
            QCOMPARE(ReadFile(Path("values.csv")), QByteArray("old\n"));
    }

    // A save that cannot be written shows one box naming the file and the reason; the console goes on.
    void saveErrorShowsOneBox() {
        // A plain file used as a folder makes the open fail with "Not a directory" whatever the
        // user's rights are, which a read-only folder would not do for root.
        WriteFile(Path("plain"), "x");
        const QString path = Path("plain/log.txt");
        ModalBoxes boxes;
        AnswerSaveDialogs(boxes, path);
        PickFromContextMenu(Form1->mmResponse->View(), "Save Log As…");
        QTRY_COMPARE(boxes.Seen().size(), 2);
        // The count is checked again after a pause, to catch a second error box that comes late.
        QTest::qWait(100);
        QCOMPARE(boxes.Seen().size(), 2);
        QCOMPARE(boxes.Seen()[1].icon, QMessageBox::Critical);
        QCOMPARE(boxes.Seen()[1].text, "Cannot write \"" + path + "\": Not a directory.");
        Send("#!5\r");
        QTRY_COMPARE(LogLines().last(), QString("#!5"));
    }

    void chartValues() {
        // A negative value, a small one and the largest signed 32-bit integer, which a double
        // still holds exactly.
        Send("#!-3\r#!7\r#!2147483647\r");
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 2147483647.0);
        PickFromContextMenu(Form1->Chart1->Handle(), "Copy Values");
        const QString copied = QGuiApplication::clipboard()->text();
        // One line for each of the chart's 200 places, oldest first. The zero before -3 is place
        // 196, which no reply has reached yet.
        QCOMPARE(copied.count('\n'), 200);
        QVERIFY(copied.startsWith("0\n0\n"));
        QVERIFY(copied.endsWith("\n0\n-3\n7\n2147483647\n"));

        ModalBoxes boxes;
        // Given without a suffix; the file is expected as values.csv.
        AnswerSaveDialogs(boxes, Path("values"));
        const QStringList entries = PickFromContextMenu(Form1->Chart1->Handle(), "Export Values As…");
        QCOMPARE(entries, (QStringList{"Save Image As…", "Copy Values", "Export Values As…", "-", "Hold",
                                       "Reset Zoom (off)", "Vertical Range…", "Automatic Range (off)", "-",
                                       "Open Trace"}));
        QByteArray expected = "index,value\n";
        // Three replies fill places 197 to 199, so the 197 places from 0 to 196 still hold zero.
        for (int k = 0; k < 197; ++k) expected += QByteArray::number(k) + ",0\n";
        expected += "197,-3\n198,7\n199,2147483647\n";
        // The suffix comes from the dialog's file type.
        QTRY_COMPARE(ReadFile(Path("values.csv")), expected);
    }

    void chartImage_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("PNG") << "chart.png";
        QTest::newRow("SVG") << "chart.svg";
    }
    void chartImage() {
        QFETCH(QString, name);
        // One value on either side of zero, so that the axis gets the labels 100 and -100 that the
        // SVG check looks for.
        Send("#!100\r#!-100\r");
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), -100.0);
        ModalBoxes boxes;
        AnswerSaveDialogs(boxes, Path(name));
        PickFromContextMenu(Form1->Chart1->Handle(), "Save Image As…");
        QTRY_VERIFY(QFile::exists(Path(name)));
        const QByteArray bytes = ReadFile(Path(name));
        QWidget* view = Form1->Chart1->Handle();
        if (name.endsWith(".png")) {
            QImage image;
            QVERIFY(image.loadFromData(bytes, "PNG"));
            const qreal ratio = view->devicePixelRatioF();
            // The image is in device pixels: on a screen with ratio 2 it is twice the widget's
            // width and height. The comparison after it converts both sides to one format, so that
            // only the colours count.
            QCOMPARE(image.size(), (view->size() * ratio));
            // As shown: the same pixels as the widget on screen.
            QCOMPARE(image.convertToFormat(QImage::Format_RGB32),
                     view->grab().toImage().convertToFormat(QImage::Format_RGB32));
        } else {
            // The closing tag shows that the file was written to its end. On failure the first 400
            // bytes are printed.
            QVERIFY2(bytes.contains("<svg") && bytes.contains("viewBox=\"0 0 465 137\"") &&
                         bytes.contains("</svg>"),
                     bytes.left(400));
            // The axis labels are drawn as text.
            QVERIFY2(bytes.contains(">-100</text>") && bytes.contains(">100</text>"),
                     bytes.mid(bytes.indexOf("100"), 600));
        }
    }

    // What --record does: every frame in arrival order, however the reads cut them, row by row.
    void recordingHoldsEveryFrameInOrder() {
        const QString path = Path("run.csv");
        Form1->Keeping().StartRecording(path.toStdString(), false);
        QCOMPARE(QString::fromStdString(Form1->Caption()), QString("Tolvane test — recording"));
        QByteArray stream;
        QList<QByteArray> frames;
        for (int i = 0; i < 3000; ++i) {
            // Frames 7, 107, 207 and so on hold a comma, quotes and control bytes, so the
            // recording has to quote them. The explicit length 8 covers the bytes from # to the
            // closing quote.
            const QByteArray frame = i % 100 == 7
                                         ? QByteArray("#E,\"\x01\x1b\x7f\"", 8) + QByteArray::number(i)
                                         : "#!" + QByteArray::number(i);
            frames.append(frame);
            // Frames 0, 3, 6 and so on end in CR LF, the rest in CR alone. The line feed must
            // neither add a log line nor turn up in the next frame.
            stream += frame + (i % 3 ? "\r" : "\r\n");
        }
        // Split mid-frame, on the CR and at odd places.
        for (qsizetype at = 0; at < stream.size();) {
            // Gives pieces of 1 to 37 bytes, cut short at the stream's end: 1 byte at 0, 2 at 1, 4
            // at 3, 8 at 7. The sizes follow from the position alone, so a failing run can be
            // repeated.
            const qsizetype n = std::min<qsizetype>(1 + (at * 7919) % 37, stream.size() - at);
            Send(stream.mid(at, n));
            at += n;
            // Pausing only at some positions lets the console read some pieces singly and others
            // joined.
            if (at % 5 == 0) QTest::qWait(1);
        }
        // The log's first line and the 3000 frames; the LF bytes add none.
        QTRY_COMPARE_WITH_TIMEOUT(Form1->mmResponse->Lines()->Count(), 3001, 10000);
        // Written out within the second, without stopping.
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(path).endsWith("#!2999,2999\n"), 1500);
        Form1->Keeping().StopRecording();
        QCOMPARE(QString::fromStdString(Form1->Caption()), QString("Tolvane test"));

        QString header;
        const QList<Row> rows = ParseRecording(ReadFile(path), &header);
        QCOMPARE(header, QString("time,elapsed_ms,frame,value"));
        QCOMPARE(rows.size(), frames.size());
        // Local time with milliseconds and a numeric offset such as +02:00; a trailing Z would not
        // match.
        const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)");
        qint64 elapsed = 0;
        for (int i = 0; i < rows.size(); ++i) {
            QVERIFY2(iso.match(rows[i].time).hasMatch(), qPrintable(rows[i].time));
            // Equal times are fine, as several frames can arrive within a millisecond, but time
            // must not run backwards.
            QVERIFY(rows[i].elapsed >= elapsed);
            elapsed = rows[i].elapsed;
            QCOMPARE(rows[i].frame, frames[i]);
            // Only a "#!" frame has a value; the "#E" frames must leave the last column empty.
            QCOMPARE(rows[i].value, frames[i].startsWith("#!") ? QByteArray::number(i) : QByteArray());
        }
        const QDateTime first = QDateTime::fromString(rows.first().time, Qt::ISODateWithMs);
        // Allows a minute, enough for a slow run and still close enough to catch a wrong offset,
        // which would be off by far more.
        QVERIFY(qAbs(first.msecsTo(QDateTime::currentDateTime())) < 60000);
    }

    // Each frame written is a row of its own, in order with the replies, its CR shown as the log shows
    // it; the rows that start with "#" are still the replies alone.
    void recordingKeepsWhatWasSent() {
        const QString path = Path("both.csv");
        Form1->Keeping().StartRecording(path.toStdString(), false);
        Form1->btDIL->Click();
        // Reading the command at the board's end before replying fixes the order of the rows: the
        // command is out before the reply arrives.
        QCOMPARE(m_board->readExactly(9), std::string("#DIL0200\r"));
        Send("#!5\r");
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 2);
        Form1->btDOL_1->Click();
        QCOMPARE(m_board->readExactly(10), std::string("#DOL02021\r"));
        Form1->ScrollBar2->SetPosition(51);
        QCOMPARE(m_board->readExactly(11), std::string("#PWM300510\r"));
        Send("#A\r");
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 3);
        // The repeat's ticks are written too.
        Form1->lbedTime->SetText("50");
        Form1->btAutoRepeat->Click();
        // More than one tick may have come by now, so only the first nine bytes are compared. The
        // repeat sends the btDIL query again, not the DOL or PWM command that went out after it.
        QCOMPARE(CollectFromConsole(*m_board, 9).substr(0, 9), std::string("#DIL0200\r"));
        Form1->btAutoRepeat->Click();
        Form1->Keeping().StopRecording();

        QString header;
        const QList<Row> rows = ParseRecording(ReadFile(path), &header);
        // Four rows sent and two received; further ticks may add more, so only the first six are
        // compared in full.
        QVERIFY(rows.size() >= 6);
        QList<QByteArray> frames;
        for (const Row& row : rows) frames.append(row.frame);
        // U+240D is the visible symbol for a carriage return, three bytes in UTF-8.
        const QByteArray cr = QString(QChar(0x240D)).toUtf8();
        QCOMPARE(frames.mid(0, 6), (QList<QByteArray>{"sent: #DIL0200" + cr, "#!5", "sent: #DOL02021" + cr,
                                                      "sent: #PWM300510" + cr, "#A", "sent: #DIL0200" + cr}));
        QList<QByteArray> replies;
        for (int i = 0; i < rows.size(); ++i) {
            QVERIFY(rows[i].value.isEmpty() || rows[i].frame.startsWith("#!"));
            QVERIFY(i == 0 || rows[i].elapsed >= rows[i - 1].elapsed);
            // Sent rows begin with "sent: ", so a leading # picks out the replies.
            if (rows[i].frame.startsWith('#')) replies.append(rows[i].frame);
        }
        QCOMPARE(replies, (QList<QByteArray>{"#!5", "#A"}));
    }

    // A write that fails records nothing: the row tells what reached the line.
    void failedWriteIsNotRecorded() {
        const QString path = Path("closed.csv");
        Form1->Keeping().StartRecording(path.toStdString(), false);
        // The port closes under a running recording, so the click below tries to write to a closed
        // port.
        Form1->ComPort1->Close();
        ModalBoxes boxes;
        Form1->btDIL->Click();
        // No polling is needed: the box is modal, so it has been shown and answered by the time
        // Click() returns.
        QCOMPARE(boxes.Seen().size(), 1);
        Form1->Keeping().StopRecording();
        QString header;
        // The header row is taken off by the parser, so a recording without frames has no rows.
        QCOMPARE(ParseRecording(ReadFile(path), &header).size(), 0);
    }

    void recordingFromTheMenu() {
        ModalBoxes boxes;
        AnswerSaveDialogs(boxes, Path("menu"));
        PickFromContextMenu(Form1->mmResponse->View(), "Record Replies To…");
        QTRY_COMPARE(QString::fromStdString(Form1->Caption()), QString("Tolvane test — recording"));
        Send("#!1\r#B\r");
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 3);
        const QStringList entries = PickFromContextMenu(Form1->mmResponse->View(), "Stop Recording");
        // The entries are as the menu showed them before the pick took effect: recording is on, so
        // starting is off and stopping is offered.
        QCOMPARE(entries.mid(entries.indexOf("Save Log As…") + 1, 2),
                 (QStringList{"Record Replies To… (off)", "Stop Recording"}));
        QCOMPARE(QString::fromStdString(Form1->Caption()), QString("Tolvane test"));
        // Sent after the stop: the log takes it as its fourth line, while the file must still hold
        // two rows.
        Send("#!2\r");
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 4);
        QString header;
        const QList<Row> rows = ParseRecording(ReadFile(Path("menu.csv")), &header);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].frame, QByteArray("#!1"));
        QCOMPARE(rows[1].frame, QByteArray("#B"));
        QCOMPARE(rows[1].value, QByteArray());
    }

    // Record Replies To… a FIFO nobody reads: refused at once with the reason, nothing recorded.
    void recordingRefusesAFifo() {
        const QString path = Path("pipe.csv");
        // Opening a FIFO for writing normally blocks until someone reads it, which would hang the
        // console here.
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        ModalBoxes boxes;
        AnswerSaveDialogs(boxes, path);
        PickFromContextMenu(Form1->mmResponse->View(), "Record Replies To…");
        // The path exists, so an overwrite question may come before the error; the last box is the
        // one that counts.
        QTRY_VERIFY(!boxes.Seen().isEmpty() && boxes.Seen().last().icon == QMessageBox::Critical);
        QCOMPARE(boxes.Seen().last().text,
                 "Cannot write \"" + path + "\": it is a FIFO, not a regular file.");
        QCOMPARE(QString::fromStdString(Form1->Caption()), QString("Tolvane test"));
        QVERIFY(!Form1->Keeping().Recording().Active());
    }

    void writeErrorStopsTheRecordingWithOneBox_data() {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("error");
        // The file size limit cuts a write short as a full disk does (BatchedFileTest fills a real one).
        QTest::newRow("write cut short") << false << "File too large";
        QTest::newRow("folder removed")
            << true << "the file was removed, or its folder was, and the rows in it are lost";
    }
    // A write cut short, or a recording whose folder went: one box naming the file, the recording ends
    // (with its last whole row), the console goes on logging.
    void writeErrorStopsTheRecordingWithOneBox() {
        QFETCH(bool, removed);
        QFETCH(QString, error);
        QVERIFY(QDir(m_dir->path()).mkdir("runs"));
        const QString path = Path("runs/run.csv");
        rlimit unlimited{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        // The limit holds for the whole process, so it is put back even when a failing check
        // leaves the test early. Only the soft limit is lowered below, which is why it can be
        // raised again.
        const auto restore = qScopeGuard([unlimited] { ::setrlimit(RLIMIT_FSIZE, &unlimited); });
        Form1->Keeping().StartRecording(path.toStdString(), false);
        if (removed) {
            Send("#!1\r");
            // The row must have reached the file before the folder goes, so that there is
            // something to lose.
            QTRY_VERIFY(ReadFile(path).endsWith("#!1,1\n"));
            QVERIFY(QDir(Path("runs")).removeRecursively());
        } else {
            // By default this signal ends the process. When it is ignored, the write fails with
            // "File too large" instead, which is the error under test.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = unlimited;
            // The limit is 100007 bytes, an uneven number, so that the cut is unlikely to fall on
            // the end of a row.
            limit.rlim_cur = 100 * 1000 + 7;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        QCOMPARE(QString::fromStdString(Form1->Caption()), QString("Tolvane test — recording"));
        ModalBoxes boxes;
        QByteArray burst;
        // Each row has a time stamp of 29 characters, so 20000 rows need over 580000 bytes and are
        // sure to pass the limit.
        for (int i = 0; i < 20000; ++i) burst += "#!" + QByteArray::number(i) + "\r";
        QCOMPARE(StreamToConsole(*m_board, burst.toStdString()), size_t(burst.size()));
        QTRY_COMPARE(boxes.Seen().size(), 1);
        QCOMPARE(boxes.Seen()[0].text, QString("Cannot write \"%1\": %2.").arg(path, error));
        QCOMPARE(QString::fromStdString(Form1->Caption()), QString("Tolvane test"));
        // The log's first line and 20000 frames, plus the "#!1" sent beforehand when the folder is
        // removed. Losing the recording must not cost the log a line.
        QTRY_COMPARE_WITH_TIMEOUT(Form1->mmResponse->Lines()->Count(), removed ? 20002 : 20001, 10000);
        if (!removed) {
            // Every row that is there is whole, and they are the first frames in order.
            const QByteArray kept = ReadFile(path);
            // The partial last row is gone, so the size may be below the limit, but hardly more
            // than 10000 bytes below it.
            QVERIFY(kept.size() > 90000 && kept.size() <= 100007);
            QVERIFY(kept.endsWith("\n"));
            QString header;
            const QList<Row> rows = ParseRecording(kept, &header);
            QCOMPARE(header, QString("time,elapsed_ms,frame,value"));
            // The numbers start at 0 and have no gaps, so a lost or doubled row shows at its
            // index.
            for (int i = 0; i < rows.size(); ++i) {
                QCOMPARE(rows[i].frame, "#!" + QByteArray::number(i));
                QCOMPARE(rows[i].value, QByteArray::number(i));
            }
        }
        Send("#!7\r");
        QTRY_COMPARE(LogLines().last(), QString("#!7"));
        // Leaves time for later attempts to write, which must not bring up the box again.
        QTest::qWait(700);
        QCOMPARE(boxes.Seen().size(), 1);
        QCOMPARE(boxes.MostOpenAtOnce(), 1);
        // The menu offers a new recording.
        const QStringList entries = PickFromContextMenu(Form1->mmResponse->View(), "");
        // The reverse of the menu during a recording: starting is offered again and stopping is
        // off.
        QCOMPARE(entries.mid(entries.indexOf("Save Log As…") + 1, 2),
                 (QStringList{"Record Replies To…", "Stop Recording (off)"}));
    }
};

TOLVANE_GUI_TEST_MAIN(KeepingDataTest)
#include "KeepingDataTest.moc"
