// The wait of a driver's write against a stack that reacts inside the write call itself, as Qt's
// does for a characteristic the service lacks or a link that is already going: the wait must
// return at once with that reaction, not sit out its limit and report a time-out.
#include "bluetoothdevice.h"
#include "gattwrite.h"
#include "lecentral.h"
#include "leremoteservice.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <functional>

namespace {
// Stands in for a link with no radio behind it. The state comes from linkState, the other queries
// return constants and the commands do nothing, so whatever the wait learns from the link comes
// through drop() or fail().
class fakelink : public lecentral
{
public:
    QLowEnergyController::ControllerState linkState = QLowEnergyController::DiscoveredState;

    QLowEnergyController::ControllerState state() const override { return linkState; }
    QLowEnergyController::Error error() const override { return QLowEnergyController::NoError; }
    QString errorString() const override { return QString(); }
    QBluetoothAddress remoteAddress() const override { return QBluetoothAddress(); }
    QString remoteName() const override { return QString(); }
    void connectToDevice() override {}
    void disconnectFromDevice() override {}
    void discoverServices() override {}
    QList<QBluetoothUuid> services() const override { return {}; }
    leremoteservice *createServiceObject(const QBluetoothUuid &, QObject *) override { return nullptr; }

    // The state changes before the signals go out, so a slot that asks state() while handling them
    // already reads UnconnectedState.
    void drop()
    {
        linkState = QLowEnergyController::UnconnectedState;
        emit stateChanged(linkState);
        emit disconnected();
    }
    // The error() getter declared above hides the inherited signal of the same name, so the base
    // class has to be named here. linkState stays at DiscoveredState: the signal is the sole sign
    // of trouble.
    void fail() { emit lecentral::error(QLowEnergyController::RemoteHostClosedError); }
};

// A service whose write runs the row's reaction before it returns.
class fakeservice : public leremoteservice
{
public:
    std::function<void()> onWrite;
    int writes = 0;

    QLowEnergyService::ServiceState state() const override { return QLowEnergyService::ServiceDiscovered; }
    QLowEnergyService::ServiceError error() const override { return QLowEnergyService::NoError; }
    QBluetoothUuid serviceUuid() const override { return QBluetoothUuid(quint16(0xfff0)); }
    QString serviceName() const override { return QString(); }
    void discoverDetails() override {}
    QList<gattcharacteristic> characteristics() const override { return {}; }
    gattcharacteristic characteristic(const QBluetoothUuid &) const override { return gattcharacteristic(); }
    void readCharacteristic(const QBluetoothUuid &) override {}
    // The reaction runs on the caller's stack, so its signals are out before gattwrite::run gets
    // control back from the write. An empty onWrite is allowed and leaves the write unanswered.
    void writeCharacteristic(const QBluetoothUuid &, const QByteArray &, QLowEnergyService::WriteMode) override
    {
        ++writes;
        if (onWrite)
            onWrite();
    }
    void writeDescriptor(const QBluetoothUuid &, const QBluetoothUuid &, const QByteArray &) override {}

    void fail() { emit leremoteservice::error(QLowEnergyService::OperationError); }
};
} // namespace

class tst_gattwrite : public QObject
{
    Q_OBJECT

private slots:
    // Outcomes travel as int, which the data table can store and QCOMPARE can print without
    // registering the enum.
    void reactionInsideTheWrite_data()
    {
        QTest::addColumn<QString>("reaction");
        QTest::addColumn<bool>("awaitReply");
        QTest::addColumn<int>("expected");
        QTest::newRow("characteristic the service lacks") << "serviceError" << false << int(gattwrite::outcome::failed);
        QTest::newRow("link lost") << "disconnected" << false << int(gattwrite::outcome::linkLost);
        QTest::newRow("link error") << "linkError" << false << int(gattwrite::outcome::linkLost);
        QTest::newRow("service invalidated") << "invalidated" << true << int(gattwrite::outcome::linkLost);
        QTest::newRow("immediate reply") << "reply" << true << int(gattwrite::outcome::done);
        QTest::newRow("immediate confirmation") << "confirmation" << false << int(gattwrite::outcome::done);
        // Two signals arrive within one write. The service error alone would mean failed, as in
        // the first row, but the loss of the link that follows has to win.
        QTest::newRow("error, then the link goes") << "errorThenDrop" << false << int(gattwrite::outcome::linkLost);
        // The other awaited signal is no answer: the wait runs to its limit.
        QTest::newRow("confirmation while a reply is awaited")
            << "confirmation" << true << int(gattwrite::outcome::timedOut);
        QTest::newRow("nothing") << "none" << false << int(gattwrite::outcome::timedOut);
    }

    void reactionInsideTheWrite()
    {
        QFETCH(QString, reaction);
        QFETCH(bool, awaitReply);
        QFETCH(int, expected);
        fakelink link;
        fakeservice service;
        // On the heap because the test ends by deleting it through deleteLater(); the QPointer
        // turns null once that has happened.
        auto *owner = new bluetoothdevice;
        QPointer<bluetoothdevice> guard(owner);
        // "errorThenDrop" matches the first two conditions, and their order here is the order in
        // which the signals reach the wait.
        service.onWrite = [&] {
            if (reaction == "serviceError" || reaction == "errorThenDrop")
                service.fail();
            if (reaction == "disconnected" || reaction == "errorThenDrop")
                link.drop();
            if (reaction == "linkError")
                link.fail();
            if (reaction == "invalidated")
                emit service.stateChanged(QLowEnergyService::InvalidService);
            if (reaction == "reply")
                emit service.characteristicChanged(gattcharacteristic(), QByteArray::fromHex("f0"));
            if (reaction == "confirmation")
                emit service.characteristicWritten(gattcharacteristic(), QByteArray::fromHex("f0"));
        };

        const bool timesOut = expected == int(gattwrite::outcome::timedOut);
        // The limit separates the two kinds of row. A wait that should react gets 3000 ms and must
        // be back in under 1500, so sitting out the limit cannot pass. A wait that should expire
        // gets 200 ms to keep the test short.
        const int limitMs = timesOut ? 200 : 3000;
        QElapsedTimer clock;
        clock.start();
        const gattwrite::outcome result =
            gattwrite::run(owner, &link, &service, QBluetoothUuid(quint16(0xfff2)), QByteArray::fromHex("f0a0"),
                           awaitReply ? gattwrite::await::reply : gattwrite::await::confirmation, limitMs);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(service.writes, 1);
        QCOMPARE(int(result), expected);
        // For the 200 ms limit this asks for at least 180 ms, which leaves room for a timer that
        // fires slightly early.
        if (timesOut)
            QVERIFY(elapsed >= limitMs * 9 / 10);
        else
            QVERIFY2(elapsed < limitMs / 2, qPrintable(QString("returned after %1 ms").arg(elapsed)));

        // No wait is left open on the owner: its deletion is not held.
        QVERIFY(!owner->isDeletionPending());
        // Deferred deletion needs a running event loop, which QTRY_VERIFY provides while it polls
        // the guard.
        owner->deleteLater();
        QTRY_VERIFY(guard.isNull());
    }
};

QTEST_GUILESS_MAIN(tst_gattwrite)
#include "tst_gattwrite.moc"
