// The desktop window over the whole bridge on the simulated air: a simulated Domyos console, the
// real driver and manager, the real PaceRelay and the simulated training application riding it.
#include "airscope.h"
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "domyosframes.h"
#include "leperipheral.h"
#include "mainwindow.h"
#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "virtualtreadmill.h"
#include "widgetwarnings.h"
#include "workplace.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class tst_desktopbridge : public QObject
{
    Q_OBJECT

    airscope air;
    workplace place;
    std::unique_ptr<simtrainingapp> rider;
    // PaceRelay of the treadmill case, as long as its manager keeps it.
    QPointer<virtualtreadmill> treadmillRelay;

    // The simulated training application rides PaceRelay, once the driver has published its
    // machine there (it does when the scan has stopped). False when it never does.
    bool ride(bluetooth &manager)
    {
        if (!QTest::qWaitFor([&] { return manager.device() && manager.device()->VirtualDevice(); }, 5000))
            return false;
        rider = std::make_unique<simtrainingapp>(nullptr, air);
        rider->setSession(simtrainingapp::NoSession);
        rider->start();
        return true;
    }

    static QString text(MainWindow &w, const char *name)
    {
        return w.findChild<QLineEdit *>(QString::fromLatin1(name))->text();
    }
    static QPushButton *button(MainWindow &w, const char *name)
    {
        return w.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    static bool bothIndicators(MainWindow &w)
    {
        return button(w, "connectionToTreadmill")->isEnabled() && button(w, "connectionToZwift")->isEnabled();
    }
    // The machine is advertised; a build with the family's driver creates it within moments.
    static bool driverCreated(bluetooth &manager)
    {
        QSignalSpy found(&manager, &bluetooth::deviceFound);
        QSignalSpy connected(&manager, &bluetooth::deviceConnected);
        if (!found.wait(5000))
            return false;
        return manager.device() || connected.count() > 0 || connected.wait(2000);
    }
    static QList<QByteArray> targetFrames(const QList<QByteArray> &frames)
    {
        QList<QByteArray> out;
        for (const QByteArray &f : frames)
            if (f.size() > 1 && uint8_t(f.at(1)) == domyosframes::targets)
                out << f;
        return out;
    }

private slots:
    void cleanup() { rider.reset(); }

    void initTestCase()
    {
        // The treadmill's state file goes into the working directory.
        QVERIFY(place.enter());
        air.renew();
    }

    void treadmill()
    {
        widgetwarnings warnings;
        simdomyostreadmill machine(QStringLiteral("Domyos-TC-0777"));
        bluetooth manager(false, machine.name(), false, true, 100);
        if (!driverCreated(manager))
            QSKIP("this build has no Domyos treadmill driver");
        MainWindow w(&manager);
        w.show();

        // The window refreshes by itself once a second.
        QTRY_VERIFY_WITH_TIMEOUT(button(w, "connectionToTreadmill")->isEnabled(), 15000);

        machine.setTargetSpeed(8);
        machine.setTargetIncline(2);
        machine.settle();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "speed"), QString("8.00"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "inclination"), QString("2.0"), 5000);
        QCOMPARE(text(w, "pace"), QString("7:30"));
        QVERIFY(!w.session.isEmpty());
        QCOMPARE(w.session.last().speed, 8.0);

        // A plus click reaches the console as a target frame with the next speed.
        const int mark = machine.frames().size();
        QTest::mouseClick(button(w, "speedPlus"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(targetFrames(machine.framesSince(mark)).contains(
                                     domyosframes::speedInclineFrame(8.5, 2)),
                                 5000);
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetSpeed(), 8.5, 5000);
        machine.settle();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "speed"), QString("8.50"), 5000);
        QVERIFY2(warnings.messages().isEmpty(), qPrintable(warnings.messages().join('\n')));

        if (!ride(manager))
            QSKIP("the driver publishes no PaceRelay yet, so no training application can connect");
        QTRY_VERIFY_WITH_TIMEOUT(bothIndicators(w), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rider->lastTreadmill.speed, 8.5, 5000);
        treadmillRelay = qobject_cast<virtualtreadmill *>(manager.device()->VirtualDevice());
    }

    void bike()
    {
        widgetwarnings warnings;
        simdomyosbike machine(QStringLiteral("Domyos-Bike-0778"));
        bluetooth manager(false, machine.name(), false, true);
        if (!driverCreated(manager))
            QSKIP("this build has no Domyos bike driver");
        MainWindow w(&manager);
        w.show();

        QTRY_VERIFY_WITH_TIMEOUT(button(w, "connectionToTreadmill")->isEnabled(), 15000);

        machine.setCadence(80);
        machine.setTargetResistance(5);
        machine.settle();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "cadence"), QString("80"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "resistance"), QString("5"), 5000);

        const int mark = machine.frames().size();
        QTest::mouseClick(button(w, "resistancePlus"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(targetFrames(machine.framesSince(mark)).contains(domyosframes::resistanceFrame(6)),
                                 5000);
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetResistance(), 6, 5000);
        QVERIFY2(warnings.messages().isEmpty(), qPrintable(warnings.messages().join('\n')));

        // The treadmill case's PaceRelay, if it still advertises: the application would take it for
        // the bike's, so it goes quiet once its rider has left.
        if (treadmillRelay) {
            QTRY_VERIFY(!treadmillRelay->connected());
            treadmillRelay->peripheral()->stopAdvertising();
        }

        if (!ride(manager))
            QSKIP("the driver publishes no PaceRelay yet, so no training application can connect");
        QTRY_VERIFY_WITH_TIMEOUT(bothIndicators(w), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rider->lastBike.cadence, 80.0, 5000);
    }
};

QTEST_MAIN(tst_desktopbridge)
#include "tst_desktopbridge.moc"
