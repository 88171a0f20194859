#include <QtTest>

#include "platform/network/BrowseNews.h"

using namespace BrowseNews;

namespace {
AdvertisedPorts::Key Key(const std::string& name) {
    return {2, 0, name};
}
Found Heard(const std::string& name, const std::string& address) {
    return Found{Key(name), AdvertisedPort{name + " (network)", address}};
}
}  // namespace

// The news between the browse thread and the advertised ports: bounded, and a flood past the bound never
// leaves a withdrawn name listed, as the browse begins again (what the thread does when Dropped()).
class BrowseNewsTest : public QObject {
    Q_OBJECT
private slots:
    void floodThenWithdrawal() {
        AdvertisedPorts ports;
        Pending pending;
        QVERIFY(pending.Post(Heard("rack-b1", "socket://10.0.0.1:3001")));
        QVERIFY(pending.Post(Heard("rack-b2", "socket://10.0.0.2:3001")));
        QVERIFY(!Apply(ports, pending.Take()));
        QCOMPARE(ports.Names().size(), size_t(2));
        // A flood fills the queue before the GUI thread takes it; rack-b1's withdrawal comes after it.
        for (size_t i = 0; i < Pending::kMostPending; ++i)
            pending.Post(Heard("flood-" + std::to_string(i), "socket://10.0.0.9:1"));
        QVERIFY(!pending.Dropped());
        QVERIFY(!pending.Post(Lost{Key("rack-b1")}));
        QVERIFY(pending.Dropped());
        // The news that ends a list always goes; the browse that begins again tells what stands now.
        QVERIFY(pending.Post(Cleared{}));
        QVERIFY(pending.Post(AllResolved{}));
        QVERIFY(Apply(ports, pending.Take()));
        pending.Resume();
        QVERIFY(pending.Post(Heard("rack-b2", "socket://10.0.0.2:3001")));
        Apply(ports, pending.Take());
        QCOMPARE(ports.Names(), std::vector<std::string>{"rack-b2 (network)"});
        QVERIFY(!pending.Dropped());
    }
};

QTEST_APPLESS_MAIN(BrowseNewsTest)
#include "BrowseNewsTest.moc"
