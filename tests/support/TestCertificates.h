#pragma once

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A CA, a server certificate for 127.0.0.1 signed by it, and a client certificate with its key, made by
// openssl in a folder of their own: ca.pem, server.pem and server.key, client.pem and client.key.
class TestCertificates {
public:
    // False when openssl is missing or fails.
    bool Make() {
        if (!m_dir.isValid()) return false;
        QFile extensions(Path("ext.cnf"));
        if (!extensions.open(QIODevice::WriteOnly)) return false;
        extensions.write("subjectAltName=IP:127.0.0.1\n");
        extensions.close();
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        return Run(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", Path("ca.key"), "-out", Path("ca.pem"), "-days", "2", "-subj",
                               "/CN=Tolvane test CA"}) &&
               Signed("server", "/CN=127.0.0.1", true) && Signed("client", "/CN=Tolvane console", false) &&
               QFile::setPermissions(Path("client.key"), QFile::ReadOwner | QFile::WriteOwner);
    }
    // client.key protected by the pass phrase, as encrypted.key.
    bool Encrypt(const QString& passPhrase) {
        return Run({"pkey", "-in", Path("client.key"), "-out", Path("encrypted.key"), "-aes256", "-passout",
                    "pass:" + passPhrase}) &&
               QFile::setPermissions(Path("encrypted.key"), QFile::ReadOwner | QFile::WriteOwner);
    }
    QString Path(const QString& name) const { return m_dir.path() + "/" + name; }
    QString Folder() const { return m_dir.path(); }
    // ser2net's TLS stack with the server's certificate, in front of "tcp" or "telnet(rfc2217),tcp".
    std::string ServerStack(const std::string& inner = "tcp") const {
        return "ssl(key=" + Path("server.key").toStdString() + ",cert=" + Path("server.pem").toStdString() +
               ")," + inner;
    }

private:
    bool Signed(const QString& name, const QString& subject, bool withAddress) {
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        QStringList sign{"x509",
                         "-req",
                         "-in",
                         Path(name + ".csr"),
                         "-CA",
                         Path("ca.pem"),
                         "-CAkey",
                         Path("ca.key"),
                         "-CAcreateserial",
                         "-out",
                         Path(name + ".pem"),
                         "-days",
                         "2"};
        if (withAddress) sign << "-extfile" << Path("ext.cnf");
        return Run(QStringList{"req"} + ec +
                   QStringList{"-keyout", Path(name + ".key"), "-out", Path(name + ".csr"), "-subj",
                               subject}) &&
               Run(sign);
    }
    static bool Run(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start("openssl", arguments);
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
               tool.exitCode() == 0;
    }

    QTemporaryDir m_dir;
};
