// The machine side's notifications through bluetoothd's socket: a subscription asks a stand-in
// bluetoothd on a private bus for AcquireNotify, values written into the socket reach the link,
// and a refusal falls back to Qt's subscription. Its writes with response go on the program's own
// bus connection, or on Qt's without one. Qt's central is stood in for by a recording one; the
// real pair runs in scripts/test-bluez.
#include "bluezbus.h"
#include "bluezcentral.h"
#include "bluezdbus.h"
#include "radio.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QBluetoothAddress machine(QStringLiteral("11:22:33:44:55:66"));
const QBluetoothUuid serviceId(QStringLiteral("{49535343-fe7d-4ae5-8fa9-9fafd205e455}"));
const QBluetoothUuid notified(QStringLiteral("{49535343-1e4d-4bd9-ba61-23c647249616}"));
const QBluetoothUuid indicated(quint16(0x2ad9));
const QBluetoothUuid cccd(QBluetoothUuid::ClientCharacteristicConfiguration);
const QString devicePath = QStringLiteral("/org/bluez/hci1/dev_11_22_33_44_55_66");
const QString charPath = devicePath + QStringLiteral("/service000c/char000f");
// Appears in the object list only while listWritable is set. Its UUID there is that of indicated,
// the one characteristic the tests write to.
const QString writePath = devicePath + QStringLiteral("/service000c/char0012");

// Qt prints a UUID in braces and bluetoothd's UUID property has none, so they are removed. A
// 16-bit UUID such as indicated still comes out in its full 128-bit form.
QString text(const QBluetoothUuid &uuid)
{
    return uuid.toString().remove(QLatin1Char('{')).remove(QLatin1Char('}'));
}

// Qt's side, as far as the link uses it.
class recordingservice : public leremoteservice
{
public:
    // Constant, so it says nothing about progress. The link learns of discovery and loss through
    // discovered() and lost(), which only emit the signal.
    QLowEnergyService::ServiceState state() const override { return QLowEnergyService::ServiceDiscovered; }
    QLowEnergyService::ServiceError error() const override { return QLowEnergyService::NoError; }
    QBluetoothUuid serviceUuid() const override { return serviceId; }
    QString serviceName() const override { return QString(); }
    void discoverDetails() override {}
    QList<gattcharacteristic> characteristics() const override
    {
        return {characteristic(notified), characteristic(indicated)};
    }
    // An unknown UUID gives a default-constructed characteristic. The properties matter here:
    // notified offers Notify and indicated offers Indicate, which is what separates a subscription
    // made through the socket from one left to Qt.
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const override
    {
        if (uuid == notified)
            return gattcharacteristic(uuid, QLowEnergyCharacteristic::Notify, QByteArray(), {cccd});
        if (uuid == indicated)
            return gattcharacteristic(uuid, QLowEnergyCharacteristic::Indicate | QLowEnergyCharacteristic::Write,
                                      QByteArray(), {cccd});
        return gattcharacteristic();
    }
    void readCharacteristic(const QBluetoothUuid &) override {}
    // Each entry is the UUID, a space and the value in hex. The write mode is not kept, so a test
    // that cares about it has to tell from the place where the write turned up.
    void writeCharacteristic(const QBluetoothUuid &uuid, const QByteArray &value, QLowEnergyService::WriteMode) override
    {
        writes << uuid.toString() + QLatin1Char(' ') + QString::fromLatin1(value.toHex());
    }
    // Entries are recorded under the characteristic's UUID, not the descriptor's. The CCCD is the
    // only descriptor the tests write.
    void writeDescriptor(const QBluetoothUuid &c, const QBluetoothUuid &, const QByteArray &value) override
    {
        descriptorWrites << c.toString() + QLatin1Char(' ') + QString::fromLatin1(value.toHex());
    }
    // Starts a discovery as seen by the link. The link does not pass the state on at once: it
    // first asks bluetoothd for the paths of the characteristics.
    void discovered() { emit stateChanged(QLowEnergyService::ServiceDiscovered); }
    void lost() { emit stateChanged(QLowEnergyService::InvalidService); }
    QStringList writes;
    QStringList descriptorWrites;
};

class recordingcentral : public lecentral
{
public:
    QLowEnergyController::ControllerState state() const override { return QLowEnergyController::DiscoveredState; }
    QLowEnergyController::Error error() const override { return QLowEnergyController::NoError; }
    QString errorString() const override { return QString(); }
    QBluetoothAddress remoteAddress() const override { return machine; }
    QString remoteName() const override { return QStringLiteral("Domyos-Bike-0001"); }
    void connectToDevice() override {}
    void disconnectFromDevice() override {}
    void discoverServices() override {}
    QList<QBluetoothUuid> services() const override { return {serviceId}; }
    // Keeps the service it made in last, so a test can reach Qt's side of the link and drive it or
    // read what it recorded. The caller's parent owns the object, and last is a plain pointer that
    // must not be used after that parent is gone.
    leremoteservice *createServiceObject(const QBluetoothUuid &, QObject *parent) override
    {
        last = new recordingservice;
        last->setParent(parent);
        return last;
    }
    recordingservice *last = nullptr;
};

