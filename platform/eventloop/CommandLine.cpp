/*
 * Turns the arguments into options or ends the process. A temporary core application serves the
 * parser, the checks run from parse errors through help and version to misuse, and the first that
 * matches decides.
 */
#include "platform/eventloop/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "platform/eventloop/Utf8Locale.h"

CommandLine CommandLine::Parse(int argc, char** argv, const std::string& version) {
    // Comes before the arguments are decoded from the local encoding.
    PreferUtf8Locale();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // The parser's help and version output reach the application object; a core one is enough.
    int coreArgc = 1;
    char* coreArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("tolvane-console"), nullptr};
    // Gets the program name alone, and is gone on return, as Qt allows one application object at a
    // time and the real one comes later.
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

    QString error;
    // parse() only reports an error, where process() would end the program with its own status.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
    } else if (parser.isSet(help)) {
        // Does not return, and neither does showVersion. Help is tested ahead of stray arguments,
        // so "--help extra" still prints the help.
        parser.showHelp(0);
    } else if (parser.isSet("version")) {
        parser.showVersion();
    } else if (!parser.positionalArguments().isEmpty()) {
        error = "Unexpected argument '" + parser.positionalArguments().constFirst() + "'.";
    } else if (parser.isSet(append) && !parser.isSet(record)) {
        error = "--append needs --record.";
    } else if (parser.isSet(record) && parser.value(record).isEmpty()) {
        // "--record=" sets the option with an empty value, which the caller could not tell from no
        // recording at all.
        error = "--record needs a file name.";
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(error),
                     qPrintable(arguments.value(0, "tolvane-console")));
        std::exit(2);
    }
    CommandLine options;
    // Back to the file system's encoding, ready for opening; empty when the option was not given.
    options.record = QFile::encodeName(parser.value(record)).toStdString();
    options.append = parser.isSet(append);
    return options;
}
