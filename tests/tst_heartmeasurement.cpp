// A chest strap's Heart Rate Measurement: both value widths, the contact status, the energy field
// and RR intervals, which are skipped.
#include "heartmeasurement.h"

#include <QTest>

// The decoder is checked against literal bytes first, so that an error shared by encode and parse
// cannot cancel itself out in the round trip.
class tst_heartmeasurement : public QObject
{
    Q_OBJECT
private slots:
    // The first byte holds the flags and the fields follow low byte first. An energy of -1 stands
    // for a value without that field.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("bpm");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<int>("energy");

        QTest::newRow("8-bit") << QByteArray::fromHex("0048") << true << 72 << true << -1;
        QTest::newRow("16-bit") << QByteArray::fromHex("018c00") << true << 140 << true << -1;
        // Bytes 2c 01 read as 0x012c = 300, which shows the high byte is used.
        QTest::newRow("16-bit high byte") << QByteArray::fromHex("012c01") << true << 300 << true << -1;
        QTest::newRow("contact detected") << QByteArray::fromHex("0651") << true << 81 << true << -1;
        // Flags 04 say that contact is reported but absent: 0x51 = 81 is still decoded, yet must
        // not be used.
        QTest::newRow("no contact") << QByteArray::fromHex("0451") << true << 81 << false << -1;
        // Status 1 says, like 0, that the strap does not report contact.
        QTest::newRow("contact status 1") << QByteArray::fromHex("0251") << true << 81 << true << -1;
        QTest::newRow("energy") << QByteArray::fromHex("085a3412") << true << 90 << true << 0x1234;
        QTest::newRow("16-bit energy") << QByteArray::fromHex("095a003412") << true << 90 << true << 0x1234;
        QTest::newRow("rr intervals") << QByteArray::fromHex("165e00040204") << true << 94 << true << -1;
        // Flags 1f turn on each field at once: 6400 is 100 bpm, e803 is 1000 for the energy, and
        // 0004 is one interval to skip.
        QTest::newRow("16-bit rr energy contact")
            << QByteArray::fromHex("1f6400e8030004") << true << 100 << true << 1000;
        QTest::newRow("reserved bits") << QByteArray::fromHex("e04b") << true << 75 << true << -1;
        QTest::newRow("zero") << QByteArray::fromHex("0000") << true << 0 << false << -1;
        QTest::newRow("empty") << QByteArray() << false << 0 << false << -1;
        QTest::newRow("flags only") << QByteArray::fromHex("00") << false << 0 << false << -1;
        QTest::newRow("16-bit short") << QByteArray::fromHex("0148") << false << 0 << false << -1;
        // The heart rate byte is complete, but the flagged energy has one byte of two, so the
        // whole value is rejected.
        QTest::newRow("energy short") << QByteArray::fromHex("084834") << false << 0 << false << -1;
    }

    void parse()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        QFETCH(int, bpm);
        QFETCH(bool, usable);
        QFETCH(int, energy);
        const heartmeasurement::reading r = heartmeasurement::parse(value);
        QCOMPARE(r.valid, valid);
        QCOMPARE(int(r.bpm), bpm);
        QCOMPARE(r.usable(), usable);
        QCOMPARE(r.hasEnergy, energy >= 0);
        QCOMPARE(int(r.energyKj), energy >= 0 ? energy : 0);
        // bpm8() saturates: 300 becomes 255 and does not wrap to 44.
        QCOMPARE(int(r.bpm8()), qMin(bpm, 255));
    }

    void encodeReadsBack()
    {
        using c = heartmeasurement::contact;
        QCOMPARE(heartmeasurement::encode(72, false, c::NotSupported), QByteArray::fromHex("0048"));
        // Flags 17 combine the wide value, detected contact and intervals; 140 is 8c00, 1024 is
        // 0004 and 980 is d403.
        QCOMPARE(heartmeasurement::encode(140, true, c::Detected, {1024, 980}), QByteArray::fromHex("178c000004d403"));
        QCOMPARE(heartmeasurement::encode(81, false, c::Lost), QByteArray::fromHex("0451"));
        for (bool wide : {false, true}) {
            for (c status : {c::NotSupported, c::Lost, c::Detected}) {
                // 173 fits both widths, so the same number must come back from either.
                const heartmeasurement::reading r =
                    heartmeasurement::parse(heartmeasurement::encode(173, wide, status, {900}));
                QVERIFY(r.valid);
                QCOMPARE(int(r.bpm), 173);
                QCOMPARE(r.contactSupported, status != c::NotSupported);
                QCOMPARE(r.usable(), status != c::Lost);
            }
        }
    }
};

QTEST_APPLESS_MAIN(tst_heartmeasurement)
#include "tst_heartmeasurement.moc"
