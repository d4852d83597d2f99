// Echelon Connect Sport frames: the counter-stamped poll, the start-up frames, the 13-byte status
// and the values derived from the cadence.
#include "echelonframes.h"

#include <QTest>

class tst_echelonframes : public QObject
{
    Q_OBJECT
private slots:
    void pollCountersAndChecksums()
    {
        QCOMPARE(echelonframes::poll(1), QByteArray::fromHex("f0a0010192"));
        QCOMPARE(echelonframes::poll(2), QByteArray::fromHex("f0a0010293"));
        QCOMPARE(echelonframes::poll(255), QByteArray::fromHex("f0a001ff90"));
        // A whole cycle: 1, 2, ..., 255 and back to 1, each with its checksum.
        uint8_t counter = 1;
        for (int i = 1; i <= 255; ++i) {
            QCOMPARE(int(counter), i);
            const QByteArray f = echelonframes::poll(counter);
            QCOMPARE(f.size(), 5);
            QCOMPARE(f.left(3), QByteArray::fromHex("f0a001"));
            QCOMPARE(uint8_t(f.at(4)), uint8_t((0x91 + i) & 0xFF));
            counter = echelonframes::nextCounter(counter);
        }
        QCOMPARE(int(counter), 1);
        QCOMPARE(echelonframes::poll(counter), QByteArray::fromHex("f0a0010192"));
    }

    void startupFrames()
    {
        QCOMPARE(echelonframes::startupA(), QByteArray::fromHex("f0a10091"));
        QCOMPARE(echelonframes::startupB(), QByteArray::fromHex("f0a30093"));
        QCOMPARE(echelonframes::startupC(), QByteArray::fromHex("f0b00101a2"));
        const QByteArray a = echelonframes::startupA();
        QCOMPARE(echelonframes::startup(),
                 (QList<QByteArray>{a, a, a, a, echelonframes::startupB(), a, echelonframes::startupC()}));
    }

    void status()
    {
        // Console 125 s and 5.00 km, cadence 60.
        const QByteArray n = QByteArray::fromHex("f0d109007d000001f4003c0000");
        echelonframes::status s;
        QVERIFY(echelonframes::decodeStatus(n, s));
        QCOMPARE(int(s.cadence), 60);
        QCOMPARE(int(s.elapsedSeconds), 125);
        QCOMPARE(echelonframes::consoleTime(s.elapsedSeconds), QString("00:02:05"));
        QCOMPARE(s.distanceHundredths / 100.0, 5.0);
        QCOMPARE(echelonframes::speedFromCadence(s.cadence), 22.4985732);
        // The bike's side builds the same fields.
        echelonframes::status back;
        QVERIFY(echelonframes::decodeStatus(echelonframes::encodeStatus(s), back));
        QCOMPARE(int(back.cadence), 60);
        QCOMPARE(int(back.elapsedSeconds), 125);
        QCOMPARE(int(back.distanceHundredths), 500);
    }

    void otherLengthsIgnored_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("12") << 12;
        QTest::newRow("14") << 14;
        QTest::newRow("empty") << 0;
    }

    void otherLengthsIgnored()
    {
        QFETCH(int, length);
        echelonframes::status s;
        s.cadence = 77;
        QVERIFY(!echelonframes::decodeStatus(QByteArray(length, char(0x3c)), s));
        QCOMPARE(int(s.cadence), 77);
    }

    void consoleTime_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("00 7D") << 0x7D << "00:02:05";
        QTest::newRow("zero") << 0 << "00:00:00";
        QTest::newRow("59:59") << 3599 << "00:59:59";
        QTest::newRow("an hour") << 3600 << "";
    }

    void consoleTime()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(echelonframes::consoleTime(uint16_t(seconds)), text);
    }

    void oneSecondAtSixty()
    {
        echelonframes::crank c;
        echelonframes::integrate(c, 60, 1000);
        QCOMPARE(c.revolutions, 1.0);
        QCOMPARE(int(c.eventTime), 1024);
        const double km = echelonframes::speedFromCadence(60) * 1000 / 3600000.0;
        QVERIFY(qAbs(km - 0.00625) < 0.00001);
        // The event time wraps at 65536.
        c.eventTime = 65000;
        echelonframes::integrate(c, 60, 1000);
        QCOMPARE(int(c.eventTime), (65000 + 1024) - 65536);
        QCOMPARE(c.revolutions, 2.0);
        // 333 ms is 340.992 ticks, truncated.
        echelonframes::integrate(c, 0, 333);
        QCOMPARE(int(c.eventTime), (65000 + 1024) - 65536 + 340);
        QCOMPARE(c.revolutions, 2.0);
    }

    void wholeRevolutionsOnly()
    {
        QVERIFY(!echelonframes::completedRevolution(0.9, 0));
        QVERIFY(echelonframes::completedRevolution(1.0, 0));
        QVERIFY(!echelonframes::completedRevolution(1.7, 1.2));
        QVERIFY(echelonframes::completedRevolution(3.1, 1.2));
        // Past 65536 the count keeps advancing, and the published 16-bit count wraps.
        QVERIFY(echelonframes::completedRevolution(65536.25, 65535.5));
        QVERIFY(echelonframes::completedRevolution(65537.0, 65536.25));
        QCOMPARE(echelonframes::wrapRevolutions(65536.25), 0.25);
        QCOMPARE(echelonframes::wrapRevolutions(70000.5), 70000.5 - 65536);
        QCOMPARE(echelonframes::wrapRevolutions(1234.5), 1234.5);
    }

    void watts_data()
    {
        QTest::addColumn<int>("cadence");
        QTest::addColumn<int>("resistance");
        QTest::addColumn<int>("watts");
        QTest::newRow("still") << 0 << 10 << 0;
        QTest::newRow("60 rpm") << 60 << 0 << 13;
        QTest::newRow("90 rpm") << 90 << 0 << 25;
        QTest::newRow("100 rpm") << 100 << 0 << 31;
        QTest::newRow("60 rpm level 10") << 60 << 10 << 34;
        QTest::newRow("huge level stays in range") << 255 << 127 << 65535;
    }

    void watts()
    {
        QFETCH(int, cadence);
        QFETCH(int, resistance);
        QFETCH(int, watts);
        QCOMPARE(int(echelonframes::watts(uint8_t(cadence), int8_t(resistance))), watts);
    }

    // An hour at 200 W is 720 kJ of work, some 717 kcal spent at 24 %; nothing without power.
    void energy()
    {
        QCOMPARE(echelonframes::kcal(200, 3600 * 1000), 200.0 * 3600 / 4184 / 0.24);
        QVERIFY(qAbs(echelonframes::kcal(200, 3600 * 1000) - 717.0) < 0.5);
        QCOMPARE(echelonframes::kcal(13, 1000), 13 / 4184.0 / 0.24);
        QCOMPARE(echelonframes::kcal(0, 1000), 0.0);
        QCOMPARE(echelonframes::kcal(150, 0), 0.0);
        QCOMPARE(echelonframes::kcal(150, -5), 0.0);
    }

    void resistanceLimits_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("sent");
        QTest::newRow("20") << 20 << 15;
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("15") << 15 << 15;
        QTest::newRow("8") << 8 << 8;
        QTest::newRow("-5 stays") << -5 << -5;
    }

    void resistanceLimits()
    {
        QFETCH(int, requested);
        QFETCH(int, sent);
        QCOMPARE(int(echelonframes::limitResistance(int8_t(requested))), sent);
    }
};

QTEST_APPLESS_MAIN(tst_echelonframes)
#include "tst_echelonframes.moc"
