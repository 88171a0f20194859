/*
 * Drives a QProcess by its signals and turns its output into lines. Take collects bytes per stream
 * until a line is complete, and Ended is the single exit for a normal end, a crash and a failed
 * start. m_running is set by Start and cleared by Ended, so the end is reported once per run.
 */
#include "platform/eventloop/ChildProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

ChildProcess::ChildProcess() : m_process(std::make_unique<QProcess>()), m_kill(std::make_unique<QTimer>()) {
    m_kill->setSingleShot(true);
    QObject::connect(m_kill.get(), &QTimer::timeout, m_process.get(), [this] { m_process->kill(); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { Take(false); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(),
                     [this] { Take(true); });
    QObject::connect(
        m_process.get(), &QProcess::finished, m_process.get(),
        [this](int code, QProcess::ExitStatus status) { Ended(status == QProcess::NormalExit ? code : -1); });
    QObject::connect(m_process.get(), &QProcess::errorOccurred, m_process.get(),
                     [this](QProcess::ProcessError error) {
                         // A crash also raises finished, which reports it; a failed start does
                         // not, so it is taken here.
                         if (error == QProcess::FailedToStart) Ended(-1);
                     });
}

ChildProcess::~ChildProcess() {
    // Reports nothing more; QProcess kills a child still running.
    QObject::disconnect(m_process.get(), nullptr, nullptr, nullptr);
}

void ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) list << QFile::decodeName(argument.c_str());
    m_out.clear();
    m_err.clear();
    // Set before the start, as Ended would ignore a failure reported while start is still running.
    m_running = true;
    m_process->start(QFile::decodeName(program.c_str()), list);
}

void ChildProcess::Stop(int grace) {
    if (!m_running) return;
    m_process->terminate();
    m_kill->start(grace);
}

std::string ChildProcess::OwnProgram() {
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

void ChildProcess::Take(bool errors) {
    std::string& pending = errors ? m_err : m_out;
    const auto& hand = errors ? OnErrorLine : OnOutputLine;
    m_process->setReadChannel(errors ? QProcess::StandardError : QProcess::StandardOutput);
    const QByteArray bytes = m_process->readAll();
    for (const char c : bytes) {
        if (c != '\n') pending += c;
        // A line of 5000 bytes is handed on as 4096 and then 904, which bounds the memory a child
        // without line ends can take.
        if (c == '\n' || pending.size() >= kLineLimit) {
            if (hand) hand(pending);
            pending.clear();
        }
    }
}

void ChildProcess::Ended(int status) {
    if (!m_running) return;
    m_running = false;
    // Otherwise a grace period still running could kill the next child started on this object.
    m_kill->stop();
    // Output may still be buffered when the end is reported; it is drained so that every line
    // comes before OnEnded.
    Take(false);
    Take(true);
    // A last line that had no line end is still pending here.
    if (!m_out.empty() && OnOutputLine) OnOutputLine(m_out);
    if (!m_err.empty() && OnErrorLine) OnErrorLine(m_err);
    m_out.clear();
    m_err.clear();
    // Last, with the buffers empty and Running() already false for the handler.
    if (OnEnded) OnEnded(status);
}
