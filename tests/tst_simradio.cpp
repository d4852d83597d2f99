// The simulated air: what a central and a peripheral see of each other, and its faults.
#include "airscope.h"
#include "bluetoothdevice.h"
#include "devicescanner.h"
#include "gattwrite.h"
#include "lecentral.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "leremoteservice.h"
#include "rfcommserver.h"
#include "rfcommsocket.h"
#include "samplepair.h"
#include "sdpsearch.h"
#include "simradio.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// Checks the objects that the simulated air hands out, from both ends of each link: scanner and
// advertiser, central and peripheral, RFCOMM client and server. Every test gets new air from init
// and gives it up in cleanup, so faults and timeouts set in one do not reach the next. The low
// energy tests mostly go the same way: a sample peripheral starts, scanFor finds it by name, a
// samplecentral connects and subscribes, and then data or a fault is sent through. The tests of
// gattwrite::run set the fault or its timer first, because the call blocks in a nested event loop.
class tst_simradio : public QObject
{
    Q_OBJECT

    airscope air;

    // Returns an invalid info if no device of that name shows up within two seconds, so the wait's
    // own result can be ignored. Each pass goes through all reports again, and the latest match
    // wins.
    QBluetoothDeviceInfo scanFor(const QString &name)
    {
        devicescanner *scanner = air->createScanner(this);
        QSignalSpy found(scanner, &devicescanner::deviceDiscovered);
        scanner->start();
        QBluetoothDeviceInfo result;
        (void)QTest::qWaitFor([&] {
            for (const QList<QVariant> &args : found)
                if (args.at(0).value<QBluetoothDeviceInfo>().name() == name)
                    result = args.at(0).value<QBluetoothDeviceInfo>();
            return result.isValid();
        }, 2000);
        scanner->stop();
        delete scanner;
        return result;
    }

private slots:
    void init() { air.renew(); }
    void cleanup() { air.reset(); }

    // Once the air is gone, or nothing was ever installed, the objects come from Qt Bluetooth.
    void withoutTheAirQtBluetoothIsCurrent()
    {
        QCOMPARE(radio::current(), air.get());
        // cleanup resets the air once more after this test, so a second reset has to be harmless.
        air.reset();
        radio *qt = radio::current();
        QVERIFY(qt);
        QCOMPARE(qt->name(), QStringLiteral("qt"));
        // Installing null leads back to the same Qt radio object, not to a new one, which is why
        // the pointers can be compared.
        radio::install(nullptr);
        QCOMPARE(radio::current(), qt);
    }

    void scanConnectWriteNotify()
    {
        sampleperipheral machine(QStringLiteral("Sample-1"));
        // Set before the scan, since the strength is read from the info which that scan returns.
        air->setRssi(machine.controller->localAddress(), -42);
        const QBluetoothDeviceInfo info = scanFor(QStringLiteral("Sample-1"));
        QVERIFY(info.isValid());
        QCOMPARE(info.rssi(), qint16(-42));
        QVERIFY(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
        QVERIFY(info.serviceUuids().contains(sampleperipheral::serviceUuid()));

        samplecentral app(info);
        QVERIFY(app.connectAndSubscribe());
        QCOMPARE(machine.controller->state(), QLowEnergyController::ConnectedState);
        QCOMPARE(app.link->state(), QLowEnergyController::DiscoveredState);
        QVERIFY(app.service->characteristic(sampleperipheral::writeUuid()).isValid());
        // Asking for a characteristic the service lacks gives an invalid object instead of an
        // error.
        QVERIFY(!app.service->characteristic(QBluetoothUuid(quint16(0x2a00))).isValid());

        QSignalSpy written(app.service, &leremoteservice::characteristicWritten);
        app.service->writeCharacteristic(sampleperipheral::writeUuid(), QByteArray::fromHex("f0ac9c"));
        QVERIFY(written.wait(1000));
        QCOMPARE(machine.received, QList<QByteArray>{QByteArray::fromHex("f0ac9c")});
        // The sample sends back what it was written, so one write checks both directions.
        QTRY_COMPARE_WITH_TIMEOUT(app.notifications, QList<QByteArray>{QByteArray::fromHex("f0ac9c")}, 1000);

        // Not subscribed: a write into the local characteristic notifies nobody.
        app.service->writeDescriptor(sampleperipheral::notifyUuid(),
                                     QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration),
                                     QByteArray::fromHex("0000"));
        // Gives the unsubscription time to reach the peripheral before it changes the value.
        QTest::qWait(20);
        machine.service->writeCharacteristic(sampleperipheral::notifyUuid(), "x");
        QTest::qWait(50);
        // The one notification is the echo from before; "x" must not have been added.
        QCOMPARE(app.notifications.size(), 1);
    }