// bluetoothd's objects for one connected machine, and its answer to AcquireNotify: a socket pair
// whose other end the test keeps, or a refusal.
class fakebluez : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    // Answers the calls the link makes and notes every one in calls, refused and held ones
    // included. True means that the call was answered or will be answered later; false leaves an
    // unknown method to Qt's own error reply.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        calls << message.path() + QLatin1Char(' ') + message.member();
        if (message.member() == QLatin1String("GetManagedObjects")) {
            bluezdbus::objectmap objects;
            // Another adapter knows the machine too, but is not connected to it.
            objects[QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_11_22_33_44_55_66"))][bluezdbus::device] =
                QVariantMap{{QStringLiteral("Address"), machine.toString()}, {QStringLiteral("Connected"), false}};
            // The unconnected copy has the same service and characteristic UUIDs as the real one.
            // Only the Connected property of the device tells them apart, so a lookup that ignores
            // it could subscribe on the wrong adapter.
            objects[QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_11_22_33_44_55_66/service000c/char000f"))]
                   [bluezdbus::gattCharacteristic] = QVariantMap{
                       {QStringLiteral("UUID"), text(notified)},
                       {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(
                                                       QStringLiteral("/org/bluez/hci0/dev_11_22_33_44_55_66/service000c")))}};
            objects[QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_11_22_33_44_55_66/service000c"))]
                   [bluezdbus::gattService] = QVariantMap{{QStringLiteral("UUID"), text(serviceId)}};
            objects[QDBusObjectPath(devicePath)][bluezdbus::device] =
                QVariantMap{{QStringLiteral("Address"), machine.toString()}, {QStringLiteral("Connected"), true}};
            objects[QDBusObjectPath(devicePath + QStringLiteral("/service000c"))][bluezdbus::gattService] =
                QVariantMap{{QStringLiteral("UUID"), text(serviceId)}};
            objects[QDBusObjectPath(charPath)][bluezdbus::gattCharacteristic] = QVariantMap{
                {QStringLiteral("UUID"), text(notified)},
                {QStringLiteral("Service"),
                 QVariant::fromValue(QDBusObjectPath(devicePath + QStringLiteral("/service000c")))}};
            // Without this entry the link finds no path for the writable characteristic, and its
            // writes go to Qt's service. The tests of WriteValue switch it on before discovery,
            // and the others leave it off.
            if (listWritable)
                objects[QDBusObjectPath(writePath)][bluezdbus::gattCharacteristic] =
                    QVariantMap{{QStringLiteral("UUID"), text(indicated)},
                                {QStringLiteral("Service"),
                                 QVariant::fromValue(QDBusObjectPath(devicePath + QStringLiteral("/service000c")))}};
            connection.send(message.createReply(QVariant::fromValue(objects)));
            return true;
        }
        if (message.member() == QLatin1String("WriteValue")) {
            // Noted before the call is judged, so written shows what arrived and in what order,
            // even if the write is then refused or held.
            written << message.path() + QLatin1Char(' ') +
                           QString::fromLatin1(message.arguments().value(0).toByteArray().toHex());
            // On a received call service() is the sender's unique bus name, which shows whether
            // the write came over the program's own connection or over Qt's.
            writers << message.service();
            // As bluetoothd does: one write at a time on a characteristic.
            if (std::any_of(heldWrites.cbegin(), heldWrites.cend(),
                            [&message](const QDBusMessage &held) { return held.path() == message.path(); })) {
                // A queue that keeps its order never gets here, so a test can compare this counter
                // with zero to show that no two writes overlapped.
                ++inProgress;
                connection.send(message.createErrorReply(QStringLiteral("org.bluez.Error.InProgress"),
                                                         QStringLiteral("In Progress")));
                return true;
            }
            if (holdWrites) {
                // Tells Qt not to send a reply of its own. The stored message is enough to build
                // the answer later, and the test sends that when it wants the write to finish.
                message.setDelayedReply(true);
                heldWrites << message;
                return true;
            }
            connection.send(writeFails
                                ? message.createErrorReply(QStringLiteral("org.bluez.Error.Failed"),
                                                           QStringLiteral("Operation failed with ATT error: 0x0e"))
                                : message.createReply());
            return true;
        }
        if (message.member() == QLatin1String("AcquireNotify")) {
            if (refuse) {
                connection.send(
                    message.createErrorReply(QStringLiteral("org.bluez.Error.NotPermitted"), QStringLiteral("Notify acquired")));
                return true;
            }
            int fds[2];
            // SOCK_SEQPACKET keeps the message boundaries, so one send is one notification at the
            // other end. With a stream socket two quick values could be read as one.
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) < 0)
                return false;
            // The test keeps this end, sends values into it and closes it itself. The other end
            // goes to the program.
            end = fds[0];
            // QDBusUnixFileDescriptor duplicates the descriptor, so this function still has to
            // close its own copy below. With that copy left open, the test would not see a hang-up
            // when the program closes its end.
            connection.send(message.createReply(
                {QVariant::fromValue(QDBusUnixFileDescriptor(fds[1])), QVariant::fromValue(quint16(23))}));
            ::close(fds[1]);
            return true;
        }
        if (message.member() == QLatin1String("StopNotify")) {
            // While the answer is held the program must keep its end of the socket open, and that
            // is the moment socketGivenBackBeforeItCloses looks at.
            if (holdStop) {
                message.setDelayedReply(true);
                held << message;
            } else {
                connection.send(message.createReply());
            }
            return true;
        }
        return false;
    }
    // Each entry is the object path, a space and the method name, so a test can ask for one call
    // on one characteristic or filter by path.
    QStringList calls;
    bool refuse = false;
    bool holdStop = false;
    bool listWritable = false;
    bool writeFails = false;
    bool holdWrites = false;
    QStringList written;
    // The bus names the writes came from.
    QStringList writers;
    // In order of arrival. While a message is in here, another write on the same path gets
    // InProgress, so a test has to take it out before it lets the next write through.
    QList<QDBusMessage> heldWrites;
    int inProgress = 0;
    // Held StopNotify calls only; the held writes have a list of their own.
    QList<QDBusMessage> held;
    // The test's end of the latest socket pair, or -1 when there is none. A new AcquireNotify
    // overwrites it, so each test closes it and sets it back before the next subscription.
    int end = -1;
};

