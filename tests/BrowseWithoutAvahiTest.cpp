#include <QtTest>

#include "link/AdvertisedPorts.h"
#include "platform/network/ServiceBrowser.h"

// Run with LD_LIBRARY_PATH naming a folder whose libavahi-client.so.3 is no library, as on a system where
// Avahi's client is missing or broken: it is loaded only when the browse starts, and then the browse
// settles at once with nothing listed, as without a system bus.
class BrowseWithoutAvahiTest : public QObject {
    Q_OBJECT
private slots:
    void theBrowseSettlesWithNothingListed() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("LD_LIBRARY_PATH"), "run through ctest, which sets the folder");
        AdvertisedPorts ports;
        ServiceBrowser browser(ports);
        bool settled = false;
        browser.OnSettled = [&] { settled = true; };
        browser.Start();
        // Well before the browse's own bound (5 s), which would settle it anyway.
        QTRY_VERIFY_WITH_TIMEOUT(settled, 2000);
        QVERIFY(ports.Names().empty());
    }
};

QTEST_GUILESS_MAIN(BrowseWithoutAvahiTest)
#include "BrowseWithoutAvahiTest.moc"
