#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

// A real ser2net on 127.0.0.1 serving a device (the test's pseudo-terminal) in the forms the test asks
// for, with a configuration of its own, in the foreground; stopped with the fixture.
class Ser2Net {
public:
    static constexpr char kProgram[] = "/usr/sbin/ser2net";

    struct Accepter {
        // "tcp" for socket://, "telnet(rfc2217),tcp" for rfc2217://.
        std::string stack;
        uint16_t port = 0;
        // Extra connection options, as YAML lines under "options:" ("kickolduser: true").
        std::string options;
    };

    Ser2Net() = default;
    // Run under a prefix such as {"ip", "netns", "exec", NAME}.
    explicit Ser2Net(QStringList prefix) : m_prefix(std::move(prefix)) {}

    static bool Installed() { return QFile::exists(kProgram); }

    // A TCP port on the loopback address that nothing listens on just now.
    static uint16_t FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        uint16_t port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0) ::close(fd);
        return port;
    }

    // True once every accepter takes connections.
    bool Start(const std::string& device, std::vector<Accepter> accepters, QString address = "127.0.0.1") {
        m_address = address.toStdString();
        m_accepters = std::move(accepters);
        m_devices.assign(m_accepters.size(), device);
        return Start();
    }
    // A rack behind one server: each device on an accepter of its own, a connection per board.
    bool Start(const std::vector<std::pair<std::string, Accepter>>& served) {
        m_accepters.clear();
        m_devices.clear();
        for (const auto& [device, accepter] : served) {
            m_devices.push_back(device);
            m_accepters.push_back(accepter);
        }
        m_address = "127.0.0.1";
        return Start();
    }
    // Again, with the same configuration, as a restarted server.
    bool Start() {
        Stop();
        std::string config;
        for (size_t n = 0; n < m_accepters.size(); ++n) {
            const Accepter& accepter = m_accepters[n];
            config += "connection: &c" + std::to_string(n) + "\n  accepter: " + accepter.stack + "," +
                      m_address + "," + std::to_string(accepter.port) +
                      "\n  enable: on\n  connector: serialdev," + m_devices[n] + ",9600n81,local\n" +
                      (accepter.options.empty() ? "" : "  options:\n    " + accepter.options + "\n");
        }
        const QString path = m_folder.path() + "/ser2net.yaml";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        file.write(config.c_str());
        file.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        QStringList arguments = m_prefix;
        arguments << kProgram << "-n"
                  << "-d"
                  << "-c" << path << "-P" << m_folder.path() + "/ser2net.pid";
        m_process.start(arguments.takeFirst(), arguments);
        if (!m_process.waitForStarted(5000)) return false;
        QDeadlineTimer end(5000);
        // Another namespace's ports cannot be looked at from here: a moment to come up must do.
        if (!m_prefix.isEmpty()) {
            QTest::qWait(500);
            return m_process.state() == QProcess::Running;
        }
        for (const Accepter& accepter : m_accepters) {
            while (!Listening(m_address, accepter.port)) {
                if (end.hasExpired() || m_process.state() != QProcess::Running) return false;
                QTest::qWait(20);
            }
        }
        return true;
    }
    void Stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    ~Ser2Net() { Stop(); }

private:
    // Without connecting, which would make the server open the device: the port is taken once it listens.
    static bool Listening(const std::string& host, uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        address.sin_port = htons(port);
        const bool taken =
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
        ::close(fd);
        return taken;
    }

    QTemporaryDir m_folder;
    QStringList m_prefix;
    std::string m_address = "127.0.0.1";
    QProcess m_process;
    std::vector<Accepter> m_accepters;
    std::vector<std::string> m_devices;  // the device of each accepter
};
