// The stand-alone set-ups: -only-virtualtreadmill and -only-virtualbike over a placeholder
// machine, without an adapter, on the simulated air with the training application, and in process.
#include "airscope.h"
#include "bike.h"
#include "controlpoint.h"
#include "leperipheral.h"
#include "options.h"
#include "programrun.h"
#include "requestvalues.h"
#include "simcentral.h"
#include "simlocalservice.h"
#include "simperipheral.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "startup.h"
#include "virtualbike.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"
#include "workplace.h"

#include <QLowEnergyCharacteristicData>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <vector>

class tst_standalone : public QObject
{
    Q_OBJECT

    void parse(std::vector<const char *> args)
    {
        resetOptions();
        args.insert(args.begin(), "kestrun");
        parseCommandLine(int(args.size()), const_cast<char **>(args.data()));
    }

private slots:
    void initTestCase()
    {
        // A settings store of its own: test executables run side by side.
        useOwnSettings(QStringLiteral("Kestrun-tst_standalone"));
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
    }

    void withoutAdapter_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("retry");
        QTest::newRow("treadmill") << "-only-virtualtreadmill"
                                   << "virtualtreadmill"
                                   << "virtualtreadmill advertising again";
        QTest::newRow("bike") << "-only-virtualbike"
                              << "virtualbike"
                              << "virtualbike::reconnect";
    }
    void withoutAdapter()
    {
        QFETCH(QString, option);
        QFETCH(QString, prefix);
        QFETCH(QString, retry);
        programrun run({option, "-no-gui"});
        QVERIFY(run.started());
        const QString failure = prefix + "::controller:ERROR AdvertisingError";
        QVERIFY2(run.waitForError(failure), qPrintable(run.errorOutput()));
        // It keeps running and tries again later, not in a loop.
        QVERIFY(run.waitForError(retry, 5000));
        QTest::qWait(1000);
        QCOMPARE(run.process.state(), QProcess::Running);
        QVERIFY(run.logText().contains(failure));
        QVERIFY(run.errorOutput().count(failure) <= 8);
        QVERIFY(!run.logText().contains("no bluetooth dongle found!")); // no discovery manager here

        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(run.logText().contains("SIGINT"));
        QVERIFY(!run.errorOutput().contains("ERROR: AddressSanitizer"));
    }

    void simulatedTreadmillRide()
    {
        programrun run({"-only-virtualtreadmill", "-no-gui", "-simulate", "training-app"});
        QVERIFY(run.started());
        QVERIFY2(run.waitForError("simtrainingapp ready, TreadmillProfile"), qPrintable(run.errorOutput()));
        QVERIFY(run.waitForError(
            "simtrainingapp Treadmill Data: speed 0 km/h, inclination 0 %, ramp angle 0 deg, heart 0 bpm"));
        QVERIFY(run.waitForError("request to start", 10000));
        QVERIFY(run.waitForError("new requested speed 8", 10000));
        QVERIFY(!run.errorOutput().contains("AdvertisingError"));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(run.logText().contains("new requested speed 8"));
    }

    void simulatedBikeRide()
    {
        programrun run({"-only-virtualbike", "-no-gui", "-heart-service", "-simulate", "training-app"});
        QVERIFY(run.started());
        QVERIFY2(run.waitForError("simtrainingapp ready, BikeProfile"), qPrintable(run.errorOutput()));
        QVERIFY(run.waitForError("simtrainingapp answer 80 00 01 (Request Control: success)"));
        QVERIFY(run.waitForError(
            "simtrainingapp Indoor Bike Data: speed 0 km/h, cadence 0 rpm, resistance 0, power 0 W, heart 0 bpm"));
        QVERIFY(run.waitForError("simtrainingapp Heart Rate Measurement: 0 bpm"));
        QVERIFY(run.waitForError("simtrainingapp answer 80 01 01 (Reset: success)", 10000));
        QVERIFY(run.waitForError("indoor bike simulation parameters", 15000));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
    }

    void whichDevice()
    {
        airscope air;
        air.renew();
        QList<QObject *> made;

        parse({"-no-gui"});
        QVERIFY(createStandaloneVirtualDevice() == nullptr);
        parse({"-qml", "-only-virtualbike"});
        QVERIFY(createStandaloneVirtualDevice() == nullptr);

        parse({"-only-virtualtreadmill"});
        QObject *d = createStandaloneVirtualDevice();
        QVERIFY(qobject_cast<virtualtreadmill *>(d));
        made << d;
        parse({"-only-virtualtreadmill", "-only-virtualbike"});
        d = createStandaloneVirtualDevice();
        QVERIFY(qobject_cast<virtualbike *>(d));
        made << d;

        for (QObject *o : made) {
            if (auto *t = qobject_cast<virtualtreadmill *>(o)) {
                delete t->attachedTreadmill();
                delete t->peripheral();
            }
            if (auto *b = qobject_cast<virtualbike *>(o)) {
                delete b->attachedBike();
                delete b->peripheral();
            }
        }
        qDeleteAll(made);
        air.reset();
        resetOptions();
    }

    // The bike's offset and gain are 4 and 1 whatever the options say; the options only reach drivers.
    void bikeTakesFixedOffsetAndGain()
    {
        airscope air;
        air.renew();
        parse({"-only-virtualbike", "-bike-resistance-gain", "3", "-bike-resistance-offset", "9", "-heart-service"});
        auto *device = qobject_cast<virtualbike *>(createStandaloneVirtualDevice());
        QVERIFY(device);
        auto *app = new simtrainingapp(nullptr, air);
        debuglines seen(app);
        seen.listen(device);
        app->start();
        QTRY_VERIFY_WITH_TIMEOUT(app->isReady(), 5000);
        // -heart-service reaches the stand-alone device.
        QCOMPARE(app->servicesFound.size(), 2);
        QVERIFY2(app->writeControlPoint(QByteArray::fromHex("11000096002833")), qPrintable(seen.lines.join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(app->responses.size(), 1, 2000);
        QCOMPARE(device->attachedBike()->requestedResistance, std::optional<int8_t>(6));
        // The placeholder machine reports zeros.
        QTRY_VERIFY_WITH_TIMEOUT(app->indoorBikeDataCount > 0, 3000);
        QCOMPARE(app->lastRaw.value(QBluetoothUuid(quint16(0x2AD2))), QByteArray::fromHex("6402000000000000000000"));

        delete app;
        delete device->attachedBike();
        delete device->peripheral();
        delete device;
        air.reset();
        resetOptions();
    }
};

QTEST_GUILESS_MAIN(tst_standalone)
#include "tst_standalone.moc"
