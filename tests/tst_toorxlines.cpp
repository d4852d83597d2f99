// Toorx RFCOMM lines: the poll frame and the 17-byte status line.
#include "toorxlines.h"

#include <QTest>

// Checks the poll frame and both directions of the status line codec, byte by byte. decodeStatus()
// takes 17 bytes and fills a status; encodeStatus() builds such a line for the machine's side. The
// last byte has two roles, a newline or a heart rate, and a line of another length is refused
// without touching the result.
class tst_toorxlines : public QObject
{
    Q_OBJECT
private slots:
    void pollFrame() { QCOMPARE(toorxlines::poll(), QByteArray::fromHex("5517010153")); }

    void statusLine()
    {
        // 300 s, distance 250, energy 31, 11.00 km/h, 5 %, then the newline.
        const QByteArray line = QByteArray::fromHex("55178100000000"
                                                    "012c"
                                                    "00fa"
                                                    "001f"
                                                    "044c"
                                                    "05"
                                                    "0a");
        // Seven leading bytes, four two-byte fields, the inclination and the last byte: 7 + 8 + 1
        // + 1 = 17.
        QCOMPARE(line.size(), 17);
        toorxlines::status s;
        QVERIFY(toorxlines::decodeStatus(line, s));
        QCOMPARE(int(s.elapsedSeconds), 300);
        QCOMPARE(int(s.distance), 250);
        QCOMPARE(int(s.energy), 31);
        QCOMPARE(s.speedKmh, 11.0);
        QCOMPARE(int(s.inclinationPercent), 5);
        // The terminating newline is not a heart rate.
        QVERIFY(!s.hasHeart);
        QCOMPARE(int(s.heartBpm), 0);
    }

    void speedIsBigEndianHundredths_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("speed");
        QTest::newRow("00 00") << QByteArray::fromHex("0000") << 0.0;
        QTest::newRow("02 26") << QByteArray::fromHex("0226") << 5.5;
        QTest::newRow("04 b0") << QByteArray::fromHex("04b0") << 12.0;
        QTest::newRow("00 01") << QByteArray::fromHex("0001") << 0.01;
    }

    void speedIsBigEndianHundredths()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(double, speed);
        // The other bytes can stay zero because decoding does not insist on the leading bytes of a
        // real line.
        QByteArray line(17, char(0));
        // The speed sits in bytes 13 and 14, high byte first: 02 26 is 0x0226 = 550 hundredths, or
        // 5.5 km/h.
        line.replace(13, 2, bytes);
        line[16] = '\n';
        toorxlines::status s;
        QVERIFY(toorxlines::decodeStatus(line, s));
        QCOMPARE(s.speedKmh, speed);
    }

    void heartOnlyFromARealByte()
    {
        QByteArray line(17, char(0));
        // The same byte that is a newline elsewhere. Since 0x0A means no heart rate, 10 bpm can't
        // be told from a line end.
        line[16] = char(140);
        toorxlines::status s;
        QVERIFY(toorxlines::decodeStatus(line, s));
        QVERIFY(s.hasHeart);
        QCOMPARE(int(s.heartBpm), 140);
    }

    void otherLengths_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("16") << 16;
        QTest::newRow("18") << 18;
        QTest::newRow("1") << 1;
    }

    void otherLengths()
    {
        QFETCH(int, length);
        QByteArray line(length, char(0x05));
        line[length - 1] = '\n';
        toorxlines::status s;
        // A marker for untouched output: had the 05 05 bytes been decoded, this would be 0x0505 =
        // 1285.
        s.elapsedSeconds = 42;
        QVERIFY(!toorxlines::decodeStatus(line, s));
        QCOMPARE(int(s.elapsedSeconds), 42);
    }

    void machineSideRoundTrip()
    {
        toorxlines::status v;
        v.elapsedSeconds = 1234;
        v.distance = 1500;
        v.energy = 88;
        v.speedKmh = 9.75;
        v.inclinationPercent = 3;
        const QByteArray line = toorxlines::encodeStatus(v);
        QCOMPARE(line.size(), 17);
        // v has no heart rate, so the encoder closes the line with a newline.
        QCOMPARE(line.back(), '\n');
        // 9.75 km/h is 975 hundredths, 0x03CF.
        QCOMPARE(line.mid(13, 2), QByteArray::fromHex("03cf"));
        toorxlines::status s;
        QVERIFY(toorxlines::decodeStatus(line, s));
        QCOMPARE(int(s.elapsedSeconds), 1234);
        QCOMPARE(int(s.distance), 1500);
        QCOMPARE(int(s.energy), 88);
        QCOMPARE(s.speedKmh, 9.75);
        QCOMPARE(int(s.inclinationPercent), 3);
        QVERIFY(!s.hasHeart);
    }
};

// The codec consists of plain function calls, so no application object or event loop is needed.
QTEST_APPLESS_MAIN(tst_toorxlines)
#include "tst_toorxlines.moc"
