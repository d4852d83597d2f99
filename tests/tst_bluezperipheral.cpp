// The BlueZ peripheral's side of bluetoothd's D-Bus API, against a stand-in bluetoothd on a
// private bus: what it registers, what a central's reads, writes and subscriptions do, and how
// it follows connections. The real bluetoothd is exercised by tst_bluezair in scripts/test-bluez.
#include "bluezadapter.h"
#include "bluezdbus.h"
#include "bluezradio.h"
#include "fitnessprofile.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "radio.h"
#include "radiochoice.h"
#include "settingssandbox.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

// The virtual bike reads its mode from the settings.
static settingssandbox sandbox;

namespace {
const QString adapterPath = QStringLiteral("/org/bluez/hci0");
const QString centralPath = QStringLiteral("/org/bluez/hci0/dev_11_22_33_44_55_66");
const QBluetoothUuid fitness(quint16(0x1826));
const QBluetoothUuid feature(quint16(0x2acc));
const QBluetoothUuid data(quint16(0x2acd));
const QBluetoothUuid control(quint16(0x2ad9));
const QBluetoothUuid cccd(QBluetoothUuid::ClientCharacteristicConfiguration);

QString full(quint16 id)
{
    return QBluetoothUuid(id).toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')).toLower();
}

// A fitness service shaped like the bike's: a constant, a notified value, and a control point
// that is written and indicated.
QLowEnergyServiceData fitnessService()
{
    QLowEnergyCharacteristicData f;
    f.setUuid(feature);
    f.setProperties(QLowEnergyCharacteristic::Read);
    f.setValue(QByteArray::fromHex("8014000000000000"));
    QLowEnergyCharacteristicData d;
    d.setUuid(data);
    d.setProperties(QLowEnergyCharacteristic::Read | QLowEnergyCharacteristic::Notify);
    d.addDescriptor(QLowEnergyDescriptorData(cccd, QByteArray::fromHex("0100")));
    QLowEnergyCharacteristicData c;
    c.setUuid(control);
    c.setProperties(QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::Indicate);
    c.addDescriptor(QLowEnergyDescriptorData(cccd, QByteArray::fromHex("0000")));
    QLowEnergyServiceData s;
    s.setType(QLowEnergyServiceData::ServiceTypePrimary);
    s.setUuid(fitness);
    s.addCharacteristic(f);
    s.addCharacteristic(d);
    s.addCharacteristic(c);
    return s;
}

// What bluetoothd would do with the calls it gets, recorded for the tests. It runs in a thread
// of its own, so the program's blocking calls get their answers.
class fakebluez : public QDBusVirtualObject
{
public:
    explicit fakebluez(const QString &address) : busAddress(address) {}

    void start()
    {
        bus.reset(new QDBusConnection(QDBusConnection::connectToBus(busAddress, QStringLiteral("fakebluez"))));
        bus->registerService(bluezdbus::service);
        bus->registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath);
    }

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        QMutexLocker lock(&mutex);
        const QString member = message.member();
        calls << message.path() + QLatin1Char(' ') + member;
        if (message.path() == QLatin1String("/") && member == QLatin1String("GetManagedObjects")) {
            bluezdbus::objectmap objects;
            objects[QDBusObjectPath(adapterPath)][bluezdbus::adapter] = QVariantMap{
                {QStringLiteral("Address"), QStringLiteral("00:AA:01:00:00:00")}, {QStringLiteral("Powered"), true}};
            // As bluetoothd's adapters, which offer their managers beside Adapter1.
            objects[QDBusObjectPath(adapterPath)][QStringLiteral("org.bluez.GattManager1")] = QVariantMap();
            objects[QDBusObjectPath(adapterPath)][QStringLiteral("org.bluez.LEAdvertisingManager1")] = QVariantMap();
            objects[QDBusObjectPath(QStringLiteral("/org/bluez/hci1"))][bluezdbus::adapter] = QVariantMap{
                {QStringLiteral("Address"), QStringLiteral("00:AA:01:01:00:01")}, {QStringLiteral("Powered"), false}};
            bus->send(message.createReply(QVariant::fromValue(objects)));
            return true;
        }
        const QList<QVariant> args = message.arguments();
        const QString sender = message.service();
        if (member == QLatin1String("RegisterAdvertisement")) {
            const QString path = qvariant_cast<QDBusObjectPath>(args.at(0)).path();
            if (refuseAdvertising) {
                bus->send(message.createErrorReply(QStringLiteral("org.bluez.Error.Failed"), QStringLiteral("no")));
                return true;
            }
            // bluetoothd numbers each advertisement with the lowest number free.
            int number = 1;
            while (numbers.contains(number))
                ++number;
            numbers[number] = path;
            numbered << number;
            // bluetoothd reads the advertisement before it answers.
            QDBusMessage get =
                QDBusMessage::createMethodCall(sender, path, bluezdbus::properties, QStringLiteral("GetAll"));
            get << bluezdbus::advertisement;
            auto *w = new QDBusPendingCallWatcher(bus->asyncCall(get), this);
            connect(w, &QDBusPendingCallWatcher::finished, this, [this, message, path](QDBusPendingCallWatcher *w) {
                QMutexLocker lock(&mutex);
                w->deleteLater();
                QDBusPendingReply<QVariantMap> reply = *w;
                advertisements[path] = reply.value();
                bus->send(message.createReply());
            });
            return true;
        }
        if (member == QLatin1String("UnregisterAdvertisement")) {
            const QString path = qvariant_cast<QDBusObjectPath>(args.at(0)).path();
            advertisements.remove(path);
            // It frees the number when it is next idle, normally before the next call after its
            // answer can come; one sent without waiting for the answer can come before, and gets
            // another number. Here: a moment later, the number freed, then the answer.
            QTimer::singleShot(20, this, [this, path, message] {
                QMutexLocker lock(&mutex);
                freeNumberOf(path);
                bus->send(message.createReply());
            });
            return true;
        }
        if (member == QLatin1String("RegisterApplication")) {
            const QString path = qvariant_cast<QDBusObjectPath>(args.at(0)).path();
            if (applicationsToRefuse > 0) {
                --applicationsToRefuse;
                bus->send(message.createErrorReply(QStringLiteral("org.bluez.Error.Failed"),
                                                   QStringLiteral("Failed to register application")));
                return true;
            }
            // Taken at once, read afterwards, as bluetoothd does; an unregistration meanwhile wins.
            applications[path] = bluezdbus::objectmap();
            QDBusMessage get = QDBusMessage::createMethodCall(sender, path, bluezdbus::objectManager,
                                                              QStringLiteral("GetManagedObjects"));
            auto *w = new QDBusPendingCallWatcher(bus->asyncCall(get), this);
            connect(w, &QDBusPendingCallWatcher::finished, this, [this, message, path](QDBusPendingCallWatcher *w) {
                QMutexLocker lock(&mutex);
                w->deleteLater();
                QDBusPendingReply<bluezdbus::objectmap> reply = *w;
                if (applications.contains(path))
                    applications[path] = reply.value();
                bus->send(message.createReply());
            });
            return true;
        }
        if (member == QLatin1String("UnregisterApplication")) {
            const QString path = qvariant_cast<QDBusObjectPath>(args.at(0)).path();
            applications.remove(path);
            unregistered << path;
            bus->send(message.createReply());
            return true;
        }
        if (member == QLatin1String("Disconnect")) {
            bus->send(message.createReply());
            return true;
        }
        if (member == QLatin1String("Set")) {
            if (message.path() == adapterPath && args.value(1).toString() == QLatin1String("Alias"))
                alias = qvariant_cast<QDBusVariant>(args.value(2)).variant().toString();
            bus->send(message.createReply());
            return true;
        }
        if (member == QLatin1String("GetAll") && message.path() == adapterPath) {
            // bluetoothd shows the system's name as the alias when none is set.
            const QVariantMap props{{QStringLiteral("Name"), systemName},
                                    {QStringLiteral("Alias"), alias.isEmpty() ? systemName : alias}};
            bus->send(message.createReply(QVariant::fromValue(props)));
            return true;
        }
        return false;
    }

    // Copies, taken under the lock.
    QMap<QString, QVariantMap> advertisementsNow()
    {
        QMutexLocker lock(&mutex);
        return advertisements;
    }
    QMap<QString, bluezdbus::objectmap> applicationsNow()
    {
        QMutexLocker lock(&mutex);
        return applications;
    }
    QStringList callsNow()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
    QList<int> numberedNow()
    {
        QMutexLocker lock(&mutex);
        return numbered;
    }
    // Numbers still held, by advertisements registered or withdrawn a moment ago.
    int numbersInUse()
    {
        QMutexLocker lock(&mutex);
        return numbers.size();
    }
    QStringList unregisteredNow()
    {
        QMutexLocker lock(&mutex);
        return unregistered;
    }
    QString aliasNow()
    {
        QMutexLocker lock(&mutex);
        return alias;
    }
    void setAlias(const QString &a)
    {
        QMutexLocker lock(&mutex);
        alias = a;
    }
    // As bluetoothd does before it releases an advertisement.
    void forgetAdvertisement(const QString &path)
    {
        QMutexLocker lock(&mutex);
        advertisements.remove(path);
        freeNumberOf(path);
    }
    // Under the lock.
    void freeNumberOf(const QString &path)
    {
        for (auto n = numbers.begin(); n != numbers.end();)
            n = n.value() == path ? numbers.erase(n) : std::next(n);
    }
    void refuseApplications(int count)
    {
        QMutexLocker lock(&mutex);
        applicationsToRefuse = count;
    }
    // bluetoothd ends and starts again: it leaves the bus, forgetting what it was given, and comes back.
    void restart()
    {
        QMutexLocker lock(&mutex);
        bus->unregisterService(bluezdbus::service);
        applications.clear();
        advertisements.clear();
        numbers.clear();
        bus->registerService(bluezdbus::service);
    }

    QString busAddress;
    QScopedPointer<QDBusConnection> bus;
    QMutex mutex;
    bool refuseAdvertising = false;
    // This many registrations of GATT applications to come are refused.
    int applicationsToRefuse = 0;
    // hci0's alias as set through Set; empty is the system's name.
    const QString systemName = QStringLiteral("kestrun-vm");
    QString alias;
    QMap<QString, QVariantMap> advertisements;
    QMap<QString, bluezdbus::objectmap> applications;
    QStringList unregistered;
    QStringList calls;
    // The advertisements' numbers in use, and the number of each registration in turn.
    QMap<int, QString> numbers;
    QList<int> numbered;
};
} // namespace

