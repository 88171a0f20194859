#pragma once

#include <unistd.h>

#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <string>

#include "tests/support/Ser2Net.h"

namespace EndToEnd {

// The simulated board's pseudo-terminal served by a real ser2net on 127.0.0.1, and a port-folder link
// NET that leads the console there, as an operator would name a board in a rack.
class NetworkServer {
public:
    static constexpr char kPortName[] = "NET";

    // scheme: "socket" or "rfc2217". The board must have made its BENCH link already.
    bool Start(const std::string& scheme, const QString& portDir) {
        if (!Ser2Net::Installed()) {
            std::fprintf(stderr, "EndToEndBench: %s is not installed (apt-get install ser2net)\n",
                         Ser2Net::kProgram);
            return false;
        }
        const QString device = QFileInfo(portDir + "/BENCH").symLinkTarget();
        m_port = Ser2Net::FreePort();
        const std::string stack = scheme == "rfc2217" ? "telnet(rfc2217),tcp" : "tcp";
        if (device.isEmpty() || m_port == 0 || !m_server.Start(device.toStdString(), {{stack, m_port, ""}})) {
            std::fprintf(stderr, "EndToEndBench: ser2net did not come up on 127.0.0.1 for %s\n",
                         qPrintable(device));
            return false;
        }
        // Not QFile::link: the target is an address, which must stay as written.
        const std::string link = (portDir + "/" + kPortName).toStdString();
        const std::string target = scheme + "://127.0.0.1:" + std::to_string(m_port);
        ::unlink(link.c_str());
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "EndToEndBench: cannot link %s to %s\n", link.c_str(), target.c_str());
            return false;
        }
        std::printf("server: ser2net on 127.0.0.1:%u serving %s as %s\n", m_port, qPrintable(device),
                    target.c_str());
        return true;
    }
    uint16_t Port() const { return m_port; }

private:
    Ser2Net m_server;
    uint16_t m_port = 0;
};

}  // namespace EndToEnd
