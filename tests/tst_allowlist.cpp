// The user's allow-list of centrals (-allow-central) on the simulated air: a central on the list
// drives the machine as ever, one that is not is refused and logged (answered "control not
// permitted" where the profile answers), and without a list nothing changes. Treadmill, bike and
// cadence sensor, in both profiles.
#include "bike.h"
#include "centralallowlist.h"
#include "controlpoint.h"
#include "hexbytes.h"
#include "quietapp.h"
#include "simcentral.h"
#include "simradio.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"
#include "workplace.h"

#include <QSettings>
#include <QTest>

class tst_allowlist : public QObject, relaybench<bluetoothdevice, relaydevice>
{
    Q_OBJECT

    void bringUp(const QString &kind, bool full)
    {
        bridgeoptions options;
        options.fullFtms = full;
        QSettings().setValue(QStringLiteral("bike_cadence_sensor"), kind == QLatin1String("cadence"));
        if (kind == QLatin1String("treadmill")) {
            auto *t = new treadmill;
            machine = t;
            device = new virtualtreadmill(t, true, nullptr, options);
        } else {
            auto *b = new bike;
            machine = b;
            device = new virtualbike(b, false, true, 4, 1, nullptr, options);
        }
        log = new debuglines(device);
        app = new quietapp(air);
    }

    QBluetoothAddress appAddress() const
    {
        auto *link = qobject_cast<simcentral *>(app->link());
        return link ? link->localAddress() : QBluetoothAddress();
    }

    // Writes a request and waits until the stack confirmed it and, when an answer is expected,
    // for the answer: "80 op result" or "10 op result"; empty when none is expected.
    QByteArray ask(const QByteArray &request, bool sc, bool answered)
    {
        const int confirmed = app->requestsConfirmed;
        const int before = app->responses.size() + app->scResponses.size();
        if (!(sc ? app->writeScControlPoint(request) : app->writeControlPoint(request)))
            return QByteArray("no control point");
        if (!QTest::qWaitFor([&] { return app->requestsConfirmed > confirmed; }, 3000))
            return QByteArray("not confirmed");
        if (!answered)
            return QByteArray();
        if (!QTest::qWaitFor([&] { return app->responses.size() + app->scResponses.size() > before; }, 3000))
            return QByteArray("no answer");
        if (sc)
            return app->scResponses.last();
        const controlpoint::responseinfo r = app->responses.last();
        return controlpoint::response(r.requestOp, r.result);
    }

    QString pending() const
    {
        if (auto *t = qobject_cast<treadmill *>(machine))
            if (t->requestedSpeed)
                return QStringLiteral("speed ") + QString::number(*t->requestedSpeed);
        if (auto *b = qobject_cast<bike *>(machine))
            if (b->requestedResistance)
                return QStringLiteral("resistance ") + QString::number(*b->requestedResistance);
        return QStringLiteral("none");
    }

    int refusals() const
    {
        int n = 0;
        for (const QString &l : log->lines)
            n += l.contains(QLatin1String(" control point write refused, "));
        return n;
    }

private slots:
    void initTestCase() { useOwnSettings(QStringLiteral("tst_allowlist")); }
    void init() { openBench(); }
    void cleanup()
    {
        closeBench();
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
    }

    void controlPointWrites_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("list");        // listed, other (the central is not on it), none
        QTest::addColumn<QByteArray>("answer");   // empty: the profile answers nothing
        QTest::addColumn<QString>("reaches");     // what the machine is asked for, or none
        QTest::addColumn<QString>("refusedLine"); // the log line, after "<who> control point write refused, "

