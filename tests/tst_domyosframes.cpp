// The Domyos frames byte for byte, the status decoder and the treadmill's reassembly.
#include "domyosframes.h"
#include "domyosreassembler.h"

#include <QTest>

#include <cmath>

namespace {
// fromHex packs two hex digits into one byte, so "f0c801b9" becomes four bytes and the expected
// frames can be written just as they appear in a log.
QByteArray hx(const char *text)
{
    return QByteArray::fromHex(text);
}

// QByteArray holds char, which is signed on many platforms: 0x96 would read as -106 and spoil the
// sums and shifts below. The cast keeps each byte in 0 to 255. The index must lie inside the
// array.
uint8_t byteAt(const QByteArray &b, int i)
{
    return static_cast<uint8_t>(b.at(i));
}
} // namespace

// Qt Test calls the private slots one by one. A slot named like another plus "_data" is not a test
// itself but fills the table its partner runs through, once per row. The class has no fields, so
// no slot depends on another having run first.
class tst_domyosframes : public QObject
{
    Q_OBJECT
private slots:
    // The UUIDs are spelled out as literals because a wrong digit would still parse as a UUID and
    // show up only as a service or characteristic that cannot be found.
    void uuids()
    {
        QCOMPARE(domyosframes::serviceUuid(), QBluetoothUuid(QString("49535343-fe7d-4ae5-8fa9-9fafd205e455")));
        QCOMPARE(domyosframes::writeUuid(), QBluetoothUuid(QString("49535343-8841-43f4-a8d4-ecbe34729bb3")));
        QCOMPARE(domyosframes::notifyUuid(), QBluetoothUuid(QString("49535343-1e4d-4bd9-ba61-23c647249616")));
    }

