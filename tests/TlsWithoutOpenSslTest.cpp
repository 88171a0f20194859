#include <QtTest>

#include "platform/network/NetworkError.h"
#include "platform/network/TlsContext.h"

// Run with LD_LIBRARY_PATH naming a folder whose libssl.so.3 is no library, as on a system where
// OpenSSL is missing or broken: TLS is loaded only when asked for, so that is where it must fail, in words.
class TlsWithoutOpenSslTest : public QObject {
    Q_OBJECT
private slots:
    void aTlsContextFailsWithTheReasonEachTime() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("LD_LIBRARY_PATH"), "run through ctest, which sets the folder");
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                MakeTlsContext(TlsFiles{});
                QFAIL("a TLS context was made without OpenSSL");
            } catch (const ENetwork& error) {
                QVERIFY2(error.Message().find("TLS needs OpenSSL (libssl.so.3): ") == 0, error.what());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TlsWithoutOpenSslTest)
#include "TlsWithoutOpenSslTest.moc"