        const QByteArray none;
        const QString refused = QStringLiteral("central %1 not on the allow-list: ");
        for (const char *list : {"listed", "other", "none"}) {
            const bool off = !strcmp(list, "other");
            const QString line = off ? refused : QString();
            QTest::addRow("treadmill, default, %s", list)
                << "treadmill" << false << list << none << (off ? "none" : "speed 10")
                << (off ? line + QStringLiteral("02 e8 03") : QString());
            QTest::addRow("treadmill, full, %s", list)
                << "treadmill" << true << list << (off ? hex("800205") : hex("800201")) << (off ? "none" : "speed 10")
                << (off ? line + QStringLiteral("02 e8 03") : QString());
            QTest::addRow("bike, default, %s", list)
                << "bike" << false << list << (off ? hex("800405") : hex("800401")) << (off ? "none" : "resistance 8")
                << (off ? line + QStringLiteral("04 50") : QString());
            QTest::addRow("bike, full, %s", list)
                << "bike" << true << list << (off ? hex("800405") : hex("800401")) << (off ? "none" : "resistance 8")
                << (off ? line + QStringLiteral("04 50") : QString());
            QTest::addRow("cadence, default, %s", list) << "cadence" << false << list << none << "none"
                                                        << (off ? line + QStringLiteral("01 00 00 00 00") : QString());
            QTest::addRow("cadence, full, %s", list)
                << "cadence" << true << list << (off ? hex("100104") : hex("100102")) << "none"
                << (off ? line + QStringLiteral("01 00 00 00 00") : QString());
        }
    }
    void controlPointWrites()
    {
        QFETCH(QString, kind);
        QFETCH(bool, full);
        QFETCH(QString, list);
        QFETCH(QByteArray, answer);
        QFETCH(QString, reaches);
        QFETCH(QString, refusedLine);
        bringUp(kind, full);
        QVERIFY(ready());
        const QBluetoothAddress self = appAddress();
        QVERIFY(!self.isNull());
        const QBluetoothAddress stranger(QStringLiteral("AA:BB:CC:DD:EE:01"));
        centralallowlist allowed;
        if (list == QLatin1String("listed"))
            allowed.addresses = {stranger, self};
        else if (list == QLatin1String("other"))
            allowed.addresses = {stranger};
        device->setAllowedCentrals(allowed);
        const bool refused = !refusedLine.isEmpty();
        const QString who =
            kind == QLatin1String("treadmill") ? QStringLiteral("virtualtreadmill") : QStringLiteral("virtualbike");
        const bool sc = kind == QLatin1String("cadence");
        int expectedRefusals = 0;

        // The complete profile wants control first; a central kept off does not get it either.
        if (full && !sc) {
            QCOMPARE(ask(controlpoint::requestControl(), false, true), refused ? hex("800005") : hex("800001"));
            expectedRefusals += refused;
        }
        const QByteArray request = sc                                   ? hex("0100000000")
                                   : kind == QLatin1String("treadmill") ? controlpoint::setTargetSpeed(10)
                                                                        : controlpoint::setTargetResistanceLevel(80);
        QCOMPARE(ask(request, sc, !answer.isEmpty()), answer);
        expectedRefusals += refused;
        if (reaches == QLatin1String("none"))
            QCOMPARE(pending(), reaches);
        else
            QTRY_COMPARE_WITH_TIMEOUT(pending(), reaches, 3000);

        if (refused)
            QVERIFY2(log->contains(who + QStringLiteral(" control point write refused, ") +
                                   refusedLine.arg(self.toString())),
                     qPrintable(log->lines.join(QLatin1Char('\n'))));
        QCOMPARE(refusals(), expectedRefusals);
        // What the machine reports still reaches everyone.
        const int values = app->treadmillDataCount + app->indoorBikeDataCount + app->cscCount;
        QTRY_VERIFY_WITH_TIMEOUT(app->treadmillDataCount + app->indoorBikeDataCount + app->cscCount > values, 3000);
        QVERIFY(app->isReady());
    }

    void whoIsAllowed_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("writer"); // empty: the stack did not name the central
        QTest::addColumn<bool>("allowed");
        const QStringList two{"00:11:22:33:44:55", "66:77:88:99:AA:BB"};
        QTest::newRow("no list, named") << QStringList() << "00:11:22:33:44:55" << true;
        QTest::newRow("no list, unnamed") << QStringList() << QString() << true;
        QTest::newRow("listed") << two << "66:77:88:99:AA:BB" << true;
        QTest::newRow("not listed") << two << "66:77:88:99:AA:BC" << false;
        // It cannot be told from a central that is not listed.
        QTest::newRow("unnamed, with a list") << two << QString() << false;
    }
    void whoIsAllowed()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, writer);
        QFETCH(bool, allowed);
        centralallowlist l;
        for (const QString &a : list)
            l.addresses << QBluetoothAddress(a);
        QCOMPARE(l.allows(writer.isEmpty() ? QBluetoothAddress() : QBluetoothAddress(writer)), allowed);
    }

    void settingList_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QStringList>("bad");
        QTest::newRow("empty") << ""
                               << "" << QStringList();
        QTest::newRow("commas") << "00:11:22:33:44:55,66:77:88:99:aa:bb"
                                << "00:11:22:33:44:55, 66:77:88:99:AA:BB" << QStringList();
        QTest::newRow("spaces and both, twice") << " 00:11:22:33:44:55 , 66:77:88:99:AA:BB  00:11:22:33:44:55"
                                                << "00:11:22:33:44:55, 66:77:88:99:AA:BB" << QStringList();
        QTest::newRow("bad ones left out")
            << "phone, 00:11:22:33:44:55, 001122334455, 00:00:00:00:00:00, 00:11:22:33:44:5G"
            << "00:11:22:33:44:55" << QStringList{"phone", "001122334455", "00:00:00:00:00:00", "00:11:22:33:44:5G"};
    }
    void settingList()
    {
        QFETCH(QString, setting);
        QFETCH(QString, kept);
        QFETCH(QStringList, bad);
        QStringList seen;
        const centralallowlist l = centralallowlist::fromSetting(setting, &seen);
        QCOMPARE(l.text(), kept);
        QCOMPARE(seen, bad);
    }
};

QTEST_GUILESS_MAIN(tst_allowlist)
#include "tst_allowlist.moc"
