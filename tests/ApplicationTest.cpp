/*
 * Tests the application object and its helpers: the texts made for titles and errors, the way an
 * error leaves a handler, the creation of forms, the clock read once per turn, painting without
 * pool threads and the choice of the X11 plugin. Functions ending in _data supply the rows for the
 * test of the same name. One TApplication, made in main, serves the whole run, so a test that
 * assigns a handler takes it away again, and one that counts suppressed errors starts from the
 * count it finds. ModalBoxes records the boxes that open during a test.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QVersionNumber>
#include <QtTest>

#include "platform/controls/MessageBoxes.h"
#include "platform/controls/TApplication.h"
#include "platform/controls/TForm.h"
#include "platform/controls/TTimer.h"
#include "platform/eventloop/TurnClock.h"
#include "platform/startup/X11PluginPreload.h"
#include "support/ModalBoxes.h"

namespace {
class SelfReachingForm;
// Global, so that the form's constructor can look at the very reference CreateForm is given.
SelfReachingForm* g_form = nullptr;
bool g_sawItselfDuringConstruction = false;

class SelfReachingForm : public TForm {
public:
    explicit SelfReachingForm(TComponent* owner) : TForm(owner) {
        // True only if CreateForm stores the new form's address before this constructor body runs;
        // filling the reference after construction would leave it false.
        g_sawItselfDuringConstruction = g_form == this;
    }
};

// Qt's pool threads by the name Qt gives them.
int PooledThreads() {
    // Each thread has a folder under /proc/self/task whose comm file holds its name. Linux keeps
    // 15 characters of a name, exactly the length of "Thread (pooled)", and the file ends with a
    // newline, hence startsWith and not equality. A thread that ends between listing and opening
    // is not counted.
    int count = 0;
    QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + "/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("Thread (pooled)")) ++count;
    }
    return count;
}

// The throw comes once the TForm base is complete, so the base is destroyed again before the error
// reaches CreateForm.
class FailingForm : public TForm {
public:
    explicit FailingForm(TComponent* owner) : TForm(owner) { throw Exception("Cannot build"); }
};
}  // namespace

class ApplicationTest : public QObject {
    Q_OBJECT
private slots:
    void titleFromProgramName_data() {
        // The folder goes first, then everything from the first full stop, then the letters after
        // the first are lowered: /opt/Tolvane/TolvaneTEST.exe becomes TolvaneTEST.exe, TolvaneTEST
        // and Tolvanetest. The first letter is kept as it is, not raised, as the plain row shows.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/tolvane-console"
                               << "tolvane-console";
        QTest::newRow("capital kept, rest lowered") << "/opt/Tolvane/TolvaneTEST.exe"
                                                    << "Tolvanetest";
        QTest::newRow("first full stop on is cut") << "./Project1.old.bin"
                                                   << "Project1";
        QTest::newRow("no folder") << "Console"
                                   << "Console";
        QTest::newRow("leading full stop") << "/tmp/.hidden"
                                           << "";
    }
    void titleFromProgramName() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(QString::fromStdString(TApplication::TitleFromProgramPath(path.toStdString())), title);
    }

    void exceptionText_data() {
        // The rows fit one rule: a full stop is added when the last character sorts after it in
        // ASCII. The full stop is 46; the digit 5 is 53 and letters are higher, so they get one,
        // while the closing parenthesis, 41, and the apostrophe, 39, do not. An empty message
        // stays empty.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Not enough timers available"
                                << "Not enough timers available.";
        QTest::newRow("digit") << "Error 5"
                               << "Error 5.";
        QTest::newRow("closing parenthesis") << "WriteFile function failed (win error code: 9)"
                                             << "WriteFile function failed (win error code: 9)";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("quote") << "'abc' is not a valid integer value"
                               << "'abc' is not a valid integer value.";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("apostrophe sorts before the full stop") << "it'"
                                                               << "it'";
    }
    void exceptionText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(TApplication::ExceptionDisplayText(message.toStdString())), shown);
    }

    void errorLeavingAHandlerIsShownInAnErrorBox() {
        ModalBoxes boxes;
        Application->Dispatch([] { throw EConvertError("'abc' is not a valid integer value"); });
        // Read right after Dispatch, so the box must have opened within the call and not been
        // queued for later.
        QCOMPARE(boxes.Seen().size(), 1);
        QCOMPARE(boxes.Seen()[0].objectName, QString("ErrorBox"));
        QCOMPARE(boxes.Seen()[0].title, QString::fromStdString(Application->Title()));
        QCOMPARE(boxes.Seen()[0].text, QString("'abc' is not a valid integer value."));
        QCOMPARE(boxes.Seen()[0].icon, QMessageBox::Critical);
    }

    // Messages quote what the operator typed, which may look like markup.
    void boxesShowTheirTextAsTyped_data() {
        QTest::addColumn<bool>("error");
        QTest::newRow("error box") << true;
        QTest::newRow("information box") << false;
    }
    void boxesShowTheirTextAsTyped() {
        QFETCH(bool, error);
        ModalBoxes boxes;
        const std::string typed = "'<b>Bold</b><br>line two' is not a valid integer value";
        if (error)
            Application->Dispatch([&] { throw EConvertError(typed); });
        else
            ShowMessage(typed);
        QCOMPARE(boxes.Seen().size(), 1);
        // The typed text ends in a letter, so the error box adds its full stop; ShowMessage shows
        // the text unchanged.
        QCOMPARE(boxes.Seen()[0].text.toStdString(), error ? typed + "." : typed);
        // With Qt's default format, text that looks like markup would be rendered and the tags
        // would vanish from the message.
        QCOMPARE(boxes.Seen()[0].format, Qt::PlainText);
    }

    void abortShowsNothing() {
        ModalBoxes boxes;
        bool after = false;
        Application->Dispatch([] { throw EAbort("quiet"); });
        // Waits through the event loop, so that a box opened late would be counted too.
        QTimer::singleShot(50, [&] { after = true; });
        QTRY_VERIFY(after);
        QCOMPARE(boxes.Seen().size(), 0);
    }

    // Where nobody could close a box, an assigned handler takes the errors instead; EAbort stays quiet.
    void onExceptionTakesTheErrorsInsteadOfABox() {
        ModalBoxes boxes;
        QStringList taken;
        Application->OnException = [&taken](const Exception& error) {
            taken.append(QString::fromStdString(error.Message()));
        };
        Application->Dispatch([] { throw EComPort(0, "WriteFile function failed", 5); });
        Application->Dispatch([] { throw EAbort("quiet"); });
        Application->Dispatch([] { throw std::bad_alloc(); });
        Application->ShowException(EInOutError("Cannot write \"x\": No space left on device", 28));
        // Taken away before the checks: a failing QCOMPARE returns from the test at once, and the
        // handler would be left referring to the dead list.
        Application->OnException = nullptr;
        // Four errors were raised and three arrive, the EAbort being dropped. The handler gets the
        // plain message, without the full stop a box would add, and bad_alloc, which is no
        // Exception, arrives as one with a text of its own.
        QCOMPARE(taken, (QStringList{"WriteFile function failed (win error code: 5)", "Out of memory",
                                     "Cannot write \"x\": No space left on device"}));
        QCOMPARE(boxes.Seen().size(), 0);
    }

    void errorsWhileABoxIsOpenOpenNoSecondBox() {
        ModalBoxes boxes;
        TTimer timer(nullptr);
        timer.SetInterval(10);
        int raised = 0;
        timer.OnTimer = [&](TObject*) {
            ++raised;
            throw Exception("WriteFile function failed (win error code: 9)");
        };
        // The count runs on for the life of the application, so only its growth is compared.
        const int suppressedBefore = Application->SuppressedErrors();
        // The failing ticks go on inside the open box's own event loop.
        boxes.answerWhen = [&] {
            // The first error opens the box and the next five are suppressed, which makes the six
            // raised errors awaited below. The condition stays true afterwards, so the second box
            // at the end is answered without any timer.
            if (Application->SuppressedErrors() < suppressedBefore + 5) return false;
            // Stopped before the box closes, or the next tick would open another box and spoil the
            // count of one.
            timer.SetEnabled(false);
            return true;
        };
        QTRY_VERIFY(raised >= 6 && !Application->ErrorBoxOpen());
        QCOMPARE(boxes.MostOpenAtOnce(), 1);
        QCOMPARE(boxes.Seen().size(), 1);
        // Every tick but the one that opened the box must have been counted as suppressed.
        QCOMPARE(Application->SuppressedErrors(), suppressedBefore + raised - 1);
        // With the box closed, the next error opens one again.
        Application->Dispatch([] { throw Exception("again"); });
        QCOMPARE(boxes.Seen().size(), 2);
    }

    void formIsReachableWhileItIsBuilt() {
        // Cleared first, so that the flag can only come from the constructor run by this
        // CreateForm.
        g_sawItselfDuringConstruction = false;
        Application->CreateForm(g_form);
        QVERIFY(g_form);
        QVERIFY(g_sawItselfDuringConstruction);
    }

    // Frames that one turn of the event loop brings share one reading of the clock; the next turn,
    // woken by a timer as a slow line's reads are, reads it anew.
    void turnClockReadsOncePerTurn() {
        // Ends the present turn, so that the first reading is not one left from earlier.
        QCoreApplication::processEvents();
        const int64_t first = TurnClock::UnixMs();
        // Sleeping lets real time pass without running the event loop, so the turn stays the same
        // and so must the reading.
        QTest::qSleep(5);
        QCOMPARE(TurnClock::UnixMs(), first);
        int64_t next = first;
        QTimer::singleShot(5, [&next] { next = TurnClock::UnixMs(); });
        QTRY_VERIFY(next != first);
        // The timer was started after the 5 ms sleep, so about 10 ms have passed since the first
        // reading; asking for 5 leaves room for a timer that fires slightly early.
        QVERIFY(next >= first + 5);
        // The steady reading is taken with the wall one.
        QCoreApplication::processEvents();
        const auto steady = TurnClock::Steady();
        QTest::qSleep(5);
        QCOMPARE(TurnClock::Steady(), steady);
    }

    // A fill large enough for Qt to share out among threads of its own (a translucent antialiased
    // shape of a few hundred rows, as a tall scroll bar's) stays on the painting thread.
    void largeFillsStayOnThePaintingThread() {
        // Qt 6.4 (Debian 12) has no such setting; Qt 6.8 (Debian 13) has.
        if (QLibraryInfo::version() < QVersionNumber(6, 8)) QSKIP("this Qt shares such fills out regardless");
        QImage image(40, 400, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(10, 20, 30, 128));
        painter.drawRoundedRect(QRectF(0.5, 0.5, 39, 399), 2, 2);
        painter.end();
        // Qt's pool threads stay idle for a while after their work by default, so one started by
        // the fill would still be there to count. The count covers the whole process, so a pool
        // thread started by an earlier test would fail this too.
        QCOMPARE(PooledThreads(), 0);
    }

    void x11PluginIsLoadedAheadOnlyWhenSurelyChosen_data() {
        // A plugin path or a -platform argument rules the early load out, whatever the rest says.
        // Otherwise a platform that is set decides by its first name, the part before a colon or
        // semicolon. With none set, it takes an X display, no Wayland display and a session type
        // other than wayland.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("pluginPath");
        QTest::addColumn<bool>("argument");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("X11 desktop") << ""
                                     << ":0"
                                     << ""
                                     << "x11" << false << false << true;
        QTest::newRow("no session type") << ""
                                         << ":0"
                                         << ""
                                         << "" << false << false << true;
        QTest::newRow("no display") << ""
                                    << ""
                                    << ""
                                    << "" << false << false << false;
        QTest::newRow("Wayland display") << ""
                                         << ":0"
                                         << "wayland-0"
                                         << "" << false << false << false;
        QTest::newRow("Wayland session") << ""
                                         << ":0"
                                         << ""
                                         << "wayland" << false << false << false;
        // An explicit xcb outweighs the Wayland settings and needs no display.
        QTest::newRow("xcb asked") << "xcb"
                                   << ""
                                   << "wayland-0"
                                   << "wayland" << false << false << true;
        QTest::newRow("xcb with options") << "xcb:nograb"
                                          << ":0"
                                          << ""
                                          << "" << false << false << true;
        QTest::newRow("xcb first of a list") << "xcb;wayland"
                                             << ":0"
                                             << ""
                                             << "" << false << false << true;
        // Only the first name counts, as a later one is a fallback that may never be used.
        QTest::newRow("xcb second of a list") << "wayland;xcb"
                                              << ":0"
                                              << ""
                                              << "" << false << false << false;
        QTest::newRow("offscreen") << "offscreen"
                                   << ":0"
                                   << ""
                                   << "" << false << false << false;
        QTest::newRow("a plugin path") << "xcb"
                                       << ":0"
                                       << ""
                                       << "" << true << false << false;
        QTest::newRow("-platform given") << ""
                                         << ":0"
                                         << ""
                                         << "" << false << true << false;
    }

    void x11PluginIsLoadedAheadOnlyWhenSurelyChosen() {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, session);
        QFETCH(bool, pluginPath);
        QFETCH(bool, argument);
        QFETCH(bool, chosen);
        const std::string values[] = {platform.toStdString(), display.toStdString(), wayland.toStdString(),
                                      session.toStdString()};
        // Filled by position: two strings swapped, or the two flags, would still compile and test
        // the wrong thing. The array keeps the strings alive until the test ends.
        PlatformEnvironment environment{values[0], values[1], values[2], values[3], pluginPath, argument};
        QCOMPARE(WillChooseX11Plugin(environment), chosen);
    }

    void failedConstructionResetsTheReference() {
        // A pointer that is not null and is never followed: it only makes sure that the null
        // checked at the end was put there by CreateForm.
        FailingForm* form = reinterpret_cast<FailingForm*>(this);
        try {
            Application->CreateForm(form);
            // Reached only if CreateForm swallows the error; QFAIL then records the failure and
            // returns.
            QFAIL("no error");
        } catch (const Exception& error) {
            QCOMPARE(QString::fromStdString(error.Message()), QString("Cannot build"));
        }
        QCOMPARE(form, nullptr);
    }
};

int main(int argc, char** argv) {
    // As the console starts: the variable the application object sets is not there before it.
    unsetenv("QT_NO_GUI_THREADPOOL");
    // Built before the tests run, since they reach it through Application and need its event loop
    // for their timers.
    TApplication application(argc, argv);
    ApplicationTest test;
    // The exit code is the number of failed tests, so 0 means that none failed.
    return QTest::qExec(&test, argc, argv);
}
#include "ApplicationTest.moc"