class tst_bluezperipheral : public QObject
{
    Q_OBJECT

    QProcess daemon;
    QString address;
    QThread bluezThread;
    fakebluez *bluez = nullptr;
    QScopedPointer<QDBusConnection> bus;
    bluezradio *air = nullptr;
    // Parent of each test's peripherals and services, so they go (and unregister) with the test.
    QObject *scope = nullptr;
    QList<QDBusMessage> signalsSeen;

    // bluetoothd's own calls into the program, made from the stand-in's connection.
    QDBusMessage callProgram(const QString &path, const QString &interface, const QString &member,
                             const QList<QVariant> &args = QList<QVariant>())
    {
        QDBusMessage call = QDBusMessage::createMethodCall(bus->baseService(), path, interface, member);
        call.setArguments(args);
        QDBusPendingCall pending = bluez->bus->asyncCall(call, 5000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 5000);
        return pending.reply();
    }

    void deviceConnected(const QString &path, bool connected)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(path, bluezdbus::properties, QStringLiteral("PropertiesChanged"));
        signal << bluezdbus::device << QVariantMap{{QStringLiteral("Connected"), connected}} << QStringList();
        bluez->bus->send(signal);
    }

    // The one live application serving the service, and the paths of its characteristics by UUID.
    // The one application registered and read (or the given number of them: the last), with the
    // paths of all their characteristics by UUID.
    QString liveApplication(QMap<QString, QString> *characteristics = nullptr, int count = 1)
    {
        const QMap<QString, bluezdbus::objectmap> apps = bluez->applicationsNow();
        QString result;
        bool read = true;
        for (auto app = apps.cbegin(); app != apps.cend(); ++app) {
            result = app.key();
            read = read && !app.value().isEmpty();
            if (characteristics) {
                for (auto o = app.value().cbegin(); o != app.value().cend(); ++o)
                    if (o.value().contains(bluezdbus::gattCharacteristic))
                        (*characteristics)
                            [o.value().value(bluezdbus::gattCharacteristic).value(QStringLiteral("UUID")).toString()] =
                                o.key().path();
            }
        }
        // Registered and read: bluetoothd has its objects.
        return apps.size() == count && read ? result : QString();
    }

    leperipheral *advertisingPeripheral()
    {
        leperipheral *p = air->createPeripheral(scope);
        QLowEnergyAdvertisingData adv;
        adv.setDiscoverability(QLowEnergyAdvertisingData::DiscoverabilityGeneral);
        adv.setIncludePowerLevel(true);
        adv.setLocalName(QStringLiteral("PaceRelay"));
        adv.setServices({fitness, QBluetoothUuid(quint16(0x180d))});
        QLowEnergyAdvertisingParameters params;
        params.setInterval(100, 100);
        p->startAdvertising(params, adv, adv);
        return p;
    }