    // The characteristic written to does exist, as the central gets its notifications from it; it
    // just does not take writes. The failure is reported by signal. Since wait() sees only signals
    // emitted after it starts, the error has to come from the event loop and not from within the
    // write call.
    void writeToMissingCharacteristicFails()
    {
        sampleperipheral machine(QStringLiteral("Sample-2"));
        samplecentral app(scanFor(QStringLiteral("Sample-2")));
        QVERIFY(app.connectAndSubscribe());
        // The overload is spelled out because error is both a getter and a signal.
        QSignalSpy failed(app.service, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error));
        app.service->writeCharacteristic(sampleperipheral::notifyUuid(), "no");
        QVERIFY(failed.wait(1000));
        QCOMPARE(failed.first().at(0).value<QLowEnergyService::ServiceError>(),
                 QLowEnergyService::CharacteristicWriteError);
    }

    void disconnectInvalidatesAndReadvertises()
    {
        sampleperipheral machine(QStringLiteral("Sample-3"));
        const QBluetoothDeviceInfo info = scanFor(QStringLiteral("Sample-3"));
        // Kept to look at the old service after the link has ended: the object is still there
        // then, but in the invalid state.
        QPointer<lelocalservice> first = machine.service;
        {
            samplecentral app(info);
            QVERIFY(app.connectAndSubscribe());
            QVERIFY(air->advertisers().isEmpty()); // a connected peripheral stops advertising
            QSignalSpy gone(machine.controller, &leperipheral::disconnected);
            QSignalSpy centralGone(app.link, &lecentral::disconnected);
            app.link->disconnectFromDevice();
            QVERIFY(gone.wait(1000));
            // This signal may already have come during the wait above, and a second wait() would
            // miss it, so the count is checked instead.
            QTRY_COMPARE(centralGone.size(), 1);
            QCOMPARE(app.link->state(), QLowEnergyController::UnconnectedState);
        }
        QCOMPARE(first->state(), QLowEnergyService::InvalidService);
        // The sample added its service again and advertises; a new central finds one live service.
        QCOMPARE(air->advertisers().size(), 1);
        // The info from the first scan still works, as the peripheral keeps its address across the
        // disconnection.
        samplecentral again(info);
        QVERIFY(again.connectAndSubscribe());
        // The exact list shows that the service added again has replaced the old one and does not
        // stand beside it.
        QCOMPARE(again.link->services(), QList<QBluetoothUuid>{sampleperipheral::serviceUuid()});
        QSignalSpy written(again.service, &leremoteservice::characteristicWritten);
        again.service->writeCharacteristic(sampleperipheral::writeUuid(), "again");
        QVERIFY(written.wait(1000));
        QCOMPARE(machine.received.last(), QByteArray("again"));
    }

    void releasingTheCentralEndsTheLink()
    {
        sampleperipheral machine(QStringLiteral("Sample-4"));
        // On the heap, so that the test decides when the central goes. No disconnect is called:
        // the deletion alone has to end the link.
        auto *app = new samplecentral(scanFor(QStringLiteral("Sample-4")));
        QVERIFY(app->connectAndSubscribe());
        QSignalSpy gone(machine.controller, &leperipheral::disconnected);
        delete app;
        QVERIFY(gone.wait(1000));
    }

    void connectingToNobodyTimesOut()
    {
        // Well below the one second waited for the error, so a slow machine does not fail the
        // test.
        air->setConnectTimeout(100);
        QBluetoothDeviceInfo ghost(QBluetoothAddress(QStringLiteral("02:00:00:00:99:99")), QStringLiteral("Ghost"), 0);
        lecentral *link = air->createCentral(ghost, this);
        QSignalSpy failed(link, QOverload<QLowEnergyController::Error>::of(&lecentral::error));
        link->connectToDevice();
        // connectToDevice returns at once with the attempt still open; the failure follows from
        // the event loop.
        QCOMPARE(link->state(), QLowEnergyController::ConnectingState);
        QVERIFY(failed.wait(1000));
        QCOMPARE(link->error(), QLowEnergyController::ConnectionError);
        QCOMPARE(link->state(), QLowEnergyController::UnconnectedState);
        delete link;
    }

    void repeatedNotifications()
    {
        sampleperipheral machine(QStringLiteral("Sample-5"));
        samplecentral app(scanFor(QStringLiteral("Sample-5")));
        QVERIFY(app.connectAndSubscribe());
        // The number counts extra copies: with 2, one "dup" arrives 1 + 2 = 3 times.
        air->setRepeatNotifications(machine.controller->localAddress(), 2);
        machine.service->writeCharacteristic(sampleperipheral::notifyUuid(), "dup");
        QTRY_COMPARE_WITH_TIMEOUT(app.notifications.size(), 3, 1000);
        // Leaves time for a fourth copy, which would be one too many.
        QTest::qWait(30);
        QCOMPARE(app.notifications.size(), 3);
    }

    // The nested wait of a driver's write ends on each of its conditions, and never later.
    void nestedWaitOutcomes_data()
    {
        QTest::addColumn<QString>("fault");
        // The outcome travels as an int, so the enum needs no registration with Qt's type system
        // to be a test column.
        QTest::addColumn<int>("expected");
        QTest::newRow("confirmed") << "none" << int(gattwrite::outcome::done);
        QTest::newRow("reply") << "reply" << int(gattwrite::outcome::done);
        QTest::newRow("never confirmed") << "noconfirm" << int(gattwrite::outcome::timedOut);
        QTest::newRow("link drops while waiting") << "drop" << int(gattwrite::outcome::linkLost);
        QTest::newRow("link drops on the write") << "dropOnWrite" << int(gattwrite::outcome::linkLost);
        QTest::newRow("deleted while waiting") << "delete" << int(gattwrite::outcome::linkLost);
    }

    // Each row starts one blocking write and lets its fault strike during it. The rows differ in
    // what ends the wait: a confirmation, a reply, the time limit, or the loss of the link or of
    // the owner.
    void nestedWaitOutcomes()
    {
        QFETCH(QString, fault);
        QFETCH(int, expected);
        sampleperipheral machine(QStringLiteral("Sample-6"));
        // The echo is on only where a reply is awaited.
        machine.echo = fault == "reply";
        samplecentral app(scanFor(QStringLiteral("Sample-6")));
        QVERIFY(app.connectAndSubscribe());
        const QBluetoothAddress address = machine.controller->localAddress();

        auto *owner = new bluetoothdevice;
        QPointer<bluetoothdevice> guard(owner);
        // Without confirmation the wait is still open when the 50 ms timers fire. The
        // "dropOnWrite" row does not need this, as the write itself ends its link.
        if (fault == "noconfirm" || fault == "drop" || fault == "delete")
            air->setConfirmWrites(address, false);
        // Fires inside the event loop of run(), while this function is blocked further down. The
        // address captured by reference is therefore still alive.
        if (fault == "drop")
            QTimer::singleShot(50, this, [&] { air->dropLink(address); });
        if (fault == "dropOnWrite")
            air->dropLinkOnNextWrite(address);
        // Asks for the deletion of the owner while its own write is on the stack, the case in
        // which an immediate deletion would leave run() with a dangling object.
        if (fault == "delete")
            QTimer::singleShot(50, owner, [owner] { owner->deleteLater(); });

        QElapsedTimer clock;
        clock.start();
        const auto what = fault == "reply" ? gattwrite::await::reply : gattwrite::await::confirmation;
        const gattwrite::outcome result =
            gattwrite::run(owner, app.link, app.service, sampleperipheral::writeUuid(), "frame", what, 1500);
        QCOMPARE(int(result), expected);
        // Only the row without confirmation may use up the 1500 ms. A lost link reported at the
        // limit would mean that the loss went unnoticed.
        if (result == gattwrite::outcome::linkLost)
            QVERIFY2(clock.elapsed() < 1500, "a lost link ends the wait at once");
        // The owner is never deleted inside its own wait; a held deletion happens right after.
        if (fault == "delete") {
            // Still set directly after run(), so the deletion was held back; it then needs the
            // event loop, which the next line runs.
            QVERIFY(guard);
            QTRY_VERIFY(guard.isNull());
        } else {
            // In the other rows nobody else deletes the owner. In the "delete" row this would free
            // it twice.
            delete owner;
        }
        // After the link is gone, a further write does not wait at all.
        if (fault == "drop" || fault == "dropOnWrite") {
            QTRY_COMPARE(app.link->state(), QLowEnergyController::UnconnectedState);
            auto *again = new bluetoothdevice;
            clock.restart();
            // The link is known to be down, so the call has to return linkLost without entering a
            // wait; the limit of 100 ms below checks that.
            QCOMPARE(int(gattwrite::run(again, app.link, app.service, sampleperipheral::writeUuid(), "x",
                                        gattwrite::await::confirmation)),
                     int(gattwrite::outcome::linkLost));
            QVERIFY(clock.elapsed() < 100);
            delete again;
        }
    }

    // A wait nested inside another wait: the dropped link ends both.
    void dropEndsNestedWaits()
    {
        sampleperipheral machine(QStringLiteral("Sample-7"));
        machine.echo = false;
        samplecentral app(scanFor(QStringLiteral("Sample-7")));
        QVERIFY(app.connectAndSubscribe());
        const QBluetoothAddress address = machine.controller->localAddress();
        air->setConfirmWrites(address, false);
        auto *owner = new bluetoothdevice;
        // Starts as done, so the check at the end fails if the inner write never ran.
        gattwrite::outcome inner = gattwrite::outcome::done;
        // The outer write starts at 0 ms, the inner one at 20 ms from within the outer's event
        // loop, and the link drops at 50 ms. The inner call lies on top of the stack and must
        // return before the outer one can, so both end early only if each notices the drop.
        QTimer::singleShot(20, this, [&] {
            QTimer::singleShot(30, this, [&] { air->dropLink(address); });
            inner = gattwrite::run(owner, app.link, app.service, sampleperipheral::writeUuid(), "inner",
                                   gattwrite::await::confirmation, 5000);
        });
        QElapsedTimer clock;
        clock.start();
        const gattwrite::outcome outer = gattwrite::run(owner, app.link, app.service, sampleperipheral::writeUuid(),
                                                        "outer", gattwrite::await::confirmation, 5000);
        QCOMPARE(int(outer), int(gattwrite::outcome::linkLost));
        QCOMPARE(int(inner), int(gattwrite::outcome::linkLost));
        // Each wait could last 5000 ms; ending within one second shows that the drop ended them
        // and not the limit.
        QVERIFY(clock.elapsed() < 1000);
        delete owner;
    }

    void rfcommLinesBothWays()
    {
        const QBluetoothAddress machineAddress(QStringLiteral("02:00:00:00:77:01"));
        // The name belongs to the address, not to the server object, and is set before the scan
        // that looks for it.
        air->setDeviceName(machineAddress, QStringLiteral("TRX ROUTE KEY 0001"));
        rfcommserver *server = air->createRfcommServer(this, machineAddress);
        QVERIFY(server->listen(QBluetoothUuid(QBluetoothUuid::SerialPort), QStringLiteral("SerialPort")));

        // The scanner reports the classic device by its name.
        const QBluetoothDeviceInfo info = scanFor(QStringLiteral("TRX ROUTE KEY 0001"));
        QVERIFY(info.coreConfigurations() & QBluetoothDeviceInfo::BaseRateCoreConfiguration);

        sdpsearch *search = air->createSdpSearch(this);
        QSignalSpy services(search, &sdpsearch::serviceDiscovered);
        QSignalSpy done(search, &sdpsearch::finished);
        // The search is not limited to one device, so the single result also shows that nothing
        // else on this air offers a service.
        search->start(QBluetoothServiceDiscoveryAgent::FullDiscovery);
        QVERIFY(done.wait(1000));
        QCOMPARE(services.size(), 1);
        const QBluetoothServiceInfo record = services.first().at(0).value<QBluetoothServiceInfo>();
        QCOMPARE(record.serviceName(), QStringLiteral("SerialPort"));
        QCOMPARE(record.device().address(), machineAddress);

        rfcommsocket *client = air->createRfcommSocket(this);
        QSignalSpy clientUp(client, &rfcommsocket::connected);
        QSignalSpy accepted(server, &rfcommserver::newConnection);
        client->connectToService(record);
        QVERIFY(clientUp.wait(1000));
        // The server's signal may have come while the client's was awaited, hence a count and not
        // a second wait().
        QTRY_COMPARE(accepted.size(), 1);
        rfcommsocket *machineSide = server->nextPendingConnection();
        QVERIFY(machineSide);
        QCOMPARE(client->peerName(), QStringLiteral("TRX ROUTE KEY 0001"));

        QSignalSpy machineRead(machineSide, &rfcommsocket::readyRead);
        client->write(QByteArray::fromHex("5517010153"));
        QVERIFY(machineRead.wait(1000));
        QCOMPARE(machineSide->readAll(), QByteArray::fromHex("5517010153"));

        QSignalSpy clientRead(client, &rfcommsocket::readyRead);
        // The second line is split over two writes, "sec" and "ond\n". The client must join the
        // pieces and still stop at each line end, whatever the borders of the writes.
        machineSide->write(QByteArray("first line\nsec"));
        machineSide->write(QByteArray("ond\n"));
        // Both pieces must be in before reading, or "second\n" could still be incomplete.
        QTRY_VERIFY(clientRead.size() >= 2);
        QVERIFY(client->canReadLine());
        QCOMPARE(client->readLine(), QByteArray("first line\n"));
        QCOMPARE(client->readLine(), QByteArray("second\n"));
        QVERIFY(!client->canReadLine());

        QSignalSpy clientDown(client, &rfcommsocket::disconnected);
        QSignalSpy machineDown(machineSide, &rfcommsocket::disconnected);
        // Dropping by the server's address takes down both ends, and each reports it by its own
        // signal.
        air->dropLink(machineAddress);
        QVERIFY(clientDown.wait(1000));
        QTRY_COMPARE(machineDown.size(), 1);
        // A write after the drop is refused with -1 and not silently swallowed.
        QCOMPARE(client->write("late"), qint64(-1));
    }

    // A classic device switched on while a scan runs is found by that scan.
    void listeningDuringAScan()
    {
        const QBluetoothAddress machineAddress(QStringLiteral("02:00:00:00:77:02"));
        air->setDeviceName(machineAddress, QStringLiteral("TRX ROUTE KEY 0002"));
        rfcommserver *server = air->createRfcommServer(this, machineAddress);
        devicescanner *scanner = air->createScanner(this);
        QSignalSpy found(scanner, &devicescanner::deviceDiscovered);
        scanner->start();
        QTest::qWait(50);
        // A server that is named but not yet listening stays invisible to the scan.
        QCOMPARE(found.size(), 0);
        QVERIFY(server->listen(QBluetoothUuid(QBluetoothUuid::SerialPort), QStringLiteral("SerialPort")));
        QTRY_COMPARE(found.size(), 1);
        QCOMPARE(found.first().at(0).value<QBluetoothDeviceInfo>().name(), QStringLiteral("TRX ROUTE KEY 0002"));
        // Listening again while it listens is not a new device.
        QVERIFY(server->listen(QBluetoothUuid(QBluetoothUuid::SerialPort), QStringLiteral("SerialPort")));
        // After the close, listening starts anew, but this scan has already reported the address,
        // so the count stays at one.
        server->close();
        QVERIFY(server->listen(QBluetoothUuid(QBluetoothUuid::SerialPort), QStringLiteral("SerialPort")));
        QTest::qWait(50);
        QCOMPARE(found.size(), 1);
        scanner->stop();
    }
};

QTEST_MAIN(tst_simradio)
#include "tst_simradio.moc"
