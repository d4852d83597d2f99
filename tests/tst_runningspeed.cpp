// Running Speed and Cadence as a watch reads it: the RSC Measurement worked out by hand from the
// field layout (flags, 1/256 m/s, steps a minute, 0.1 m and its wrap at 2^32), the decoder on
// values with the optional fields we never send, the SC Control Point's answers and the service's
// characteristics.
#include "controlpoint.h"
#include "runningspeed.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QTest>

#include <limits>

class tst_runningspeed : public QObject
{
    Q_OBJECT
private slots:
    void measurement_data()
    {
        QTest::addColumn<double>("kmh");
        QTest::addColumn<int>("cadence");
        QTest::addColumn<double>("meters");
        QTest::addColumn<QByteArray>("frame");
        // Flags 02 (total distance), speed u16 in 1/256 m/s, cadence u8, distance u32 in 0.1 m.
        // 10 km/h = 2.778 m/s = 711.1/256: 711 = 02c7; 1234.5 m = 12345 = 3039.
        QTest::newRow("10 km/h, 1234.5 m") << 10.0 << 0 << 1234.5
                                           << QByteArray::fromHex("02c702003930"
                                                                  "0000");
        QTest::newRow("standing") << 0.0 << 0 << 0.0 << QByteArray::fromHex("0200000000000000");
        // 3.6 km/h = 1 m/s = 0100; 0.05 m is no whole tenth yet.
        QTest::newRow("1 m/s, cadence 170") << 3.6 << 170 << 0.05 << QByteArray::fromHex("020001aa00000000");
        // 20 km/h = 1422.2/256: 1422 = 058e; 0.19 m: 1 tenth, truncated.
        QTest::newRow("20 km/h") << 20.0 << 0 << 0.19 << QByteArray::fromHex("028e050001000000");
        // 16 km/h = 1137.8/256: rounded to 1138 = 0472.
        QTest::newRow("rounded up") << 16.0 << 0 << 0.0 << QByteArray::fromHex("0272040000000000");
        QTest::newRow("speed held at the field") << 1000.0 << 0 << 0.0 << QByteArray::fromHex("02ffff0000000000");
        QTest::newRow("cadence held at 255") << 10.0 << 300 << 0.0 << QByteArray::fromHex("02c702ff00000000");
        QTest::newRow("negative speed") << -5.0 << -3 << -2.0 << QByteArray::fromHex("0200000000000000");
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0
                                      << std::numeric_limits<double>::infinity()
                                      << QByteArray::fromHex("0200000000000000");
        // The distance's last value before the wrap, 2^32 - 1 tenths, and 4 tenths past it.
        QTest::newRow("distance before the wrap") << 0.0 << 0 << 429496729.5 << QByteArray::fromHex("02000000ffffffff");
        QTest::newRow("distance wrapped") << 0.0 << 0 << 429496730.0 << QByteArray::fromHex("0200000004000000");
    }
    void measurement()
    {
        QFETCH(double, kmh);
        QFETCH(int, cadence);
        QFETCH(double, meters);
        QFETCH(QByteArray, frame);
        QCOMPARE(runningspeed::measurement(kmh, cadence, meters).toHex(' '), frame.toHex(' '));
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("cadence");
        QTest::addColumn<double>("stride");
        QTest::addColumn<double>("distance");
        QTest::addColumn<bool>("running");
        // Stride 0096 = 1.50 m, distance 0001e240 = 123456 tenths.
        QTest::newRow("every field") << QByteArray::fromHex("030002b4960040e20100") << true << 2.0 << 180 << 1.5
                                     << 12345.6 << false;
        QTest::newRow("running, no distance")
            << QByteArray::fromHex("048002aa") << true << 2.5 << 170 << -1.0 << -1.0 << true;
        QTest::newRow("ours") << QByteArray::fromHex("02c7020039300000") << true << 711 / 256.0 << 0 << -1.0 << 1234.5
                              << false;
        QTest::newRow("distance cut") << QByteArray::fromHex("02c70200393000") << false << 0.0 << 0 << -1.0 << -1.0
                                      << false;
        QTest::newRow("stride cut") << QByteArray::fromHex("01c7020096") << false << 0.0 << 0 << -1.0 << -1.0 << false;
        QTest::newRow("no cadence") << QByteArray::fromHex("00c702") << false << 0.0 << 0 << -1.0 << -1.0 << false;
        QTest::newRow("empty") << QByteArray() << false << 0.0 << 0 << -1.0 << -1.0 << false;
    }
    void decode()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        QFETCH(double, speed);
        QFETCH(int, cadence);
        QFETCH(double, stride);
        QFETCH(double, distance);
        QFETCH(bool, running);
        const runningspeed::sample s = runningspeed::decode(value);
        QCOMPARE(s.valid, valid);
        if (!valid)
            return;
        QCOMPARE(s.speed, speed);
        QCOMPARE(s.cadence, cadence);
        QCOMPARE(s.hasStride, stride >= 0);
        if (s.hasStride)
            QCOMPARE(s.stride, stride);
        QCOMPARE(s.hasDistance, distance >= 0);
        if (s.hasDistance)
            QCOMPARE(s.distance, distance);
        QCOMPARE(s.running, running);
    }

    // What is sent reads back, across the speeds of a treadmill.
    void roundTrip()
    {
        for (double kmh = 0; kmh <= 25.0; kmh += 0.1) {
            const runningspeed::sample s = runningspeed::decode(runningspeed::measurement(kmh, 0, kmh * 100));
            QVERIFY(s.valid);
            QVERIFY2(qAbs(s.speed * 3.6 - kmh) <= 3.6 / 512 + 1e-9, qPrintable(QString::number(kmh)));
            QVERIFY(qAbs(s.distance - kmh * 100) < 0.1 + 1e-9);
            QVERIFY(!s.hasStride);
        }
    }

    // The SC Control Point: Set Cumulative Value, the one procedure of a sensor with total
    // distance, is carried out; the rest, which need calibration or several locations, are not
    // supported. Answers: 10, the op code, the result.
    void controlPoint_data()
    {
        QTest::addColumn<QByteArray>("write");
        QTest::addColumn<int>("form");
        QTest::addColumn<quint32>("cumulative");
        QTest::addColumn<QByteArray>("answer");
        using r = runningspeed::request;
        QTest::newRow("set 1000.0 m") << QByteArray::fromHex("0110270000") << int(r::SetDistance) << 10000u
                                      << QByteArray::fromHex("100101");
        QTest::newRow("set 0") << QByteArray::fromHex("0100000000") << int(r::SetDistance) << 0u
                               << QByteArray::fromHex("100101");
        QTest::newRow("set, extra byte") << QByteArray::fromHex("01ffffffffee") << int(r::SetDistance) << 0xffffffffu
                                         << QByteArray::fromHex("100101");
        QTest::newRow("set, value cut") << QByteArray::fromHex("011027") << int(r::Refused) << 0u
                                        << QByteArray::fromHex("100103");
        QTest::newRow("set, no value") << QByteArray::fromHex("01") << int(r::Refused) << 0u
                                       << QByteArray::fromHex("100103");
        QTest::newRow("calibration") << QByteArray::fromHex("02") << int(r::Refused) << 0u
                                     << QByteArray::fromHex("100202");
        QTest::newRow("update location") << QByteArray::fromHex("0301") << int(r::Refused) << 0u
                                         << QByteArray::fromHex("100302");
        QTest::newRow("supported locations")
            << QByteArray::fromHex("04") << int(r::Refused) << 0u << QByteArray::fromHex("100402");
        QTest::newRow("response code written")
            << QByteArray::fromHex("100101") << int(r::Refused) << 0u << QByteArray::fromHex("101002");
        QTest::newRow("unknown") << QByteArray::fromHex("ff00") << int(r::Refused) << 0u
                                 << QByteArray::fromHex("10ff02");
        QTest::newRow("empty") << QByteArray() << int(r::Empty) << 0u << QByteArray();
    }
    void controlPoint()
    {
        QFETCH(QByteArray, write);
        QFETCH(int, form);
        QFETCH(quint32, cumulative);
        QFETCH(QByteArray, answer);
        const runningspeed::request r = runningspeed::decodeRequest(write);
        QCOMPARE(int(r.what), form);
        QCOMPARE(r.cumulative, cumulative);
        if (r.what != runningspeed::request::Empty)
            QCOMPARE(runningspeed::response(r.op, r.result).toHex(' '), answer.toHex(' '));
    }

    // Feature first, as it is read first; the measurement notifies, the control point is written
    // and indicates, each with its configuration descriptor.
    void service()
    {
        const QLowEnergyServiceData s = runningspeed::service();
        QCOMPARE(s.uuid(), QBluetoothUuid(quint16(0x1814)));
        const QList<QLowEnergyCharacteristicData> c = s.characteristics();
        QCOMPARE(c.size(), 4);
        QCOMPARE(c.at(0).uuid(), QBluetoothUuid(quint16(0x2a54)));
        QCOMPARE(c.at(0).value(), QByteArray::fromHex("0200"));
        QCOMPARE(c.at(1).uuid(), QBluetoothUuid(quint16(0x2a53)));
        QCOMPARE(c.at(1).properties(), QLowEnergyCharacteristic::Notify);
        QCOMPARE(c.at(1).descriptors().size(), 1);
        QCOMPARE(c.at(2).uuid(), QBluetoothUuid(quint16(0x2a5d)));
        QCOMPARE(c.at(2).value(), QByteArray::fromHex("00"));
        QCOMPARE(c.at(3).uuid(), QBluetoothUuid(quint16(0x2a55)));
        QCOMPARE(c.at(3).properties(), QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::Indicate);
        QCOMPARE(c.at(3).descriptors().size(), 1);
    }
};

QTEST_APPLESS_MAIN(tst_runningspeed)
#include "tst_runningspeed.moc"