private slots:
    void seen(const QDBusMessage &m) { signalsSeen << m; }

    void initTestCase()
    {
        registerRadioMetaTypes();
        bluezdbus::registerTypes();
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address"), QStringLiteral("--nopidfile")});
        if (!daemon.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 5000));
        address = QString::fromLatin1(daemon.readLine()).trimmed();
        bluez = new fakebluez(address);
        bluez->moveToThread(&bluezThread);
        bluezThread.start();
        QMetaObject::invokeMethod(
            bluez, [this] { bluez->start(); }, Qt::BlockingQueuedConnection);
        bus.reset(new QDBusConnection(QDBusConnection::connectToBus(address, QStringLiteral("kestrun"))));
        QVERIFY(bus->isConnected());
        bluez->bus->connect(QString(), QString(), bluezdbus::properties, QStringLiteral("PropertiesChanged"), this,
                            SLOT(seen(QDBusMessage)));
    }

    void cleanupTestCase()
    {
        if (bluez)
            QMetaObject::invokeMethod(
                bluez, [this] { bluez->bus->unregisterObject(QStringLiteral("/")); }, Qt::BlockingQueuedConnection);
        bluezThread.quit();
        bluezThread.wait();
        daemon.kill();
        daemon.waitForFinished();
    }

    void init()
    {
        const QList<bluezadapter> adapters = bluezadapter::all(*bus);
        QCOMPARE(adapters.size(), 2);
        air = new bluezradio(adapters.first(), *bus);
        scope = new QObject;
        signalsSeen.clear();
    }

    void cleanup()
    {
        delete scope;
        scope = nullptr;
        delete air;
        air = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(bluez->applicationsNow().isEmpty(), 5000);
        // Every advertisement withdrawn and its number free: the next test's numbers start afresh.
        QTRY_COMPARE_WITH_TIMEOUT(bluez->numbersInUse(), 0, 5000);
    }

    void adaptersByNameAndAddress()
    {
        const QList<bluezadapter> adapters = bluezadapter::all(*bus);
        QCOMPARE(adapters.at(0).name, QStringLiteral("hci0"));
        QCOMPARE(adapters.at(1).name, QStringLiteral("hci1"));
        QCOMPARE(adapters.at(1).address, QBluetoothAddress(QStringLiteral("00:AA:01:01:00:01")));
        QVERIFY(adapters.at(0).powered);
        QVERIFY(!adapters.at(1).powered);
        QCOMPARE(bluezadapter::find(QStringLiteral("hci1"), adapters).path, QStringLiteral("/org/bluez/hci1"));
        QCOMPARE(bluezadapter::find(QStringLiteral("00:aa:01:01:00:01"), adapters).name, QStringLiteral("hci1"));
        QVERIFY(!bluezadapter::find(QStringLiteral("hci7"), adapters).isValid());
        QVERIFY(!bluezadapter::find(QStringLiteral("00:11:22:33:44:55"), adapters).isValid());
        QVERIFY(!bluezadapter::find(QString(), adapters).isValid());
    }

    void choice_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("peripheral");
        QTest::addColumn<bool>("privileged");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("bluez");
        QTest::addColumn<QString>("advertiser");
        QTest::addColumn<QString>("line");
        QTest::newRow("root, nothing named")
            << ""
            << "" << true << true << false << ""
            << "radio: peripheral through Qt Bluetooth on the default adapter (raw HCI)";
        QTest::newRow("user, nothing named") << ""
                                             << "" << false << true << true << "hci0"
                                             << "radio: peripheral through BlueZ D-Bus on hci0 (00:AA:01:00:00:00): no "
                                                "raw HCI privilege (not root, no CAP_NET_ADMIN)";
        QTest::newRow("user, machine side named") << "hci1"
                                                  << "" << false << true << true << "hci1"
                                                  << "radio: machine side on hci1 (00:AA:01:01:00:01)";
        QTest::newRow("root, peripheral named")
            << ""
            << "00:AA:01:01:00:01" << true << true << true << "hci1"
            << "radio: peripheral through BlueZ D-Bus on hci1 (00:AA:01:01:00:01): the peripheral adapter was named";
        QTest::newRow("no such machine adapter") << "hci7"
                                                 << "" << true << false << false << ""
                                                 << "";
        QTest::newRow("no such peripheral adapter") << ""
                                                    << "00:11:22:33:44:55" << false << false << false << ""
                                                    << "";
    }

    void choice()
    {
        QFETCH(QString, machine);
        QFETCH(QString, peripheral);
        QFETCH(bool, privileged);
        QFETCH(bool, ok);
        QFETCH(bool, bluez);
        QFETCH(QString, advertiser);
        QFETCH(QString, line);
        const radiochoice c = radiochoice::decide(machine, peripheral, bluezadapter::all(*bus), privileged);
        QCOMPARE(c.ok, ok);
        if (!ok) {
            const QString named = machine.isEmpty() ? peripheral : machine;
            QCOMPARE(c.error, QStringLiteral("no Bluetooth adapter \"") + named +
                                  QStringLiteral("\"; adapters: hci0 (00:AA:01:00:00:00), hci1 (00:AA:01:01:00:01)"));
            return;
        }
        QCOMPARE(c.peripheral == radiochoice::peripheralkind::bluez, bluez);
        if (bluez)
            QCOMPARE(c.advertiser.name, advertiser);
        QVERIFY2(c.logLines.contains(line), qPrintable(c.logLines.join(QLatin1Char('\n'))));
        QCOMPARE(c.machine.isValid(), !machine.isEmpty());
    }

    void noAdapterAtAll()
    {
        const radiochoice c = radiochoice::decide(QStringLiteral("hci0"), QString(), {}, false);
        QVERIFY(!c.ok);
        QCOMPARE(c.error, QStringLiteral("no Bluetooth adapter \"hci0\"; adapters: none (is bluetoothd running?)"));
    }

    void advertisement()
    {
        leperipheral *p = advertisingPeripheral();
        QCOMPARE(p->state(), QLowEnergyController::AdvertisingState);
        QTRY_COMPARE_WITH_TIMEOUT(bluez->advertisementsNow().size(), 1, 5000);
        const QVariantMap ad = bluez->advertisementsNow().first();
        QCOMPARE(ad.value(QStringLiteral("Type")).toString(), QStringLiteral("peripheral"));
        QCOMPARE(ad.value(QStringLiteral("LocalName")).toString(), QStringLiteral("PaceRelay"));
        QCOMPARE(ad.value(QStringLiteral("ServiceUUIDs")).toStringList(), QStringList({full(0x1826), full(0x180d)}));
        QCOMPARE(ad.value(QStringLiteral("Discoverable")).toBool(), true);
        QCOMPARE(ad.value(QStringLiteral("Includes")).toStringList(), QStringList{QStringLiteral("tx-power")});
        QCOMPARE(ad.value(QStringLiteral("MinInterval")).toUInt(), 100U);
        QCOMPARE(ad.value(QStringLiteral("MaxInterval")).toUInt(), 100U);
        QCOMPARE(p->localAddress(), QBluetoothAddress(QStringLiteral("00:AA:01:00:00:00")));

        // Stopping takes the advertisement back.
        p->stopAdvertising();
        QCOMPARE(p->state(), QLowEnergyController::UnconnectedState);
        QTRY_VERIFY_WITH_TIMEOUT(bluez->advertisementsNow().isEmpty(), 5000);
    }

    // The complete profile's FTMS Service Data comes in the raw record; bluetoothd gets it as
    // ServiceData, beside the items it always had.
    void serviceDataFromTheRawRecord()
    {
        leperipheral *p = air->createPeripheral(scope);
        const QLowEnergyAdvertisingData adv =
            fitnessprofile::fullAdvertising({fitness, QBluetoothUuid(quint16(0x180d))}, fitnessprofile::IndoorBikeType);
        p->startAdvertising(fitnessprofile::advertisingParameters(), adv, adv);
        QTRY_COMPARE_WITH_TIMEOUT(bluez->advertisementsNow().size(), 1, 5000);
        const QVariantMap ad = bluez->advertisementsNow().first();
        QCOMPARE(ad.value(QStringLiteral("LocalName")).toString(), QStringLiteral("PaceRelay"));
        QCOMPARE(ad.value(QStringLiteral("ServiceUUIDs")).toStringList(), QStringList({full(0x1826), full(0x180d)}));
        const QVariantMap data = qdbus_cast<QVariantMap>(ad.value(QStringLiteral("ServiceData")));
        QCOMPARE(data.keys(), QStringList{full(0x1826)});
        QVariant value = data.value(full(0x1826));
        if (value.canConvert<QDBusVariant>())
            value = qvariant_cast<QDBusVariant>(value).variant();
        QCOMPARE(value.toByteArray(), QByteArray::fromHex("012000"));
    }

    // A central's bluetoothd names the device after the GAP Device Name, which is the adapter's
    // alias: it is the advertised name while the peripheral lives, and then what it was.
    void adapterNamedAfterTheAdvertisement_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("the system's name") << QString();
        QTest::newRow("an alias of its own") << QStringLiteral("Den");
    }
    void adapterNamedAfterTheAdvertisement()
    {
        QFETCH(QString, before);
        bluez->setAlias(before);
        leperipheral *p = advertisingPeripheral();
        QTRY_COMPARE_WITH_TIMEOUT(bluez->aliasNow(), QStringLiteral("PaceRelay"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bluez->advertisementsNow().size(), 1, 5000);
        delete p;
        QCOMPARE(bluez->aliasNow(), before);
    }

    void advertisingRefused()
    {
        bluez->refuseAdvertising = true;
        leperipheral *p = air->createPeripheral(scope);
        QSignalSpy errors(p, QOverload<QLowEnergyController::Error>::of(&leperipheral::error));
        p->startAdvertising(QLowEnergyAdvertisingParameters(), QLowEnergyAdvertisingData(),
                            QLowEnergyAdvertisingData());
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 5000);
        bluez->refuseAdvertising = false;
        QCOMPARE(errors.at(0).at(0).value<QLowEnergyController::Error>(), QLowEnergyController::AdvertisingError);
        QCOMPARE(p->state(), QLowEnergyController::UnconnectedState);
        QVERIFY(p->errorString().contains(QStringLiteral("org.bluez.Error.Failed")));
    }

    // A service bluetoothd refuses leaves PaceRelay with an empty database: its advertisement is
    // withdrawn and the virtual device is told, so that it adds the service again and advertises.
    void refusedServiceIsAddedAgain_data()
    {
        QTest::addColumn<bool>("bike");
        QTest::addColumn<QString>("retryLine");
        QTest::newRow("treadmill") << false << "virtualtreadmill advertising again";
        QTest::newRow("bike") << true << "virtualbike::reconnect";
    }

    void refusedServiceIsAddedAgain()
    {
        QFETCH(bool, bike);
        QFETCH(QString, retryLine);
        const QString registration = adapterPath + QStringLiteral(" RegisterApplication");
        const int registrations = bluez->callsNow().count(registration);
        bluez->refuseApplications(1);
        radio::install(air);
        treadmill plainTreadmill;
        ::bike plainBike;
        // Without the heart-rate service: one application, the one refused.
        QScopedPointer<QObject> device(bike ? static_cast<QObject *>(new virtualbike(&plainBike, false, true, 4, 1))
                                            : new virtualtreadmill(&plainTreadmill, true));
        radio::install(nullptr);
        leperipheral *p = bike ? static_cast<virtualbike *>(device.data())->peripheral()
                               : static_cast<virtualtreadmill *>(device.data())->peripheral();
        p->setParent(scope);
        debuglines lines(device.data());
        const QString errorLine = (bike ? QStringLiteral("virtualbike") : QStringLiteral("virtualtreadmill")) +
                                  QStringLiteral("::controller:ERROR AdvertisingError");

        QTRY_COMPARE_WITH_TIMEOUT(lines.count(errorLine), 1, 5000);
        QVERIFY(p->errorString().contains(QStringLiteral("org.bluez.Error.Failed")));
        QVERIFY(!lines.contains(retryLine));
        QTRY_VERIFY_WITH_TIMEOUT(bluez->advertisementsNow().isEmpty(), 5000);
        // The retry adds the service again and advertises over it.
        QTRY_VERIFY_WITH_TIMEOUT(lines.contains(retryLine), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty() && bluez->advertisementsNow().size() == 1, 5000);
        QCOMPARE(p->state(), QLowEnergyController::AdvertisingState);
        QCOMPARE(bluez->callsNow().count(registration), registrations + 2);
        QCOMPARE(lines.count(errorLine), 1);
        // Its services go with it, and then its peripheral with the test's scope.
        device.reset();
    }

    // A central that leaves and comes back finds the database it read, at the same handles: the
    // applications stay registered and only the advertisement is registered again.
    void databaseKeptForTheNextCentral_data()
    {
        QTest::addColumn<bool>("bike");
        QTest::addColumn<quint16>("measurement");
        QTest::addColumn<QString>("leftLine");
        QTest::newRow("treadmill") << false << quint16(0x2acd) << "virtualtreadmill reconnect";
        QTest::newRow("bike") << true << quint16(0x2ad2) << "virtualbike::reconnect";
    }

    void databaseKeptForTheNextCentral()
    {
        QFETCH(bool, bike);
        QFETCH(quint16, measurement);
        QFETCH(QString, leftLine);
        const QString registration = adapterPath + QStringLiteral(" RegisterApplication");
        radio::install(air);
        treadmill plainTreadmill;
        ::bike plainBike;
        QScopedPointer<QObject> device(bike ? static_cast<QObject *>(new virtualbike(&plainBike, false, true, 4, 1))
                                            : new virtualtreadmill(&plainTreadmill, true));
        radio::install(nullptr);
        leperipheral *p = bike ? static_cast<virtualbike *>(device.data())->peripheral()
                               : static_cast<virtualtreadmill *>(device.data())->peripheral();
        p->setParent(scope);
        debuglines lines(device.data());
        QMap<QString, QString> paths;
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication(&paths).isEmpty() && bluez->advertisementsNow().size() == 1, 5000);
        const QString application = liveApplication();
        const int registrations = bluez->callsNow().count(registration);

        for (int visit = 1; visit <= 2; ++visit) {
            const QStringList advertised = bluez->advertisementsNow().keys();
            deviceConnected(centralPath, true);
            QTRY_COMPARE_WITH_TIMEOUT(p->state(), QLowEnergyController::ConnectedState, 5000);
            // One of -max-centrals: the advertisement is registered again for the next one.
            QTRY_VERIFY_WITH_TIMEOUT(
                bluez->advertisementsNow().size() == 1 && bluez->advertisementsNow().keys() != advertised, 5000);
            // The relay publishes into the one service bluetoothd has.
            signalsSeen.clear();
            callProgram(paths.value(full(measurement)), bluezdbus::gattCharacteristic, QStringLiteral("StartNotify"));
            const auto published = [&] {
                for (const QDBusMessage &m : qAsConst(signalsSeen))
                    if (m.path() == paths.value(full(measurement)))
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(published(), 5000);
            callProgram(paths.value(full(measurement)), bluezdbus::gattCharacteristic, QStringLiteral("StopNotify"));
            deviceConnected(centralPath, false);
            QTRY_COMPARE_WITH_TIMEOUT(lines.count(leftLine), visit, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(bluez->advertisementsNow().size(), 1, 5000);
            QCOMPARE(p->state(), QLowEnergyController::AdvertisingState);
            QCOMPARE(liveApplication(), application);
            QCOMPARE(bluez->callsNow().count(registration), registrations);
            QVERIFY(!bluez->unregisteredNow().contains(application));
        }
        device.reset();
    }

    // A bluetoothd that ended forgot the database and the advertisement; the one that starts next
    // gets both again, and a central connected then is gone.
    void bluetoothdRestartRegistersAgain()
    {
        leperipheral *p = advertisingPeripheral();
        lelocalservice *s = p->addService(fitnessService(), scope);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty() && bluez->advertisementsNow().size() == 1, 5000);
        const QString registration = adapterPath + QStringLiteral(" RegisterApplication");
        const int registrations = bluez->callsNow().count(registration);
        QMetaObject::invokeMethod(
            bluez, [this] { bluez->restart(); }, Qt::BlockingQueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty() && bluez->advertisementsNow().size() == 1, 5000);
        QCOMPARE(bluez->callsNow().count(registration), registrations + 1);
        QCOMPARE(s->state(), QLowEnergyService::LocalService);
        QCOMPARE(p->state(), QLowEnergyController::AdvertisingState);

        deviceConnected(centralPath, true);
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), QLowEnergyController::ConnectedState, 5000);
        QSignalSpy disconnected(p, &leperipheral::disconnected);
        QMetaObject::invokeMethod(
            bluez, [this] { bluez->restart(); }, Qt::BlockingQueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 5000);
        QCOMPARE(p->state(), QLowEnergyController::UnconnectedState);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty(), 5000);
        QCOMPARE(bluez->callsNow().count(registration), registrations + 2);
    }

    void databaseAsBluetoothdReadsIt()
    {
        leperipheral *p = air->createPeripheral(scope);
        lelocalservice *s = p->addService(fitnessService(), scope);
        QVERIFY(s);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty(), 5000);
        const bluezdbus::objectmap objects = bluez->applicationsNow().first();
        QVariantMap service;
        QList<QVariantMap> chars;
        int descriptors = 0;
        for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
            if (o.value().contains(bluezdbus::gattService))
                service = o.value().value(bluezdbus::gattService);
            if (o.value().contains(bluezdbus::gattCharacteristic))
                chars << o.value().value(bluezdbus::gattCharacteristic);
            descriptors += o.value().contains(bluezdbus::gattDescriptor);
        }
        QCOMPARE(service.value(QStringLiteral("UUID")).toString(), full(0x1826));
        QCOMPARE(service.value(QStringLiteral("Primary")).toBool(), true);
        QCOMPARE(chars.size(), 3);
        // The object paths keep the order of the service data.
        QCOMPARE(chars.at(0).value(QStringLiteral("UUID")).toString(), full(0x2acc));
        QCOMPARE(chars.at(0).value(QStringLiteral("Flags")).toStringList(), QStringList{QStringLiteral("read")});
        QCOMPARE(chars.at(0).value(QStringLiteral("Value")).toByteArray(), QByteArray::fromHex("8014000000000000"));
        QCOMPARE(chars.at(1).value(QStringLiteral("Flags")).toStringList(),
                 QStringList({QStringLiteral("read"), QStringLiteral("notify")}));
        QCOMPARE(chars.at(2).value(QStringLiteral("Flags")).toStringList(),
                 QStringList({QStringLiteral("write"), QStringLiteral("indicate")}));
        QCOMPARE(chars.at(2).value(QStringLiteral("Notifying")).toBool(), false);
        // bluetoothd makes the CCCDs; publishing them too would give a central two of each.
        QCOMPARE(descriptors, 0);
        QCOMPARE(s->state(), QLowEnergyService::LocalService);
    }

    // -require-pairing: bluetoothd guards the control points' writes; the data stays open.
    void pairingGuardsTheControlPointsOnly_data()
    {
        QTest::addColumn<bool>("required");
        QTest::newRow("required") << true;
        QTest::newRow("not required") << false;
    }
    void pairingGuardsTheControlPointsOnly()
    {
        QFETCH(bool, required);
        const QLowEnergyServiceData complete = fitnessprofile::fullTreadmillService(requestlimits());
        const QLowEnergyServiceData data = required ? fitnessprofile::pairedWrites(complete) : complete;
        // What Qt's own peripheral is given, and checks against the link itself.
        for (const QLowEnergyCharacteristicData &c : data.characteristics())
            QCOMPARE(c.writeConstraints(), required && c.uuid() == QBluetoothUuid(quint16(0x2ad9))
                                               ? QBluetooth::AttAccessConstraints(QBluetooth::AttEncryptionRequired)
                                               : QBluetooth::AttAccessConstraints());
        leperipheral *p = air->createPeripheral(scope);
        QVERIFY(p->addService(data, scope));
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty(), 5000);
        const bluezdbus::objectmap objects = bluez->applicationsNow().first();
        int guarded = 0;
        int characteristics = 0;
        for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
            if (!o.value().contains(bluezdbus::gattCharacteristic))
                continue;
            const QVariantMap c = o.value().value(bluezdbus::gattCharacteristic);
            const QStringList flags = c.value(QStringLiteral("Flags")).toStringList();
            ++characteristics;
            const bool controlPoint = c.value(QStringLiteral("UUID")).toString() == full(0x2ad9);
            if (controlPoint) {
                QVERIFY(flags.contains(QStringLiteral("write")));
                QCOMPARE(flags.contains(QStringLiteral("encrypt-write")), required);
            } else {
                QVERIFY(!flags.contains(QStringLiteral("encrypt-write")));
                QVERIFY(!flags.contains(QStringLiteral("encrypt-read")));
            }
            // "just works" pairing gives no authenticated link.
            QVERIFY(!flags.contains(QStringLiteral("encrypt-authenticated-write")));
            guarded += flags.contains(QStringLiteral("encrypt-write"));
        }
        QVERIFY(characteristics > 3);
        QCOMPARE(guarded, required ? 1 : 0);
    }

    void centralReadsWritesAndSubscribes()
    {
        leperipheral *p = air->createPeripheral(scope);
        lelocalservice *s = p->addService(fitnessService(), scope);
        // The bike answers a control-point write with an indication.
        connect(s, &lelocalservice::characteristicChanged, this, [s](const gattcharacteristic &c, const QByteArray &v) {
            if (c.uuid() == control)
                s->writeCharacteristic(control, QByteArray::fromHex("80") + v.left(1) + QByteArray::fromHex("01"));
        });
        QMap<QString, QString> paths;
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication(&paths).isEmpty(), 5000);
        const QVariantMap options{{QStringLiteral("device"), QVariant::fromValue(QDBusObjectPath(centralPath))}};

        QDBusMessage r = callProgram(paths.value(full(0x2acc)), bluezdbus::gattCharacteristic,
                                     QStringLiteral("ReadValue"), {QVariantMap()});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(r.arguments().at(0).toByteArray(), QByteArray::fromHex("8014000000000000"));
        r = callProgram(paths.value(full(0x2acc)), bluezdbus::gattCharacteristic, QStringLiteral("ReadValue"),
                        {QVariantMap{{QStringLiteral("offset"), QVariant::fromValue(quint16(6))}}});
        QCOMPARE(r.arguments().at(0).toByteArray(), QByteArray::fromHex("0000"));

        // A constant cannot be written.
        QSignalSpy written(s, &lelocalservice::characteristicChanged);
        r = callProgram(paths.value(full(0x2acc)), bluezdbus::gattCharacteristic, QStringLiteral("WriteValue"),
                        {QByteArray::fromHex("01"), options});
        QCOMPARE(r.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(r.errorName(), QStringLiteral("org.bluez.Error.NotPermitted"));
        QVERIFY(written.isEmpty());

        // Subscriptions arrive as StartNotify and reach the program as CCCD writes.
        QSignalSpy subscribed(s, &lelocalservice::descriptorWritten);
        r = callProgram(paths.value(full(0x2ad9)), bluezdbus::gattCharacteristic, QStringLiteral("StartNotify"));
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(subscribed.count(), 1);
        QCOMPARE(subscribed.at(0).at(0).value<gattdescriptor>().characteristicUuid(), control);
        QCOMPARE(subscribed.at(0).at(0).value<gattdescriptor>().uuid(), cccd);
        QCOMPARE(subscribed.at(0).at(1).toByteArray(), QByteArray::fromHex("0200"));

        // The write is confirmed before its indication goes out.
        signalsSeen.clear();
        QDBusMessage write = QDBusMessage::createMethodCall(
            bus->baseService(), paths.value(full(0x2ad9)), bluezdbus::gattCharacteristic, QStringLiteral("WriteValue"));
        write << QByteArray::fromHex("0464") << options;
        QDBusPendingCall pending = bluez->bus->asyncCall(write, 5000);
        int signalsAtReply = -1;
        auto *watcher = new QDBusPendingCallWatcher(pending, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [&] { signalsAtReply = signalsSeen.size(); });
        QTRY_VERIFY_WITH_TIMEOUT(signalsAtReply >= 0 && !signalsSeen.isEmpty(), 5000);
        QCOMPARE(signalsAtReply, 0);
        QVERIFY(!pending.isError());
        QCOMPARE(written.count(), 1);
        QCOMPARE(written.at(0).at(0).value<gattcharacteristic>().uuid(), control);
        QCOMPARE(written.at(0).at(1).toByteArray(), QByteArray::fromHex("0464"));
        QCOMPARE(signalsSeen.at(0).path(), paths.value(full(0x2ad9)));
        const QVariantMap changed = qdbus_cast<QVariantMap>(signalsSeen.at(0).arguments().at(1));
        QCOMPARE(changed.value(QStringLiteral("Value")).toByteArray(), QByteArray::fromHex("800401"));
        delete watcher;

        // Notifications go out only while subscribed.
        r = callProgram(paths.value(full(0x2acd)), bluezdbus::gattCharacteristic, QStringLiteral("StartNotify"));
        QCOMPARE(subscribed.last().at(1).toByteArray(), QByteArray::fromHex("0100"));
        r = callProgram(paths.value(full(0x2acd)), bluezdbus::gattCharacteristic, QStringLiteral("StopNotify"));
        QCOMPARE(subscribed.last().at(1).toByteArray(), QByteArray::fromHex("0000"));
        signalsSeen.clear();
        s->writeCharacteristic(data, QByteArray::fromHex("aa"));
        r = callProgram(paths.value(full(0x2acd)), bluezdbus::gattCharacteristic, QStringLiteral("StartNotify"));
        s->writeCharacteristic(data, QByteArray::fromHex("bb"));
        QTRY_VERIFY_WITH_TIMEOUT(!signalsSeen.isEmpty(), 5000);
        QCOMPARE(
            qdbus_cast<QVariantMap>(signalsSeen.at(0).arguments().at(1)).value(QStringLiteral("Value")).toByteArray(),
            QByteArray::fromHex("bb"));
        // The value written while nobody listened is still what a central reads.
        r = callProgram(paths.value(full(0x2acd)), bluezdbus::gattCharacteristic, QStringLiteral("ReadValue"),
                        {QVariantMap()});
        QCOMPARE(r.arguments().at(0).toByteArray(), QByteArray::fromHex("bb"));
    }

    // bluetoothd acquires a socket for a characteristic that only notifies: values go into it,
    // none as a D-Bus signal, and its closing is the central's unsubscribing.
    void notificationsThroughAnAcquiredSocket()
    {
        leperipheral *p = air->createPeripheral(scope);
        lelocalservice *s = p->addService(fitnessService(), scope);
        QMap<QString, QString> paths;
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication(&paths).isEmpty(), 5000);
        const bluezdbus::objectmap objects = bluez->applicationsNow().first();
        QVariantMap dataProperties, controlProperties;
        for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
            const QVariantMap c = o.value().value(bluezdbus::gattCharacteristic);
            if (c.value(QStringLiteral("UUID")).toString() == full(0x2acd))
                dataProperties = c;
            if (c.value(QStringLiteral("UUID")).toString() == full(0x2ad9))
                controlProperties = c;
        }
        QVERIFY(dataProperties.contains(QStringLiteral("NotifyAcquired")));
        // An indication waits for its confirmation, which only StartNotify's road gives.
        QVERIFY(!controlProperties.contains(QStringLiteral("NotifyAcquired")));
        const QVariantMap options{{QStringLiteral("device"), QVariant::fromValue(QDBusObjectPath(centralPath))},
                                  {QStringLiteral("mtu"), QVariant::fromValue(quint16(185))},
                                  {QStringLiteral("link"), QStringLiteral("LE")}};
        QDBusMessage r = callProgram(paths.value(full(0x2ad9)), bluezdbus::gattCharacteristic,
                                     QStringLiteral("AcquireNotify"), {options});
        QCOMPARE(r.type(), QDBusMessage::ErrorMessage);

        QSignalSpy subscribed(s, &lelocalservice::descriptorWritten);
        r = callProgram(paths.value(full(0x2acd)), bluezdbus::gattCharacteristic, QStringLiteral("AcquireNotify"),
                        {options});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(r.arguments().size(), 2);
        const int fd = qdbus_cast<QDBusUnixFileDescriptor>(r.arguments().at(0)).fileDescriptor();
        QVERIFY(fd >= 0);
        QCOMPARE(r.arguments().at(1).toUInt(), 185u);
        QCOMPARE(subscribed.count(), 1);
        QCOMPARE(subscribed.at(0).at(0).value<gattdescriptor>().characteristicUuid(), data);
        QCOMPARE(subscribed.at(0).at(1).toByteArray(), QByteArray::fromHex("0100"));
        // The reply's descriptor closes with the message: keep one of our own, the only one.
        const int end = ::dup(fd);
        QVERIFY(end >= 0);
        r = QDBusMessage();

        signalsSeen.clear();
        s->writeCharacteristic(data, QByteArray::fromHex("0102"));
        s->writeCharacteristic(data, QByteArray::fromHex("030405"));
        char buffer[64];
        QCOMPARE(::recv(end, buffer, sizeof buffer, MSG_DONTWAIT), ssize_t(2));
        QCOMPARE(QByteArray(buffer, 2), QByteArray::fromHex("0102"));
        QCOMPARE(::recv(end, buffer, sizeof buffer, MSG_DONTWAIT), ssize_t(3));
        QCOMPARE(QByteArray(buffer, 3), QByteArray::fromHex("030405"));
        QTest::qWait(100);
        QVERIFY(signalsSeen.isEmpty());

        // bluetoothd closes its end when the last central unsubscribed.
        ::close(end);
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 2, 5000);
        QCOMPARE(subscribed.last().at(1).toByteArray(), QByteArray::fromHex("0000"));
        s->writeCharacteristic(data, QByteArray::fromHex("06"));
        QTest::qWait(100);
        QVERIFY(signalsSeen.isEmpty());
        // And StartNotify still works as before.
        r = callProgram(paths.value(full(0x2acd)), bluezdbus::gattCharacteristic, QStringLiteral("StartNotify"));
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        s->writeCharacteristic(data, QByteArray::fromHex("07"));
        QTRY_VERIFY_WITH_TIMEOUT(!signalsSeen.isEmpty(), 5000);
        QCOMPARE(
            qdbus_cast<QVariantMap>(signalsSeen.at(0).arguments().at(1)).value(QStringLiteral("Value")).toByteArray(),
            QByteArray::fromHex("07"));
    }

    // A characteristic that may be written without response, as a console's serial line: bluetoothd
    // acquires a socket and hands each write on as a datagram, in order, from whichever central;
    // when it closes its end, WriteValue serves again and a later write acquires anew.
    void writesThroughAnAcquiredSocket()
    {
        const QBluetoothUuid line(QStringLiteral("49535343-8841-43f4-a8d4-ecbe34729bb3"));
        QLowEnergyServiceData serial = fitnessService();
        QLowEnergyCharacteristicData w;
        w.setUuid(line);
        w.setProperties(QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse);
        serial.addCharacteristic(w);
        leperipheral *p = air->createPeripheral(scope);
        lelocalservice *s = p->addService(serial, scope);
        QMap<QString, QString> paths;
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication(&paths).isEmpty(), 5000);
        const QString linePath = paths.value(line.toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')));
        QVERIFY(!linePath.isEmpty());
        const bluezdbus::objectmap objects = bluez->applicationsNow().first();
        for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
            const QVariantMap c = o.value().value(bluezdbus::gattCharacteristic);
            if (c.isEmpty())
                continue;
            // Only there: a control point's write waits for the program's answer.
            QCOMPARE(c.contains(QStringLiteral("WriteAcquired")), o.key().path() == linePath);
            if (o.key().path() == linePath)
                QCOMPARE(c.value(QStringLiteral("WriteAcquired")).toBool(), false);
        }
        const QVariantMap options{{QStringLiteral("device"), QVariant::fromValue(QDBusObjectPath(centralPath))},
                                  {QStringLiteral("mtu"), QVariant::fromValue(quint16(23))},
                                  {QStringLiteral("link"), QStringLiteral("LE")}};
        QDBusMessage r = callProgram(paths.value(full(0x2ad9)), bluezdbus::gattCharacteristic,
                                     QStringLiteral("AcquireWrite"), {options});
        QCOMPARE(r.type(), QDBusMessage::ErrorMessage);

        QSignalSpy written(s, &lelocalservice::characteristicChanged);
        r = callProgram(linePath, bluezdbus::gattCharacteristic, QStringLiteral("AcquireWrite"), {options});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(r.arguments().size(), 2);
        QCOMPARE(r.arguments().at(1).toUInt(), 23u);
        const int end = ::dup(qdbus_cast<QDBusUnixFileDescriptor>(r.arguments().at(0)).fileDescriptor());
        QVERIFY(end >= 0);
        r = QDBusMessage();
        r = callProgram(linePath, bluezdbus::properties, QStringLiteral("Get"),
                        {bluezdbus::gattCharacteristic, QStringLiteral("WriteAcquired")});
        QCOMPARE(qvariant_cast<QDBusVariant>(r.arguments().at(0)).variant().toBool(), true);

        // A frame of 20 bytes and its tail, as the consoles' frames come, then a short one.
        const QList<QByteArray> frames{QByteArray::fromHex("f0cb0300" "06ff0100" "1b020100" "50000100" "4b010100"),
                                       QByteArray::fromHex("0001ffffffff7d"), QByteArray::fromHex("f0ac9c")};
        for (const QByteArray &f : frames)
            QCOMPARE(::send(end, f.constData(), static_cast<size_t>(f.size()), MSG_NOSIGNAL), ssize_t(f.size()));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), frames.size(), 5000);
        for (int i = 0; i < frames.size(); ++i) {
            QCOMPARE(written.at(i).at(0).value<gattcharacteristic>().uuid(), line);
            QCOMPARE(written.at(i).at(1).toByteArray(), frames.at(i));
        }
        QCOMPARE(s->characteristic(line).value(), frames.last());

        // bluetoothd lets go (a link ended): the program does too, and WriteValue still serves.
        ::close(end);
        QTRY_VERIFY_WITH_TIMEOUT(qvariant_cast<QDBusVariant>(callProgram(linePath, bluezdbus::properties,
                                                                             QStringLiteral("Get"),
                                                                             {bluezdbus::gattCharacteristic,
                                                                              QStringLiteral("WriteAcquired")})
                                                                     .arguments()
                                                                     .value(0))
                                         .variant()
                                         .toBool() == false,
                                 5000);
        r = callProgram(linePath, bluezdbus::gattCharacteristic, QStringLiteral("WriteValue"),
                        {QByteArray::fromHex("f0ad99"), options});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(written.count(), frames.size() + 1);
        QCOMPARE(written.last().at(1).toByteArray(), QByteArray::fromHex("f0ad99"));
        r = callProgram(linePath, bluezdbus::gattCharacteristic, QStringLiteral("AcquireWrite"), {options});
        QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        const int again = ::dup(qdbus_cast<QDBusUnixFileDescriptor>(r.arguments().at(0)).fileDescriptor());
        QVERIFY(again >= 0);
        r = QDBusMessage();
        QCOMPARE(::send(again, "\x01", 1, MSG_NOSIGNAL), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), frames.size() + 2, 5000);
        QCOMPARE(written.last().at(1).toByteArray(), QByteArray::fromHex("01"));
        ::close(again);
    }

    void followsTheCentral()
    {
        leperipheral *p = advertisingPeripheral();
        lelocalservice *s = p->addService(fitnessService(), scope);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty() && bluez->advertisementsNow().size() == 1, 5000);
        QSignalSpy connected(p, &leperipheral::connected);
        QSignalSpy disconnected(p, &leperipheral::disconnected);

        // A device on another adapter is none of ours.
        deviceConnected(QStringLiteral("/org/bluez/hci1/dev_11_22_33_44_55_66"), true);
        deviceConnected(centralPath, true);
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 5000);
        QCOMPARE(p->state(), QLowEnergyController::ConnectedState);
        QCOMPARE(p->remoteAddress(), QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")));
        // Advertising stops with a central, as with Qt's peripheral.
        QTRY_VERIFY_WITH_TIMEOUT(bluez->advertisementsNow().isEmpty(), 5000);
        // A second central is not taken while one is connected.
        deviceConnected(QStringLiteral("/org/bluez/hci0/dev_22_22_22_22_22_22"), true);

        // The peripheral ends the link from its side.
        p->disconnectFromDevice();
        QTRY_VERIFY_WITH_TIMEOUT(bluez->callsNow().contains(centralPath + QStringLiteral(" Disconnect")), 5000);

        // The other device leaving changes nothing; ours leaving ends the connection.
        deviceConnected(QStringLiteral("/org/bluez/hci0/dev_22_22_22_22_22_22"), false);
        deviceConnected(centralPath, false);
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 5000);
        QCOMPARE(connected.count(), 1);
        QCOMPARE(p->state(), QLowEnergyController::UnconnectedState);
        QCOMPARE(p->remoteAddress(), QBluetoothAddress());
        // The services stay for the next central.
        QCOMPARE(s->state(), QLowEnergyService::LocalService);
        QVERIFY(!liveApplication().isEmpty());

        // Not advertising: a connection is not ours.
        deviceConnected(centralPath, true);
        QTest::qWait(100);
        deviceConnected(centralPath, false);
        QCOMPARE(connected.count(), 1);
        QCOMPARE(p->state(), QLowEnergyController::UnconnectedState);
    }

    // Leaving, the program ends its centrals' links first and waits for them: an indication
    // confirmed after its characteristic left the bus has crashed bluetoothd. Ctrl-C takes the
    // same way, past every destructor.
    void centralsReleasedBeforeLeaving_data()
    {
        QTest::addColumn<bool>("interrupted");
        QTest::newRow("Ctrl-C") << true;
        QTest::newRow("destroyed") << false;
    }
    void centralsReleasedBeforeLeaving()
    {
        QFETCH(bool, interrupted);
        leperipheral *p = advertisingPeripheral();
        p->setMaxCentrals(2);
        p->addService(fitnessService(), scope);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty() && bluez->advertisementsNow().size() == 1, 5000);
        const QStringList devices{centralPath, QStringLiteral("/org/bluez/hci0/dev_22_22_22_22_22_22")};
        QList<int> before;
        for (const QString &d : devices) {
            before << bluez->callsNow().count(d + QStringLiteral(" Disconnect"));
            deviceConnected(d, true);
        }
        QTRY_COMPARE_WITH_TIMEOUT(p->centrals().size(), 2, 5000);
        auto released = [&] {
            for (int i = 0; i < devices.size(); ++i)
                if (bluez->callsNow().count(devices.at(i) + QStringLiteral(" Disconnect")) != before.at(i) + 1)
                    return false;
            return true;
        };
        // Ctrl-C waits until bluetoothd says each link is down; the destructor only asks.
        if (interrupted) {
            air->endingNow();
            QVERIFY(released());
        } else {
            delete p;
            QTRY_VERIFY_WITH_TIMEOUT(released(), 3000);
        }
        if (interrupted) {
            // Once is enough when the destructor comes after all.
            delete p;
            QVERIFY(released());
        }
    }

    // Up to the limit, each central is taken and named, the advertisement is registered again
    // after every connection below the limit (the controller stops advertising when a central
    // connects) and withdrawn at the limit; a place that frees up is advertised again.
    void servesSeveralCentrals()
    {
        const int numberedBefore = bluez->numberedNow().size();
        leperipheral *p = advertisingPeripheral();
        p->setMaxCentrals(2);
        QCOMPARE(p->maxCentrals(), 2);
        lelocalservice *s = p->addService(fitnessService(), scope);
        QMap<QString, QString> paths;
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication(&paths).isEmpty() && bluez->advertisementsNow().size() == 1, 5000);
        const QString registration = adapterPath + QStringLiteral(" RegisterAdvertisement");
        const auto registrations = [&] { return bluez->callsNow().count(registration); };
        const int registered = registrations();
        QSignalSpy came(p, &leperipheral::centralConnected);
        QSignalSpy went(p, &leperipheral::centralDisconnected);
        QSignalSpy connected(p, &leperipheral::connected);
        QSignalSpy disconnected(p, &leperipheral::disconnected);
        const QString second = QStringLiteral("/org/bluez/hci0/dev_22_22_22_22_22_22");
        const QString third = QStringLiteral("/org/bluez/hci0/dev_33_33_33_33_33_33");
        const QBluetoothAddress one(QStringLiteral("11:22:33:44:55:66"));
        const QBluetoothAddress two(QStringLiteral("22:22:22:22:22:22"));

        deviceConnected(centralPath, true);
        QTRY_COMPARE_WITH_TIMEOUT(came.count(), 1, 5000);
        QCOMPARE(came.at(0).at(0).value<QBluetoothAddress>(), one);
        QCOMPARE(connected.count(), 1);
        QCOMPARE(p->state(), QLowEnergyController::ConnectedState);
        QTRY_VERIFY_WITH_TIMEOUT(registrations() == registered + 1 && bluez->advertisementsNow().size() == 1, 5000);

        // Told twice (a new device object, then its property) it is still one central.
        deviceConnected(centralPath, true);
        deviceConnected(second, true);
        QTRY_COMPARE_WITH_TIMEOUT(came.count(), 2, 5000);
        QCOMPARE(came.at(1).at(0).value<QBluetoothAddress>(), two);
        QCOMPARE(p->centrals(), QList<QBluetoothAddress>({one, two}));
        QCOMPARE(p->remoteAddress(), one);
        QCOMPARE(connected.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(bluez->advertisementsNow().isEmpty(), 5000);

        // Each write names its central.
        QSignalSpy wrote(s, &lelocalservice::centralWrote);
        callProgram(paths.value(full(0x2ad9)), bluezdbus::gattCharacteristic, QStringLiteral("WriteValue"),
                    {QByteArray::fromHex("00"),
                     QVariantMap{{QStringLiteral("device"), QVariant::fromValue(QDBusObjectPath(second))}}});
        QCOMPARE(wrote.count(), 1);
        QCOMPARE(wrote.at(0).at(0).value<QBluetoothAddress>(), two);

        // Full: a third is not taken.
        deviceConnected(third, true);
        deviceConnected(second, false);
        QTRY_COMPARE_WITH_TIMEOUT(went.count(), 1, 5000);
        QCOMPARE(went.at(0).at(0).value<QBluetoothAddress>(), two);
        QCOMPARE(came.count(), 2);
        QCOMPARE(p->centrals(), QList<QBluetoothAddress>{one});
        QCOMPARE(p->state(), QLowEnergyController::ConnectedState);
        QCOMPARE(disconnected.count(), 0);
        // A place is free again.
        QTRY_COMPARE_WITH_TIMEOUT(bluez->advertisementsNow().size(), 1, 5000);
        // Registered once more when the kernel's rotation timer has run out: the first may have
        // been left unscheduled.
        const int afterDeparture = registrations();
        QTRY_VERIFY_WITH_TIMEOUT(registrations() == afterDeparture + 1 && bluez->advertisementsNow().size() == 1, 6000);

        // bluetoothd gives the advertisement up while a place is free: it is registered again.
        const int before = registrations();
        const QString advert = bluez->advertisementsNow().firstKey();
        bluez->forgetAdvertisement(advert);
        QCOMPARE(callProgram(advert, bluezdbus::advertisement, QStringLiteral("Release")).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(registrations() == before + 1 && bluez->advertisementsNow().size() == 1, 5000);

        // Each registration waited for the withdrawal before it, so the advertisement kept its
        // number through every arrival and departure: the kernel takes advertising up again
        // after a link ends by the number it had when the link came.
        const QList<int> numbered = bluez->numberedNow().mid(numberedBefore);
        QString numbers;
        for (int n : numbered)
            numbers += QString::number(n) + QLatin1Char(' ');
        QVERIFY2(numbered.size() >= 4 && numbered.count(numbered.first()) == numbered.size(), qPrintable(numbers));

        // The peripheral ends every link from its side, and advertises no more.
        deviceConnected(second, true);
        QTRY_COMPARE_WITH_TIMEOUT(came.count(), 3, 5000);
        p->disconnectFromDevice();
        QTRY_VERIFY_WITH_TIMEOUT(bluez->callsNow().contains(centralPath + QStringLiteral(" Disconnect")) &&
                                     bluez->callsNow().contains(second + QStringLiteral(" Disconnect")),
                                 5000);
        deviceConnected(centralPath, false);
        deviceConnected(second, false);
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 5000);
        QCOMPARE(went.count(), 3);
        QCOMPARE(p->state(), QLowEnergyController::UnconnectedState);
        QVERIFY(p->centrals().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(bluez->advertisementsNow().isEmpty(), 5000);
        deviceConnected(third, false);
    }

    // The virtual treadmill in -full-ftms with three centrals: each is counted and named in the
    // log, and the holder's Reset tells the others once. bluetoothd sends a value to every central
    // that subscribed, so a status meant for the others goes out once, not once for each of them.
    void severalCentralsThroughTheRelay()
    {
        bridgeoptions complete;
        complete.fullFtms = true;
        radio::install(air);
        treadmill plainTreadmill;
        QScopedPointer<virtualtreadmill> device(new virtualtreadmill(&plainTreadmill, true, nullptr, complete));
        radio::install(nullptr);
        leperipheral *p = device->peripheral();
        p->setParent(scope);
        debuglines lines(device.data());
        QMap<QString, QString> paths;
        // The complete profile adds Running Speed and Cadence, an application of its own after the
        // Fitness Machine's, whose handles it leaves as they were.
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication(&paths, 2).isEmpty() && bluez->advertisementsNow().size() == 1,
                                 5000);
        QVERIFY(paths.contains(full(0x2a53)));
        QCOMPARE(p->maxCentrals(), 4);
        const QStringList devices{centralPath, QStringLiteral("/org/bluez/hci0/dev_22_22_22_22_22_22"),
                                  QStringLiteral("/org/bluez/hci0/dev_33_33_33_33_33_33")};
        for (const QString &d : devices)
            deviceConnected(d, true);
        QTRY_COMPARE_WITH_TIMEOUT(p->centrals().size(), 3, 5000);
        QVERIFY(lines.contains(QStringLiteral("virtualtreadmill central 33:33:33:33:33:33 connected, 3 connected")));
        for (quint16 c : {0x2acd, 0x2ad9, 0x2ada})
            QCOMPARE(
                callProgram(paths.value(full(c)), bluezdbus::gattCharacteristic, QStringLiteral("StartNotify")).type(),
                QDBusMessage::ReplyMessage);

        const auto write = [&](const QString &central, const QByteArray &request) {
            return callProgram(paths.value(full(0x2ad9)), bluezdbus::gattCharacteristic, QStringLiteral("WriteValue"),
                               {request,
                                QVariantMap{{QStringLiteral("device"), QVariant::fromValue(QDBusObjectPath(central))}}})
                .type();
        };
        const auto seen = [&](quint16 characteristic, const QByteArray &value) {
            int n = 0;
            for (const QDBusMessage &m : qAsConst(signalsSeen))
                n += m.path() == paths.value(full(characteristic)) &&
                     qdbus_cast<QVariantMap>(m.arguments().at(1)).value(QStringLiteral("Value")).toByteArray() == value;
            return n;
        };
        signalsSeen.clear();
        QCOMPARE(write(devices.at(0), QByteArray::fromHex("00")), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(seen(0x2ad9, QByteArray::fromHex("800001")), 1, 5000);
        QCOMPARE(write(devices.at(1), QByteArray::fromHex("00")), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(seen(0x2ad9, QByteArray::fromHex("800005")), 1, 5000);
        QVERIFY(lines.contains(QStringLiteral("virtualtreadmill answer 80 00 05 (central 22:22:22:22:22:22)")));
        QCOMPARE(write(devices.at(0), QByteArray::fromHex("01")), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(seen(0x2ad9, QByteArray::fromHex("800101")), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(seen(0x2ada, QByteArray(1, char(0xFF))) > 0, 5000);
        // The publishing timer's next values behind it: nothing more is on its way.
        const int published = signalsSeen.size();
        QTRY_VERIFY_WITH_TIMEOUT(signalsSeen.size() > published, 5000);
        QCOMPARE(seen(0x2ada, QByteArray(1, char(0xFF))), 1);

        // One leaving, the advertisement is registered again.
        const QString advertising = adapterPath + QStringLiteral(" RegisterAdvertisement");
        const int registered = bluez->callsNow().count(advertising);
        deviceConnected(devices.at(2), false);
        QTRY_VERIFY_WITH_TIMEOUT(
            bluez->callsNow().count(advertising) == registered + 1 && bluez->advertisementsNow().size() == 1, 5000);
        QCOMPARE(p->centrals().size(), 2);

        // All gone: PaceRelay advertises again, as it always did.
        for (const QString &d : devices)
            deviceConnected(d, false);
        QTRY_VERIFY_WITH_TIMEOUT(p->centrals().isEmpty() && p->state() == QLowEnergyController::AdvertisingState, 5000);
        device.reset();
    }

    void aCentralThatUsesTheDatabaseIsConnected()
    {
        leperipheral *p = advertisingPeripheral();
        lelocalservice *s = p->addService(fitnessService(), scope);
        QMap<QString, QString> paths;
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication(&paths).isEmpty(), 5000);
        QSignalSpy connected(p, &leperipheral::connected);
        QSignalSpy written(s, &lelocalservice::characteristicChanged);
        const QVariantMap options{{QStringLiteral("device"), QVariant::fromValue(QDBusObjectPath(centralPath))}};
        callProgram(paths.value(full(0x2ad9)), bluezdbus::gattCharacteristic, QStringLiteral("WriteValue"),
                    {QByteArray::fromHex("00"), options});
        QCOMPARE(connected.count(), 1);
        QCOMPARE(written.count(), 1);
        QCOMPARE(p->remoteAddress(), QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")));
    }

    void addedAgainReplaces()
    {
        leperipheral *p = air->createPeripheral(scope);
        QPointer<lelocalservice> first = p->addService(fitnessService(), scope);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty(), 5000);
        const QString firstPath = liveApplication();
        lelocalservice *second = p->addService(fitnessService(), scope);
        QCOMPARE(first->state(), QLowEnergyService::InvalidService);
        QCOMPARE(second->state(), QLowEnergyService::LocalService);
        QTRY_VERIFY_WITH_TIMEOUT(bluez->unregisteredNow().contains(firstPath), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty() && liveApplication() != firstPath, 5000);
        // The replaced one answers nothing any more.
        const QDBusMessage r = callProgram(firstPath, bluezdbus::objectManager, QStringLiteral("GetManagedObjects"));
        QCOMPARE(r.type(), QDBusMessage::ErrorMessage);
        // Added twice in a row before bluetoothd answered: still one live service.
        p->addService(fitnessService(), scope);
        lelocalservice *last = p->addService(fitnessService(), scope);
        QTRY_VERIFY_WITH_TIMEOUT(!liveApplication().isEmpty(), 5000);
        QCOMPARE(last->state(), QLowEnergyService::LocalService);
        QCOMPARE(second->state(), QLowEnergyService::InvalidService);
    }

    void poweredOnWhenOff()
    {
        bluezradio other(bluezadapter::all(*bus).at(1), *bus);
        leperipheral *p = other.createPeripheral(scope);
        QCOMPARE(p->localAddress(), QBluetoothAddress(QStringLiteral("00:AA:01:01:00:01")));
        QTRY_VERIFY_WITH_TIMEOUT(bluez->callsNow().contains(QStringLiteral("/org/bluez/hci1 Set")), 5000);
        delete p;
    }
};

QTEST_GUILESS_MAIN(tst_bluezperipheral)
#include "tst_bluezperipheral.moc"