// Whether the program's end of the socket is still open, seen from bluetoothd's end.
bool programEndOpen(int end)
{
    char byte;
    // With the peer open and nothing to read, a non-blocking recv fails with EAGAIN. Once the peer
    // has closed it returns 0, which counts as not open. Waiting data would also give false, so
    // this suits only a peer that sends nothing.
    return ::recv(end, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}
} // namespace

class tst_bluezcentral : public QObject
{
    Q_OBJECT

    QProcess daemon;
    QString address;
    QScopedPointer<QDBusConnection> bluetoothd;
    // Plays the part of Qt's connection in the link. A write that does not go over the program's
    // own connection carries this one's unique name.
    QScopedPointer<QDBusConnection> program;
    // The program's own connection for the writes, to the same bus.
    QScopedPointer<bluezbus> own;
    fakebluez bluez;

    // Three views of one link: the object under test, the recording central behind it, and the
    // service that the driver would use. They are plain pointers that last no longer than the
    // scope object given to open.
    struct link
    {
        bluezcentral *central;
        recordingcentral *qt;
        leremoteservice *service;
    };
    // A null writes means that the program has no connection of its own, so the link's writes with
    // response go over Qt's connection.
    link open(QObject *scope, bluezbus *writes = nullptr)
    {
        auto *qt = new recordingcentral;
        auto *central = new bluezcentral(qt, *program, writes, scope);
        // Creating the service through the link also creates the recording one behind it, so
        // qt->last is set by the time a test gets the link.
        return {central, qt, central->createServiceObject(serviceId, scope)};
    }

    // A discovered link with its writable characteristic's path known.
    link discoveredLink(QObject *scope, bluezbus *writes)
    {
        bluez.refuse = false;
        // Switched on before discovery, because the link looks up the writable characteristic's
        // path at that time. Switching it on later would leave the writes with Qt.
        bluez.listWritable = true;
        const link l = open(scope, writes);
        QSignalSpy state(l.service, &leremoteservice::stateChanged);
        l.qt->last->discovered();
        // The function returns a value, so it cannot use QVERIFY, which returns nothing on
        // failure. It warns instead, and the caller's own checks then fail.
        if (!state.wait(5000) || l.service->state() != QLowEnergyService::ServiceDiscovered)
            qWarning("the link was not discovered");
        return l;
    }