    // Column names and types here must match the QFETCH lines of fixedFrames, which looks them up
    // by name at run time.
    void fixedFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("initData1") << domyosframes::initData1() << hx("f0c801b9");
        QTest::newRow("initData2") << domyosframes::initData2() << hx("f0c9b9");
        QTest::newRow("noOpData") << domyosframes::noOpData() << hx("f0ac9c");
        QTest::newRow("stop") << domyosframes::stopData() << hx("f0c800b8");
        QTest::newRow("initDataStart") << domyosframes::initDataStart() << hx("f0a393");
        QTest::newRow("initDataStart2") << domyosframes::initDataStart2() << hx("f0a494");
        QTest::newRow("initDataStart3") << domyosframes::initDataStart3() << hx("f0a595");
        QTest::newRow("initDataStart4") << domyosframes::initDataStart4() << hx("f0ab9b");
        QTest::newRow("initDataStart5") << domyosframes::initDataStart5() << hx("f0c403b7");
        QTest::newRow("display set-up") << domyosframes::displaySetup()
                                        << hx("f0cb020008ffffffffffffffffffffffffff01000001ffffffffb6");
        QTest::newRow("0.5 km/h target") << domyosframes::startTarget()
                                         << hx("f0adffff0005ffffffffffffff0000ffffff01ffffff94");
        QTest::newRow("display start") << domyosframes::displayStart()
                                       << hx("f0cbffffffffffffffffffffffff01001401ffffffffffffffffbd");
        QTest::newRow("bike start-up target")
            << domyosframes::bikeStartupTarget() << hx("f0adffffffffffffffffffffffffffffffff01ffffff8b");
    }

    void fixedFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, expected);
        QCOMPARE(frame, expected);
        // The constant frames carry consistent checksums: a sum of everything before.
        QVERIFY(domyosframes::checksumValid(frame));
    }

    void pollChecksum()
    {
        // The second argument is the number of bytes to sum. Here 240 + 172 = 412, and 412 - 256 =
        // 156, which is the 0x9C that sealed() appends in the next check.
        QCOMPARE(domyosframes::checksum(hx("f0ac"), 2), uint8_t((0xF0 + 0xAC) % 256));
        QCOMPARE(domyosframes::sealed(hx("f0ac")), hx("f0ac9c"));
    }

    // Both values travel as tenths in two bytes, high byte first, with the fraction cut off: 5.55
    // gives 55.5, then 55, which is 0x0037. A negative incline is two's complement, so -1.5
    // becomes -15, or 0xFFF1.
    void speedAndIncline_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("incline");
        QTest::addColumn<QByteArray>("speedBytes");
        QTest::addColumn<QByteArray>("inclineBytes");
        QTest::newRow("5.55 km/h truncates") << 5.55 << 0.0 << hx("0037") << hx("0000");
        QTest::newRow("0.5 km/h") << 0.5 << 0.0 << hx("0005") << hx("0000");
        QTest::newRow("negative incline") << 8.0 << -1.5 << hx("0050") << hx("fff1");
        // The double nearest to 2.3 lies slightly below it, so this row makes sure that cutting
        // off the fraction does not turn 23 into 22.
        QTest::newRow("2.3 % stays 23") << 12.3 << 2.3 << hx("007b") << hx("0017");
        QTest::newRow("22 km/h, 15 %") << 22.0 << 15.0 << hx("00dc") << hx("0096");
        // Targets a program file can carry: one the 16-bit field cannot hold is sent as 0.
        QTest::newRow("3276.7 % fits") << 0.5 << 3276.7 << hx("0005") << hx("7fff");
        QTest::newRow("-3276.8 % fits") << 1.0 << -3276.8 << hx("000a") << hx("8000");
        QTest::newRow("3300 % does not") << 0.5 << 3300.0 << hx("0005") << hx("0000");
        QTest::newRow("1e39 both ways") << 1e39 << -1e39 << hx("0000") << hx("0000");
        QTest::newRow("not a number") << std::nan("") << std::nan("") << hx("0000") << hx("0000");
    }

    void speedAndIncline()
    {
        QFETCH(double, speed);
        QFETCH(double, incline);
        QFETCH(QByteArray, speedBytes);
        QFETCH(QByteArray, inclineBytes);
        const QByteArray f = domyosframes::speedInclineFrame(speed, incline);
        QCOMPARE(f.size(), 23);
        QCOMPARE(f.mid(0, 4), hx("f0adffff"));
        QCOMPARE(f.mid(4, 2), speedBytes);
        QCOMPARE(f.mid(6, 7), hx("ffffffffffffff"));
        QCOMPARE(f.mid(13, 2), inclineBytes);
        QCOMPARE(f.mid(15, 7), hx("ffffffffffffff"));
        // 0x8D is the share of the bytes that never change: F0 + AD is 413 and the sixteen FF
        // bytes add 4080, together 4493, which leaves 141 modulo 256. For 0.5 km/h without incline
        // the last byte is therefore 0x05 + 0x8D = 0x92.
        const unsigned values = byteAt(f, 4) + byteAt(f, 5) + byteAt(f, 13) + byteAt(f, 14);
        QCOMPARE(byteAt(f, 22), uint8_t((values + 0x8D) % 256));
        QVERIFY(domyosframes::checksumValid(f));
        // The reader has to join bytes 4 and 5 in the same order in which the builder wrote them,
        // and gives the raw tenths as a signed number, not km/h.
        QCOMPARE(domyosframes::targetSpeedRaw(f), int16_t(static_cast<int16_t>((byteAt(f, 4) << 8) | byteAt(f, 5))));
    }

    void resistance_data()
    {
        QTest::addColumn<int>("level");
        QTest::newRow("1") << 1;
        QTest::newRow("15") << 15;
        QTest::newRow("-5") << -5;
    }

    void resistance()
    {
        QFETCH(int, level);
        const QByteArray f = domyosframes::resistanceFrame(static_cast<int8_t>(level));
        // The zeros at index 10 and 22 are placeholders for the level and the checksum; the one at
        // index 17 belongs to the frame. The fixed bytes again sum to 0x8D modulo 256.
        QByteArray expected = hx("f0adffffffffffffffff00ffffffffffff0001ffffff00");
        expected[10] = static_cast<char>(level);
        // The level goes through uint8_t first so that a negative one counts as its byte value: -5
        // is 251, and 251 + 141 = 392 leaves 136, or 0x88.
        expected[22] = static_cast<char>((static_cast<uint8_t>(level) + 0x8D) % 256);
        QCOMPARE(f, expected);
        // Reading the level back must restore the sign: the byte 0xFB has to come out as -5, not
        // as 251.
        QCOMPARE(int(domyosframes::targetResistance(f)), level);
    }

    void fan()
    {
        for (int level = 0; level <= 5; ++level) {
            QByteArray expected = hx("f0ca0000");
            expected[2] = static_cast<char>(level);
            // F0 + CA is 442, which leaves 0xBA modulo 256. Adding a level of at most 5 reaches
            // 0xBF, so no further wrap is needed here.
            expected[3] = static_cast<char>(0xBA + level);
            QCOMPARE(domyosframes::fanFrame(static_cast<uint8_t>(level)), expected);
        }
        // An empty array is how a level is refused. 6 is the first one above the range, and 255 is
        // what stepping down from 0 gives in a uint8_t.
        QVERIFY(domyosframes::fanFrame(6).isEmpty());
        QVERIFY(domyosframes::fanFrame(255).isEmpty());
    }

    // The raw value is tenths of a percent with 1000 as zero, so 1150 means 15.0. Values below
    // 1000 give 0 instead of a negative incline. 65535 is a case of its own: the formula would
    // make it 6453.5, but 2.3 is expected.
    void inclineConversion_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<double>("incline");
        QTest::newRow("1000") << 1000 << 0.0;
        QTest::newRow("1010") << 1010 << 1.0;
        QTest::newRow("990 clamps") << 990 << 0.0;
        QTest::newRow("65535") << 65535 << 2.3;
        QTest::newRow("10000") << 10000 << 900.0;
        QTest::newRow("1150") << 1150 << 15.0;
    }

    void inclineConversion()
    {
        QFETCH(int, raw);
        QFETCH(double, incline);
        // qFuzzyCompare compares relative to the size of its arguments and is of no use when one
        // of them is 0. Adding 1 to both sides keeps the rows that expect 0.0 meaningful.
        QVERIFY(qFuzzyCompare(1 + domyosframes::inclineFromRaw(static_cast<uint16_t>(raw)), 1 + incline));
    }

    // Up to 5999 s the two time bytes are minutes and seconds; from 6000 s they are hours and
    // minutes, since 100 minutes would need a third digit. The distance keeps about three digits,
    // with the number of decimals sent beside it: 5.5 km is 550 with 2, 12.34 km is 123 with 1,
    // and 123 km is 123 with 0.
    void treadmillDisplay_data()
    {
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<double>("km");
        QTest::addColumn<int>("time1");
        QTest::addColumn<int>("time2");
        QTest::addColumn<QByteArray>("distance");
        QTest::addColumn<int>("decimals");
        QTest::newRow("12.34 km") << 0 << 12.34 << 0 << 0 << hx("007b") << 1;
        QTest::newRow("5.5 km") << 61 << 5.5 << 1 << 1 << hx("0226") << 2;
        QTest::newRow("123 km") << 3599 << 123.0 << 59 << 59 << hx("007b") << 0;
        QTest::newRow("6000 s is 1 h 40") << 6000 << 0.0 << 1 << 40 << hx("0000") << 2;
        QTest::newRow("5999 s is 99:59") << 5999 << 0.0 << 99 << 59 << hx("0000") << 2;
    }

    void treadmillDisplay()
    {
        QFETCH(int, elapsed);
        QFETCH(double, km);
        QFETCH(int, time1);
        QFETCH(int, time2);
        QFETCH(QByteArray, distance);
        QFETCH(int, decimals);
        const QByteArray f = domyosframes::treadmillDisplayFrame(static_cast<uint16_t>(elapsed), km, 132, 1234.7);
        QCOMPARE(f.size(), 27);
        // The template lacks the checksum, hence 26 of the 27 bytes. The fixed arguments are
        // already in it: 132 is the 84 at index 12, and 1234.7 loses its fraction and becomes 04d2
        // at index 23.
        QByteArray expected = hx("f0cb030000ff0100000001008400010005010100"
                                 "0c010104d201");
        expected[3] = static_cast<char>(time1);
        expected[4] = static_cast<char>(time2);
        // The replacement is as long as what it replaces, so the offsets after it stay valid.
        expected.replace(7, 2, distance);
        expected[9] = static_cast<char>(decimals);
        QCOMPARE(f.left(26), expected);
        QVERIFY(domyosframes::checksumValid(f));
    }

    void bikeDisplays()
    {
        const QByteArray f = domyosframes::bikeDisplayFrame(3725, 27.9, 140, 85, 300.6);
        // 3725 s: 62 minutes (low 8 bits) and 5 seconds; the speed's integer part; cadence 85.
        QCOMPARE(f.left(26), hx("f0cb033e05ff01001b0201008c000100550101012c01ffffffff"));
        QVERIFY(domyosframes::checksumValid(f));
        // The largest elapsed time shows the wrap: 65535 s is 1092 minutes and 15 seconds, and
        // 1092 keeps only its low byte, 68.
        const QByteArray wrapped = domyosframes::bikeDisplayFrame(65535, 0, 0, 0, 0);
        QCOMPARE(byteAt(wrapped, 3), uint8_t((65535 / 60) & 0xFF));
        QCOMPARE(byteAt(wrapped, 4), uint8_t(65535 % 60));

        // The second page carries the distance in tenths, cut and not rounded: 12.37 becomes 123,
        // or 0x007B. The rest up to the checksum is filled with FF.
        const QByteArray page2 = domyosframes::bikeDisplayFrame2(12.37);
        QCOMPARE(page2.size(), 27);
        QCOMPARE(page2.left(6), hx("f0cd01007b01"));
        QCOMPARE(page2.mid(6, 20), QByteArray(20, char(0xFF)));
        QVERIFY(domyosframes::checksumValid(page2));
    }

    // Pieces hold at most 20 bytes, the payload of one write at the default Bluetooth LE MTU. 23
    // bytes become 20 + 3, 27 become 20 + 7, and a frame that fits stays a single piece. The order
    // must be kept, as the tail has no header of its own.
    void split()
    {
        const QList<QByteArray> target = domyosframes::split(domyosframes::startTarget());
        QCOMPARE(target.size(), 2);
        QCOMPARE(target.at(0), hx("f0adffff0005ffffffffffffff0000ffffff01ff"));
        QCOMPARE(target.at(1), hx("ffff94"));
        const QList<QByteArray> display = domyosframes::split(domyosframes::displaySetup());
        QCOMPARE(display.at(0).size(), 20);
        QCOMPARE(display.at(1), hx("0001ffffffffb6"));
        QCOMPARE(domyosframes::split(domyosframes::noOpData()), QList<QByteArray>{hx("f0ac9c")});
    }

    void statusDecode()
    {
        // Incline raw 1035 (3.5 %), speed 0x0050 (8.0 km/h), cadence 77, 301 kcal, 4.2 km,
        // resistance -3, heart 128, key "stop", fan 2.
        const QByteArray frame = hx("f0bc040b00000050004d012d002afd000000800000000702000000");
        QCOMPARE(frame.size(), 27);
        domyosstatus s;
        // The length is part of the decision: the 27 bytes are refused, and the same data cut to
        // 26 is accepted.
        QVERIFY(!domyosframes::decodeStatus(frame, s));
        QVERIFY(domyosframes::decodeStatus(frame.left(26), s));
        QCOMPARE(s.inclineRaw, uint16_t(1035));
        QCOMPARE(s.incline, 3.5);
        QCOMPARE(s.treadmillSpeed, 8.0);
        QCOMPARE(s.speed, 8.0);
        QCOMPARE(s.cadence, uint8_t(77));
        QCOMPARE(s.calories, 301.0);
        QCOMPARE(s.distance, 4.2);
        QCOMPARE(s.resistance, int8_t(-3));
        QCOMPARE(s.heart, uint8_t(128));
        QCOMPARE(s.key, uint8_t(domyosframes::keyStop));
        QCOMPARE(s.fan, uint8_t(2));

        // The treadmill reads only the low byte of the speed field; the bike the whole field.
        const QByteArray fast = hx("f0bc03e80000012c00000000000000000000000000000000000000");
        QVERIFY(domyosframes::decodeStatus(fast.left(26), s));
        QCOMPARE(s.treadmillSpeed, 4.4);
        QCOMPARE(s.speed, 30.0);
    }

    void statusEncodeRoundTrip()
    {
        domyosstatus s;
        // statusFrame takes the incline from inclineRaw, which is why incline itself stays unset
        // here. 4.5 % is 1045 raw.
        s.inclineRaw = domyosframes::rawFromIncline(4.5);
        s.speed = 12.3;
        s.cadence = 90;
        s.calories = 77.9;
        s.distance = 3.14;
        s.resistance = 7;
        s.heart = 150;
        s.key = domyosframes::keyFanUp;
        s.fan = 3;
        const QByteArray frame = domyosframes::statusFrame(s);
        QCOMPARE(frame.size(), 26);
        QCOMPARE(frame.left(2), hx("f0bc"));
        QVERIFY(domyosframes::checksumValid(frame));
        domyosstatus d;
        QVERIFY(domyosframes::decodeStatus(frame, d));
        QCOMPARE(d.incline, 4.5);
        // 12.3 km/h is 123 tenths and fits in the low byte, so the treadmill's reading survives
        // the round trip. Calories lose their fraction and the distance keeps one decimal.
        QCOMPARE(d.treadmillSpeed, 12.3);
        QCOMPARE(d.cadence, uint8_t(90));
        QCOMPARE(d.calories, 77.0);
        QCOMPARE(d.distance, 3.1);
        QCOMPARE(d.resistance, int8_t(7));
        QCOMPARE(d.heart, uint8_t(150));
        QCOMPARE(d.key, uint8_t(domyosframes::keyFanUp));
        QCOMPARE(d.fan, uint8_t(3));
    }

    // The length follows from the command byte, the second of a frame, and includes the header and
    // the checksum. An unknown command gives 0, which a caller must not take for a real length.
    void frameLengths()
    {
        QCOMPARE(domyosframes::frameLength(0xAC), 3);
        QCOMPARE(domyosframes::frameLength(0xC8), 4);
        QCOMPARE(domyosframes::frameLength(0xC4), 4);
        QCOMPARE(domyosframes::frameLength(0xAD), 23);
        QCOMPARE(domyosframes::frameLength(0xCB), 27);
        QCOMPARE(domyosframes::frameLength(0xCD), 27);
        QCOMPARE(domyosframes::frameLength(0x42), 0);
    }

    void reassembly()
    {
        // take() keeps its memory in these two variables of the caller: the last data received and
        // whether a tail is still due. Every call below builds on what the previous one left in
        // them, so the steps cannot be reordered.
        QByteArray last;
        bool awaiting = false;
        const QByteArray status = domyosframes::statusFrame(domyosstatus());

        // A whole status frame, then its exact repeat, which is dropped.
        auto r = domyosreassembler::take(last, awaiting, status);
        QCOMPARE(r.what, domyosreassembler::kind::status);
        QVERIFY(!r.joined);
        QCOMPARE(domyosreassembler::take(last, awaiting, status).what, domyosreassembler::kind::duplicate);
        QCOMPARE(last, status);

        // First fragment, then its tail: joined and parsed.
        r = domyosreassembler::take(last, awaiting, status.left(20));
        QCOMPARE(r.what, domyosreassembler::kind::fragment);
        QVERIFY(awaiting);
        r = domyosreassembler::take(last, awaiting, status.mid(20));
        QCOMPARE(r.what, domyosreassembler::kind::status);
        QVERIFY(r.joined);
        QVERIFY(!awaiting);
        QCOMPARE(r.frame, status);
        QCOMPARE(last, status);

        // F0 DB with a 7-byte tail: joined, kept and ignored.
        const QByteArray other = hx("f0db") + QByteArray(18, '\x01');
        QCOMPARE(domyosreassembler::take(last, awaiting, other).what, domyosreassembler::kind::fragment);
        r = domyosreassembler::take(last, awaiting, QByteArray(7, '\x02'));
        QCOMPARE(r.what, domyosreassembler::kind::ignored);
        QVERIFY(r.joined);
        QCOMPARE(last.size(), 27);

        // A short reply is ignored; a 6-byte notification without a fragment before it too.
        QCOMPARE(domyosreassembler::take(last, awaiting, hx("f0a393")).what, domyosreassembler::kind::ignored);
        // The same 6 bytes were a valid tail above. What decides is awaiting, not their length or
        // content: with no fragment pending they must not be glued to whatever came before.
        r = domyosreassembler::take(last, awaiting, status.mid(20));
        QCOMPARE(r.what, domyosreassembler::kind::ignored);
        QVERIFY(!r.joined);

        // A lost tail: the next notification that is not the tail ends the wait for it.
        QCOMPARE(domyosreassembler::take(last, awaiting, status.left(20)).what, domyosreassembler::kind::fragment);
        QVERIFY(awaiting);
        QCOMPARE(domyosreassembler::take(last, awaiting, hx("f0a494")).what, domyosreassembler::kind::ignored);
        // If the flag stayed set, a later notification of tail length could be joined to the
        // outdated first part.
        QVERIFY(!awaiting);
    }
};

// The APPLESS variant creates no application object. That is enough here, because the tests call
// plain functions and need no event loop, timers or Bluetooth.
QTEST_APPLESS_MAIN(tst_domyosframes)
#include "tst_domyosframes.moc"
