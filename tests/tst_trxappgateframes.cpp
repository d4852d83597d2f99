// TRX AppGate frames: the fixed frames, their checksums and the 19-byte status frame.
#include "trxappgateframes.h"

#include <QTest>

// Pins the byte layout of the machine's frames against literal values, with no link or driver
// involved. The field tests start from a neutral 19-byte frame, overwrite only the bytes of the
// fields they look at and decode the result, so a failure points straight at those fields. The
// last test goes the other way round: it encodes values as the machine would and expects the
// decoder to return the same ones.
class tst_trxappgateframes : public QObject
{
    Q_OBJECT

    // A status frame whose value bytes all carry zero (0x01), with some bytes replaced.
    static QByteArray statusWith(std::initializer_list<std::pair<int, uint8_t>> bytes)
    {
        // Value bytes travel as value plus one, so the fill of 0x01 reads as zero in the fields a
        // test leaves alone. The last byte stays 0x01 too instead of a sum, and the tests expect
        // decodeStatus() to take such a frame.
        QByteArray f(trxappgateframes::statusLength, char(0x01));
        for (const auto &b : bytes)
            f[b.first] = static_cast<char>(b.second);
        return f;
    }

private slots:
    void fixedFrames()
    {
        QCOMPARE(trxappgateframes::poll(), QByteArray::fromHex("f0a201d366"));
        const QList<QByteArray> expected = {
            QByteArray::fromHex("f0a0010192"),
            QByteArray::fromHex("f0a501d3046d"),
            QByteArray::fromHex("f0a001d364"),
            QByteArray::fromHex("f0a101d365"),
            QByteArray::fromHex("f0a001d364"),
            QByteArray::fromHex("f0a301d301150102510151"
                                "23"),
            QByteArray::fromHex("f0a401d30101010101010101010101"
                                "73"),
            QByteArray::fromHex("f0af01d30275"),
        };
        QCOMPARE(trxappgateframes::startup(), expected);
        // Every one of them ends with the sum of its other bytes.
        for (const QByteArray &f : expected + QList<QByteArray>{trxappgateframes::poll()}) {
            QCOMPARE(f.at(0), char(0xF0));
            // The sum is kept modulo 256: for the poll, f0 + a2 + 01 + d3 is 0x266, which leaves
            // 0x66. The cast stops a signed char from comparing as a negative number.
            QCOMPARE(uint8_t(f.back()), trxappgateframes::checksum(f.left(f.size() - 1)));
        }
    }

    void speedDigits_data()
    {
        QTest::addColumn<int>("b12");
        QTest::addColumn<int>("b13");
        QTest::addColumn<double>("speed");
        // Byte 12 counts tens of km/h and byte 13 tenths, each plus one. 0x38 is 56, so the first
        // row is 0 + 55 / 10 = 5.5, and the second is 10 + 20 / 10 = 12.0.
        QTest::newRow("01 38") << 0x01 << 0x38 << 5.5;
        QTest::newRow("02 15") << 0x02 << 0x15 << 12.0;
        QTest::newRow("stopped") << 0x01 << 0x01 << 0.0;
        QTest::newRow("0.8 km/h") << 0x01 << 0x09 << 0.8;
        QTest::newRow("20.0 km/h") << 0x03 << 0x01 << 20.0;
    }

    void speedDigits()
    {
        QFETCH(int, b12);
        QFETCH(int, b13);
        QFETCH(double, speed);
        trxappgateframes::status s;
        QVERIFY(trxappgateframes::decodeStatus(statusWith({{12, uint8_t(b12)}, {13, uint8_t(b13)}}), s));
        QCOMPARE(s.speedKmh, speed);
    }

    void incline_data()
    {
        QTest::addColumn<int>("b14");
        QTest::addColumn<double>("incline");
        // Bytes 0 and 1 both read as flat: taking off the one stops at zero here and does not go
        // negative.
        QTest::newRow("byte 0") << 0 << 0.0;
        QTest::newRow("byte 1") << 1 << 0.0;
        QTest::newRow("byte 6") << 6 << 5.0;
        QTest::newRow("byte 16") << 16 << 15.0;
    }