    // Covers only the state around WriteValue. The list of calls and the switches refuse,
    // listWritable and holdStop are left as they are.
    void resetWrites()
    {
        bluez.written.clear();
        bluez.writers.clear();
        bluez.heldWrites.clear();
        bluez.inProgress = 0;
        bluez.holdWrites = false;
        bluez.writeFails = false;
    }

private slots:
    void initTestCase()
    {
        // Both registrations come before any traffic: the signal spies need the radio types, and
        // the object list cannot be put into a reply until its D-Bus types are known.
        registerRadioMetaTypes();
        bluezdbus::registerTypes();
        // A bus of its own keeps the test away from the system's bluetoothd. The daemon stays in
        // the foreground so that the QProcess can end it, and prints its address on the output
        // read below.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address"), QStringLiteral("--nopidfile")});
        if (!daemon.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 5000));
        address = QString::fromLatin1(daemon.readLine()).trimmed();
        // The two connections have different names. Under one name Qt would return the existing
        // connection, and the program and bluetoothd would share a single bus name.
        bluetoothd.reset(new QDBusConnection(QDBusConnection::connectToBus(address, QStringLiteral("bluetoothd"))));
        QVERIFY(bluetoothd->registerService(bluezdbus::service));
        // SubPath on the root sends the calls for every object path to the one fakebluez, so the
        // device, service and characteristic objects need not be registered one by one.
        QVERIFY(bluetoothd->registerVirtualObject(QStringLiteral("/"), &bluez, QDBusConnection::SubPath));
        program.reset(new QDBusConnection(QDBusConnection::connectToBus(address, QStringLiteral("program"))));
        QVERIFY(program->isConnected());
        QString why;
        own.reset(bluezbus::open(*program, address, nullptr, &why));
        QVERIFY2(own, qPrintable(why));
        QVERIFY(own->isOpen());
        QVERIFY(own->uniqueName().startsWith(QLatin1Char(':')));
        // Two distinct unique names are what lets the tests tell from the writers list which
        // connection carried a write.
        QVERIFY(own->uniqueName() != program->baseService());
    }

    void cleanupTestCase()
    {
        own.reset();
        bluetoothd->unregisterObject(QStringLiteral("/"));
        daemon.kill();
        daemon.waitForFinished();
    }

    void notificationsThroughTheSocket()
    {
        QObject scope;
        bluez.refuse = false;
        bluez.calls.clear();
        const link l = open(&scope);
        QVERIFY(l.service);
        QSignalSpy subscribed(l.service, &leremoteservice::descriptorWritten);
        QSignalSpy changed(l.service, &leremoteservice::characteristicChanged);
        l.service->writeDescriptor(notified, cccd, QByteArray::fromHex("0100"));
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 1, 5000);
        // The characteristic of the connected device, not of the other adapter's.
        QVERIFY2(bluez.calls.contains(charPath + QStringLiteral(" AcquireNotify")), qPrintable(bluez.calls.join(", ")));
        QCOMPARE(subscribed.at(0).at(0).value<gattdescriptor>().characteristicUuid(), notified);
        QCOMPARE(subscribed.at(0).at(1).toByteArray(), QByteArray::fromHex("0100"));
        // The CCCD write must not reach Qt as well: the socket takes the place of Qt's
        // subscription, and both together would mean two of them.
        QVERIFY(l.qt->last->descriptorWrites.isEmpty());

        // Each datagram is one notification, in order.
        QVERIFY(bluez.end >= 0);
        QCOMPARE(::send(bluez.end, "\xf0\xbc\x01", 3, 0), ssize_t(3));
        QCOMPARE(::send(bluez.end, "\xf0\xcd", 2, 0), ssize_t(2));
        // Two sends of three and two bytes have to arrive as two changes with exactly those bytes,
        // neither joined nor cut.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 5000);
        QCOMPARE(changed.at(0).at(0).value<gattcharacteristic>().uuid(), notified);
        QCOMPARE(changed.at(0).at(1).toByteArray(), QByteArray::fromHex("f0bc01"));
        QCOMPARE(changed.at(1).at(1).toByteArray(), QByteArray::fromHex("f0cd"));

        // Writes and indications stay Qt's.
        l.service->writeCharacteristic(indicated, QByteArray::fromHex("00"));
        l.service->writeDescriptor(indicated, cccd, QByteArray::fromHex("0200"));
        // The write is with response but still goes to Qt, because listWritable is off and the
        // link has no path for it.
        QCOMPARE(l.qt->last->writes.size(), 1);
        QCOMPARE(l.qt->last->descriptorWrites,
                 QStringList{indicated.toString() + QStringLiteral(" 0200")});

        // Unsubscribing gives the socket back: StopNotify, then the socket closes.
        l.service->writeDescriptor(notified, cccd, QByteArray::fromHex("0000"));
        // Compared without waiting: the unsubscription is reported to the driver at once, while
        // the StopNotify call and the closing of the socket follow later.
        QCOMPARE(subscribed.count(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(bluez.calls.contains(charPath + QStringLiteral(" StopNotify")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!programEndOpen(bluez.end), 5000);
        ::close(bluez.end);
        bluez.end = -1;
    }

    // bluetoothd 5.66 frees a socket's subscription when the program's name leaves the bus and
    // uses it again on the socket's hang-up: however the socket ends, the subscription ends first
    // through StopNotify, and the program's end stays open until bluetoothd answered.
    void socketGivenBackBeforeItCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("unsubscribed") << QStringLiteral("unsubscribe");
        QTest::newRow("service deleted") << QStringLiteral("delete");
        QTest::newRow("program ending") << QStringLiteral("ending");
    }
    void socketGivenBackBeforeItCloses()
    {
        QFETCH(QString, how);
        QObject scope;
        bluez.refuse = false;
        bluez.calls.clear();
        const link l = open(&scope);
        QSignalSpy subscribed(l.service, &leremoteservice::descriptorWritten);
        l.service->writeDescriptor(notified, cccd, QByteArray::fromHex("0100"));
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 1, 5000);
        QVERIFY(bluez.end >= 0);
        const QString stop = charPath + QStringLiteral(" StopNotify");
        if (how == QLatin1String("ending")) {
            // Returns once bluetoothd answered.
            bluezremoteservice::giveBackAllNow();
            QVERIFY(bluez.calls.contains(stop));
        } else {
            // Set before the subscription is ended, so that the answer to StopNotify is held back
            // and the socket can be examined in between.
            bluez.holdStop = true;
            if (how == QLatin1String("unsubscribe"))
                l.service->writeDescriptor(notified, cccd, QByteArray::fromHex("0000"));
            else
                delete l.service;
            QTRY_VERIFY_WITH_TIMEOUT(bluez.calls.contains(stop), 5000);
            // Time for the program to close too early. Without this pause the check below could
            // pass just because the close had not happened yet.
            QTest::qWait(100);
            QVERIFY(programEndOpen(bluez.end));
            bluez.holdStop = false;
            QCOMPARE(bluez.held.size(), 1);
            // The answer is built from the stored call and sent from bluetoothd's side. Only after
            // it may the program's end close, which is what the wait below looks for.
            bluetoothd->send(bluez.held.takeFirst().createReply());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!programEndOpen(bluez.end), 5000);
        // Exactly one call whichever way the subscription ended, although the scope still has the
        // rest of the link to clean up.
        QCOMPARE(bluez.calls.count(stop), 1);
        ::close(bluez.end);
        bluez.end = -1;
    }

    // Qt's central reads the characteristic's cached value after each write with response, a
    // second round trip through bluetoothd: a write is one WriteValue here, answered or refused
    // as Qt's is, and the service is discovered only once the writes' paths are known. It goes on
    // the program's own connection, or on Qt's when there is none.
    void writeWithResponseIsOneWriteValue_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("ownConnection");
        QTest::newRow("own connection, answered") << false << true;
        QTest::newRow("own connection, refused") << true << true;
        QTest::newRow("Qt's connection, answered") << false << false;
        QTest::newRow("Qt's connection, refused") << true << false;
    }
    void writeWithResponseIsOneWriteValue()
    {
        QFETCH(bool, fails);
        QFETCH(bool, ownConnection);
        QObject scope;
        resetWrites();
        bluez.refuse = false;
        bluez.listWritable = true;
        bluez.writeFails = fails;
        bluez.calls.clear();
        // The link's choice of connection is fixed here, and the rest of the test is the same for
        // both, so that the driver sees no difference between them.
        const link l = open(&scope, ownConnection ? own.data() : nullptr);
        QSignalSpy state(l.service, &leremoteservice::stateChanged);
        QSignalSpy written(l.service, &leremoteservice::characteristicWritten);
        // error is both a getter and a signal, so the overload has to be picked by its argument
        // type.
        QSignalSpy errors(l.service, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error));
        l.qt->last->discovered();
        // Exactly one change is expected, and it comes from the event loop rather than from
        // discovered() itself, because the link asks bluetoothd for the paths first.
        QTRY_COMPARE_WITH_TIMEOUT(state.count(), 1, 5000);
        QCOMPARE(state.at(0).at(0).value<QLowEnergyService::ServiceState>(), QLowEnergyService::ServiceDiscovered);

        // The log keeps bluetoothd's reason, whichever connection carried it.
        if (fails)
            QTest::ignoreMessage(QtDebugMsg,
                                 qPrintable(QStringLiteral("bluez central: write to ") + indicated.toString() +
                                            QStringLiteral(" failed: org.bluez.Error.Failed: Operation failed "
                                                           "with ATT error: 0x0e")));
        l.service->writeCharacteristic(indicated, QByteArray::fromHex("f0ac9c"));
        if (fails) {
            QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 5000);
            QCOMPARE(errors.at(0).at(0).value<QLowEnergyService::ServiceError>(),
                     QLowEnergyService::CharacteristicWriteError);
            QCOMPARE(l.service->error(), QLowEnergyService::CharacteristicWriteError);
            // A refused write is reported once, as an error. Reporting it as written too would let
            // the driver take the frame as delivered.
            QCOMPARE(written.count(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 5000);
            QCOMPARE(written.at(0).at(0).value<gattcharacteristic>().uuid(), indicated);
            QCOMPARE(written.at(0).at(1).toByteArray(), QByteArray::fromHex("f0ac9c"));
            QCOMPARE(errors.count(), 0);
        }
        // bluetoothd saw one call for the write, and no read after it.
        QCOMPARE(bluez.written, QStringList{writePath + QStringLiteral(" f0ac9c")});
        QCOMPARE(bluez.writers, QStringList{ownConnection ? own->uniqueName() : program->baseService()});
        // Counts every call on that path whatever its method, so a ReadValue after the write would
        // make it two.
        QCOMPARE(bluez.calls.filter(writePath).size(), 1);
        // The write must not be sent a second time through Qt, even when bluetoothd refused it.
        QVERIFY(l.qt->last->writes.isEmpty());
        // No call may be left waiting once its answer has been dealt with. In the rows without the
        // own connection, this shows that it was not used at all.
        QCOMPARE(own->pendingCalls(), 0);

        // A write without response stays Qt's.
        l.service->writeCharacteristic(indicated, QByteArray::fromHex("01"), QLowEnergyService::WriteWithoutResponse);
        QCOMPARE(l.qt->last->writes, QStringList{indicated.toString() + QStringLiteral(" 01")});
        bluez.listWritable = false;
        resetWrites();
    }

    // The driver may queue several frames, as the display's two halves: bluetoothd takes one
    // write at a time on a characteristic and refuses another meanwhile, so each waits for the
    // answer to the one before, in the order sent, also after one that failed.
    void writesWaitTheirTurn_data()
    {
        QTest::addColumn<bool>("ownConnection");
        QTest::newRow("own connection") << true;
        QTest::newRow("Qt's connection") << false;
    }
    void writesWaitTheirTurn()
    {
        QFETCH(bool, ownConnection);
        QObject scope;
        resetWrites();
        const link l = discoveredLink(&scope, ownConnection ? own.data() : nullptr);
        QSignalSpy written(l.service, &leremoteservice::characteristicWritten);
        QSignalSpy errors(l.service, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error));
        // Set after discovery, so each of the four frames queued below stays unanswered until the
        // loop lets it go.
        bluez.holdWrites = true;
        const QList<QByteArray> frames = {QByteArray::fromHex("f0ac9c"), QByteArray::fromHex("f0cb02001e"),
                                          QByteArray::fromHex("f0a391"), QByteArray::fromHex("f0ad99")};
        for (const QByteArray &f : frames)
            l.service->writeCharacteristic(indicated, f);
        QStringList expected;
        for (int i = 0; i < frames.size(); ++i) {
            // The expected list grows by one per round: in round 0 only f0ac9c may have arrived,
            // in round 1 also f0cb02001e, and so on, although all four were queued beforehand.
            expected << writePath + QLatin1Char(' ') + QString::fromLatin1(frames.at(i).toHex());
            QTRY_COMPARE_WITH_TIMEOUT(bluez.written, expected, 5000);
            // Gives a frame that does not wait its turn the time to show up, after which the same
            // comparison would fail.
            QTest::qWait(50);
            QCOMPARE(bluez.written, expected);
            QCOMPARE(bluez.inProgress, 0);
            const QDBusMessage held = bluez.heldWrites.takeFirst();
            // The second frame is refused by the machine; the rest still go.
            bluetoothd->send(i == 1 ? held.createErrorReply(QStringLiteral("org.bluez.Error.Failed"),
                                                            QStringLiteral("Operation failed with ATT error: 0x0e"))
                                    : held.createReply());
            // Either outcome completes a frame, so the sum counts answers. In round 1 the error
            // makes it 2, and the third frame can go.
            QTRY_COMPARE_WITH_TIMEOUT(written.count() + errors.count(), i + 1, 5000);
        }
        QCOMPARE(errors.count(), 1);
        QCOMPARE(written.count(), frames.size() - 1);
        // w counts only the successful writes: frames 0, 2 and 3 are entries 0, 1 and 2 of the
        // spy, as frame 1 was refused.
        for (int i = 0, w = 0; i < frames.size(); ++i)
            if (i != 1)
                QCOMPARE(written.at(w++).at(1).toByteArray(), frames.at(i));
        if (ownConnection)
            QCOMPARE(own->pendingCalls(), 0);
        bluez.listWritable = false;
        resetWrites();
    }

    // An answer about the service before it was lost and found again is dropped: the driver of
    // the new discovery did not send that write.
    void lateAnswerIsDropped_data()
    {
        QTest::addColumn<bool>("ownConnection");
        QTest::addColumn<bool>("fails");
        QTest::newRow("own connection, answered") << true << false;
        QTest::newRow("own connection, refused") << true << true;
        QTest::newRow("Qt's connection, answered") << false << false;
    }
    void lateAnswerIsDropped()
    {
        QFETCH(bool, ownConnection);
        QFETCH(bool, fails);
        QObject scope;
        resetWrites();
        bluezbus *writes = ownConnection ? own.data() : nullptr;
        const link l = discoveredLink(&scope, writes);
        QSignalSpy written(l.service, &leremoteservice::characteristicWritten);
        QSignalSpy errors(l.service, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error));
        bluez.holdWrites = true;
        l.service->writeCharacteristic(indicated, QByteArray::fromHex("f0ac9c"));
        // The write has to be in bluetoothd's hands before the service is lost. Otherwise it might
        // never be sent, and there would be no late answer.
        QTRY_COMPARE_WITH_TIMEOUT(bluez.heldWrites.size(), 1, 5000);

        QSignalSpy state(l.service, &leremoteservice::stateChanged);
        l.qt->last->lost();
        l.qt->last->discovered();
        // The spy was made after the first discovery, so it counts two changes: the loss and the
        // new discovery. The old write is still unanswered at this point.
        QTRY_COMPARE_WITH_TIMEOUT(state.count(), 2, 5000);
        QCOMPARE(l.service->state(), QLowEnergyService::ServiceDiscovered);
        const QDBusMessage late = bluez.heldWrites.takeFirst();
        bluetoothd->send(fails ? late.createErrorReply(QStringLiteral("org.bluez.Error.Failed"), QStringLiteral("late"))
                               : late.createReply());
        // The next write's answer comes after the late one on the same connection.
        bluez.holdWrites = false;
        // This write serves as a marker. Answers on one connection keep their order, so once it is
        // reported the late answer has already been handled, and the checks need no fixed wait.
        l.service->writeCharacteristic(indicated, QByteArray::fromHex("f0ad99"));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 5000);
        // If the late answer had been taken as valid, the first entry would be f0ac9c or an error
        // would have been counted.
        QCOMPARE(written.at(0).at(1).toByteArray(), QByteArray::fromHex("f0ad99"));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(bluez.writers.size(), 2);
        // The marker proves something only if both writes used the same connection, since order is
        // not kept between two connections.
        QCOMPARE(bluez.writers.at(0), bluez.writers.at(1));
        bluez.listWritable = false;
        resetWrites();
    }

    // The connection's own machinery: a call without an answer ends at its timeout as an error,
    // a receiver that is gone hears nothing, and a closed connection hands the link's writes
    // back to Qt's.
    void unansweredCallTimesOut()
    {
        resetWrites();
        bluez.holdWrites = true;
        QStringList answers;
        // Bluetoothd holds the write, so the 200 ms timeout is the only thing that can end it. The
        // callback then gets an error text that starts with the D-Bus error name.
        QVERIFY(own->writeValue(writePath, QByteArray::fromHex("f0ac9c"), 200, this,
                                [&answers](const QString &error) { answers << error; }));
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 5000);
        QVERIFY2(answers.at(0).startsWith(QStringLiteral("org.freedesktop.DBus.Error.NoReply")),
                 qPrintable(answers.at(0)));
        QCOMPARE(own->pendingCalls(), 0);
        // bluetoothd's answer after the timeout goes nowhere.
        bluetoothd->send(bluez.heldWrites.takeFirst().createReply());
        bluez.holdWrites = false;
        // A second write after the late answer shows that the connection still works and that the
        // stray reply is not taken for this call's.
        QVERIFY(own->writeValue(writePath, QByteArray::fromHex("f0ad99"), -1, this,
                                [&answers](const QString &error) { answers << error; }));
        // Two answers in all, one for each write: the late reply must not call the first callback
        // again.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 5000);
        QCOMPARE(answers.at(1), QString());
        resetWrites();
    }

    void goneReceiverHearsNothing()
    {
        resetWrites();
        bluez.holdWrites = true;
        int heard = 0;
        auto *receiver = new QObject;
        QVERIFY(own->writeValue(writePath, QByteArray::fromHex("f0ac9c"), -1, receiver,
                                [&heard](const QString &) { ++heard; }));
        QTRY_COMPARE_WITH_TIMEOUT(bluez.heldWrites.size(), 1, 5000);
        // Deleted while its call is still open, so the answer arrives for a receiver that no
        // longer exists.
        delete receiver;
        bluetoothd->send(bluez.heldWrites.takeFirst().createReply());
        bluez.holdWrites = false;
        // Starts with a text that no successful answer gives, so the wait below can end only when
        // the callback has run.
        QString after = QStringLiteral("unanswered");
        QVERIFY(own->writeValue(writePath, QByteArray::fromHex("f0ad99"), -1, this,
                                [&after](const QString &error) { after = error; }));
        QTRY_COMPARE_WITH_TIMEOUT(after, QString(), 5000);
        // The second answer followed the first on the same connection, so by now the first has
        // been processed, and the callback of the deleted receiver did not run.
        QCOMPARE(heard, 0);
        QCOMPARE(own->pendingCalls(), 0);
        resetWrites();
    }

    void closedConnectionLeavesWritesToQt()
    {
        QString why;
        // A connection made just for this test, because it gets closed, and the shared one is
        // still needed by other tests.
        QScopedPointer<bluezbus> closing(bluezbus::open(*program, address, nullptr, &why));
        QVERIFY2(closing, qPrintable(why));
        // Read while the connection is open, for the comparison with the writers list after it has
        // been closed.
        const QString name = closing->uniqueName();
        QObject scope;
        resetWrites();
        const link l = discoveredLink(&scope, closing.data());
        QSignalSpy written(l.service, &leremoteservice::characteristicWritten);
        bluez.holdWrites = true;
        l.service->writeCharacteristic(indicated, QByteArray::fromHex("f0ac9c"));
        QTRY_COMPARE_WITH_TIMEOUT(bluez.heldWrites.size(), 1, 5000);
        QCOMPARE(closing->pendingCalls(), 1);
        closing->close();
        QVERIFY(!closing->isOpen());
        // Closing drops the open call instead of waiting for it, although bluetoothd still holds
        // the write.
        QCOMPARE(closing->pendingCalls(), 0);
        // A closed connection refuses a write by returning false. That lets the caller send it
        // another way, as the link does below.
        QVERIFY(!closing->writeValue(writePath, QByteArray::fromHex("00"), -1, this, [](const QString &) {}));
        // bluetoothd finishes the first write all the same; its answer has nowhere to go.
        bluetoothd->send(bluez.heldWrites.takeFirst().createReply());
        bluez.holdWrites = false;
        l.service->writeCharacteristic(indicated, QByteArray::fromHex("f0ad99"));
        // Only the second write is reported. The answer to the first went to a connection that had
        // closed, so the driver hears nothing of it as written.
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 5000);
        QCOMPARE(written.at(0).at(1).toByteArray(), QByteArray::fromHex("f0ad99"));
        // The same link used both connections in turn: the first write carries the closed
        // connection's name and the second that of Qt's.
        QCOMPARE(bluez.writers, (QStringList{name, program->baseService()}));
        bluez.listWritable = false;
        resetWrites();
    }

    // Only the bus of Qt's connection will do: an address where no bus answers, or another bus.
    void openRefusesAnotherBus()
    {
        QString why;
        QVERIFY(!bluezbus::open(*program, QStringLiteral("unix:path=/nonexistent/bus"), nullptr, &why));
        QVERIFY2(why.startsWith(QStringLiteral("org.freedesktop.DBus.Error.")), qPrintable(why));

        QProcess other;
        // A working bus that is simply not the right one. Connecting to it succeeds, so the
        // refusal has to come from comparing it with Qt's bus.
        other.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address"), QStringLiteral("--nopidfile")});
        QVERIFY(other.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return other.canReadLine(); }, 5000));
        const QString otherAddress = QString::fromLatin1(other.readLine()).trimmed();
        // Emptied so that the reason from the first attempt cannot be mistaken for the one from
        // the second.
        why.clear();
        QVERIFY(!bluezbus::open(*program, otherAddress, nullptr, &why));
        QCOMPARE(why, QStringLiteral("not the bus of Qt's connection"));
        other.kill();
        other.waitForFinished();
    }

    void refusedFallsBackToQt()
    {
        QObject scope;
        bluez.refuse = true;
        const link l = open(&scope);
        QSignalSpy subscribed(l.service, &leremoteservice::descriptorWritten);
        l.service->writeDescriptor(notified, cccd, QByteArray::fromHex("0100"));
        // The link first asks for the socket and passes the CCCD write to Qt only after the
        // refusal has arrived, hence the wait. The value 0100 is handed on unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(l.qt->last->descriptorWrites,
                                  QStringList{notified.toString() + QStringLiteral(" 0100")}, 5000);
        // Qt reports the subscription itself.
        QCOMPARE(subscribed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_bluezcentral)
#include "tst_bluezcentral.moc"
