/*
 * Turns the program's arguments into a CommandLine record. Parse settles the locale, decodes the
 * arguments, has a QCommandLineParser read them under a short-lived core application, and then
 * applies the rules between options. The first rule broken fills one error text, the number checks
 * run only while it is empty, and a text in it ends the process before a record is made. Batch and
 * PreferOffscreen stand apart from parsing: one reads the finished port list, the other sets the
 * environment.
 */
#include "platform/startup/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "platform/startup/Utf8Locale.h"

CommandLine CommandLine::Parse(int argc, char** argv, const std::string& version) {
    // Must come first: fromLocal8Bit below decodes the arguments in the locale's character set.
    PreferUtf8Locale();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // The parser's help and version output reach the application object; a core one is enough.
    int coreArgc = 1;
    char* coreArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("tolvane-console"), nullptr};
    // Keeps references to coreArgc and coreArgv, so both must outlive it. It goes when Parse
    // returns, which leaves room for another: Qt allows one application object at a time.
    QCoreApplication core(coreArgc, coreArgv);
    QCoreApplication::setApplicationVersion(QString::fromStdString(version));

    QCommandLineParser parser;
    parser.setApplicationDescription("Operator console for the Tolvane acquisition board.");
    // The standard help option would also list --help-all, for Qt's own options, which this program
    // does not take.
    const QCommandLineOption help({"h", "help"}, "Displays help on commandline options.");
    parser.addOption(help);
    parser.addVersionOption();
    const QCommandLineOption record("record", "Record every reply frame to <file> (CSV) from start-up.",
                                    "file");
    const QCommandLineOption append("append",
                                    "With --record: add to an existing file instead of refusing it.");
    parser.addOption(record);
    parser.addOption(append);
    const QCommandLineOption run("run",
                                 "Run the exercise plan <plan> without a window, print a line per case and "
                                 "end: status 0 when every case passed, 1 when one failed, 2 when the plan "
                                 "could not run.",
                                 "plan");
    const QCommandLineOption port("port",
                                  "With --run: the port the board is on, as the Setup list names it. Given "
                                  "again, or with * and ? matched against that list: a board each, run side "
                                  "by side.",
                                  "name");
    const QCommandLineOption baud("baud", "With --run: the line's speed (default 9600; 8N1).", "rate");
    const QCommandLineOption report("report", "With --run: write the plan's report to <file> (JUnit XML).",
                                    "file");
    parser.addOption(run);
    parser.addOption(port);
    parser.addOption(baud);
    parser.addOption(report);
    const QCommandLineOption jobs("jobs", "With several boards: run at most <n> at a time (default: all).",
                                  "n");
    parser.addOption(jobs);
    const QCommandLineOption address("address",
                                     "With --run and one --port: reach that board at the network address "
                                     "<address> (rfc2217://host:port, socket://host:port) instead of what "
                                     "the port folder or the network advertises for it.",
                                     "address");
    parser.addOption(address);
    // Has no value name, since the parser would then demand a value. The recording arrives as a
    // positional argument instead, which is why the checks below tie those to --trace.
    const QCommandLineOption trace("trace",
                                   "Open the trace window at start; with a recording <file> (CSV) after it, "
                                   "open that recording in a trace for review.");
    parser.addOption(trace);

    QString error;
    // parse() only reports what is wrong, where process() would print it and exit by itself with
    // status 1. Unknown options are caught here, ahead of --help; the rules between options come
    // after it, so `--append --help` shows the help. showHelp and showVersion do not return.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
    } else if (parser.isSet(help)) {
        parser.showHelp(0);
    } else if (parser.isSet("version")) {
        parser.showVersion();
    } else if (parser.isSet(trace) && parser.positionalArguments().size() > 1) {
        error = "--trace takes one recording.";
    } else if (parser.isSet(trace) && parser.isSet(run)) {
        error = "--trace needs the window: not with --run.";
    } else if (!parser.isSet(trace) && !parser.positionalArguments().isEmpty()) {
        error = "Unexpected argument '" + parser.positionalArguments().constFirst() + "'.";
    } else if (parser.isSet(append) && !parser.isSet(record)) {
        error = "--append needs --record.";
    } else if (parser.isSet(record) && parser.value(record).isEmpty()) {
        error = "--record needs a file name.";
    } else if (!parser.isSet(run) && (parser.isSet(port) || parser.isSet(baud) || parser.isSet(report))) {
        error = "--port, --baud and --report need --run.";
    } else if (!parser.isSet(run) && parser.isSet(jobs)) {
        error = "--jobs needs --run.";
    } else if (parser.isSet(run) && parser.value(run).isEmpty()) {
        error = "--run needs a plan file.";
    } else if (parser.isSet(run) &&
               (parser.values(port).isEmpty() || parser.values(port).contains(QString()))) {
        // An empty name among several is refused too: a null QString equals an empty one, so
        // `--port A --port ""` ends here.
        error = "--run needs --port.";
    } else if (parser.isSet(address) && (!parser.isSet(run) || parser.values(port).size() != 1)) {
        error = "--address needs --run and one --port.";
    } else if (parser.isSet(report) && parser.value(report).isEmpty()) {
        error = "--report needs a file name.";
    }
    int rate = 9600;
    if (error.isEmpty() && parser.isSet(baud)) {
        bool ok = false;
        rate = parser.value(baud).toInt(&ok);
        // toInt clears ok for text such as 9600x and for numbers too large for an int, so neither
        // passes as a rate.
        if (!ok || rate < 50 || rate > 4'000'000) error = "--baud needs a rate from 50 to 4000000.";
    }
    // Stays 0 when the option is absent. As 0 stands for all boards, a typed `--jobs 0` is refused
    // rather than taken as that.
    int most = 0;
    if (error.isEmpty() && parser.isSet(jobs)) {
        bool ok = false;
        most = parser.value(jobs).toInt(&ok);
        if (!ok || most < 1 || most > 1000) error = "--jobs needs a number from 1 to 1000.";
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(error),
                     qPrintable(arguments.value(0, "tolvane-console")));
        std::exit(2);
    }
    CommandLine options;
    // An option not given has an empty value, so an empty string in the record means absent. File
    // names are encoded for the file system; port names and the address are passed on as UTF-8.
    options.record = QFile::encodeName(parser.value(record)).toStdString();
    options.append = parser.isSet(append);
    options.run = QFile::encodeName(parser.value(run)).toStdString();
    for (const QString& name : parser.values(port)) options.ports.push_back(name.toStdString());
    options.port = options.ports.empty() ? std::string() : options.ports.front();
    options.address = parser.value(address).toStdString();
    options.jobs = most;
    options.baud = rate;
    options.report = QFile::encodeName(parser.value(report)).toStdString();
    options.trace = parser.isSet(trace);
    if (options.trace && !parser.positionalArguments().isEmpty())
        options.traceFile = QFile::encodeName(parser.positionalArguments().constFirst()).toStdString();
    return options;
}

bool CommandLine::Batch() const {
    // A pattern counts even if it matches one board: `tty*` alone is a batch, `ttyS0` alone is
    // not, and the same name given twice is. The size test keeps front() away from an empty list.
    return ports.size() > 1 || (ports.size() == 1 && ports.front().find_first_of("*?") != std::string::npos);
}

void CommandLine::PreferOffscreen() {
    // A variable set to nothing counts as unset here. Qt reads it when the GUI application object
    // is constructed, so this has to run before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}