    void incline()
    {
        QFETCH(int, b14);
        QFETCH(double, incline);
        trxappgateframes::status s;
        QVERIFY(trxappgateframes::decodeStatus(statusWith({{14, uint8_t(b14)}}), s));
        QCOMPARE(s.inclinationPercent, incline);
    }

    void otherFields()
    {
        // 2 min 30 s, 306 x 10 m, 356 kcal.
        const QByteArray f = statusWith({{4, 31}, {5, 3}, {6, 0x02}, {7, 0x33}, {8, 0x02}, {9, 0x65}});
        trxappgateframes::status s;
        QVERIFY(trxappgateframes::decodeStatus(f, s));
        // Seconds sit in byte 4 and minutes in byte 5: (3 - 1) x 60 + (31 - 1) = 150.
        QCOMPARE(s.elapsedSeconds, 150);
        // High byte first, one taken off each: (0x02 - 1) x 256 + (0x33 - 1) = 306 hundredths of a
        // kilometre.
        QCOMPARE(s.distanceKm, 3.06);
        QCOMPARE(s.caloriesKcal, 356.0);
        QCOMPARE(s.speedKmh, 0.0);
        QCOMPARE(s.inclinationPercent, 0.0);
    }

    void zeroBytesWrapTheTwoByteFields()
    {
        // A byte of 0 cannot come from the machine; the two-byte fields then wrap modulo 65536.
        trxappgateframes::status s;
        QVERIFY(trxappgateframes::decodeStatus(statusWith({{6, 0}, {7, 0}, {8, 0x01}, {9, 0x00}}), s));
        // 0x0000 less 0x0101 is -257, which wraps to 65279 and reads as 652.79 km. The calories,
        // 0x0100 less 0x0101, wrap from -1 to 65535.
        QCOMPARE(s.distanceKm, (65536 - 257) / 100.0);
        QCOMPARE(s.caloriesKcal, 65535.0);
    }

    void onlyNineteenBytes_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << 0;
        QTest::newRow("18") << 18;
        QTest::newRow("20") << 20;
    }

    void onlyNineteenBytes()
    {
        QFETCH(int, length);
        trxappgateframes::status s;
        // Preset to show that a rejected frame leaves the status untouched; decoding the 0x38
        // filler would give 550 + 5.5 = 555.5 instead.
        s.speedKmh = 7;
        QVERIFY(!trxappgateframes::decodeStatus(QByteArray(length, char(0x38)), s));
        QCOMPARE(s.speedKmh, 7.0);
    }

    void machineSideRoundTrip()
    {
        trxappgateframes::status v;
        v.elapsedSeconds = 3725;
        v.distanceKm = 4.57;
        v.caloriesKcal = 312;
        v.speedKmh = 12.3;
        v.inclinationPercent = 6;
        const QByteArray f = trxappgateframes::encodeStatus(v);
        QCOMPARE(f.size(), trxappgateframes::statusLength);
        QCOMPARE(uint8_t(f.back()), trxappgateframes::checksum(f.left(18)));
        QCOMPARE(f.mid(12, 2), QByteArray::fromHex("0218")); // 123 tenths as digits 1 and 23
        trxappgateframes::status s;
        QVERIFY(trxappgateframes::decodeStatus(f, s));
        QCOMPARE(s.elapsedSeconds, 3725);
        QCOMPARE(s.distanceKm, 4.57);
        QCOMPARE(s.caloriesKcal, 312.0);
        QCOMPARE(s.speedKmh, 12.3);
        QCOMPARE(s.inclinationPercent, 6.0);
    }
};

QTEST_APPLESS_MAIN(tst_trxappgateframes)
#include "tst_trxappgateframes.moc"
