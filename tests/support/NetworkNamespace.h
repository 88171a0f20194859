#pragma once

#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

// A network namespace of the test's own, joined to this one by a veth pair: 10.213.N.1 here,
// 10.213.N.2 there. Taking the near end down drops packets without a word, as a dead network does.
// Needs root and the ip tool; removed with the fixture.
class NetworkNamespace {
public:
    NetworkNamespace() {
        const int n = static_cast<int>(::getpid() % 250) + 1;
        m_name = QString("tolvane-test-%1").arg(::getpid());
        m_near = QString("tvn%1a").arg(::getpid() % 100000);
        m_far = QString("tvn%1b").arg(::getpid() % 100000);
        m_subnet = QString("10.213.%1.").arg(n);
    }
    ~NetworkNamespace() {
        if (!m_made) return;
        Ip({"link", "del", m_near});
        Ip({"netns", "del", m_name});
    }

    bool Make() {
        if (!Ip({"netns", "add", m_name})) return false;
        m_made = true;
        return Ip({"link", "add", m_near, "type", "veth", "peer", "name", m_far}) &&
               Ip({"link", "set", m_far, "netns", m_name}) &&
               Ip({"addr", "add", m_subnet + "1/24", "dev", m_near}) && Ip({"link", "set", m_near, "up"}) &&
               Ip({"-n", m_name, "addr", "add", m_subnet + "2/24", "dev", m_far}) &&
               Ip({"-n", m_name, "link", "set", m_far, "up"}) &&
               Ip({"-n", m_name, "link", "set", "lo", "up"});
    }
    QStringList Prefix() const { return {"ip", "netns", "exec", m_name}; }
    QString FarAddress() const { return m_subnet + "2"; }
    bool SetLink(bool up) { return Ip({"link", "set", m_near, up ? "up" : "down"}); }

private:
    static bool Ip(const QStringList& arguments) {
        QProcess ip;
        ip.start("ip", arguments);
        return ip.waitForFinished(5000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    }

    QString m_name, m_near, m_far, m_subnet;
    bool m_made = false;
};
