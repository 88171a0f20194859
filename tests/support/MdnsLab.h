#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

// The mDNS lab a test runs in (tests/support/mdns-lab.sh): its address, and its avahi-daemon stopped and
// started again.
namespace MdnsLab {
inline bool Inside() {
    return !qEnvironmentVariableIsEmpty("TOLVANE_MDNS_LAB_ADDRESS");
}
inline QString Address() {
    return qEnvironmentVariable("TOLVANE_MDNS_LAB_ADDRESS");
}
inline bool AvahiRunning() {
    return QFile::exists(qEnvironmentVariable("TOLVANE_MDNS_LAB_AVAHI_PID"));
}
inline bool Lab(const QString& what) {
    QProcess lab;
    lab.setProcessChannelMode(QProcess::ForwardedChannels);
    lab.start(qEnvironmentVariable("TOLVANE_MDNS_LAB_SCRIPT"), {what});
    return lab.waitForFinished(20000) && lab.exitStatus() == QProcess::NormalExit && lab.exitCode() == 0;
}
inline bool StopAvahi() {
    return Lab("--stop-avahi");
}
inline bool StartAvahi() {
    return Lab("--start-avahi");
}
}  // namespace MdnsLab
