// Cycling Power as a bike computer reads it: the Cycling Power Measurement worked out by hand from
// the field layout (flags, signed watts, the crank count and its time, both wrapping at 2^16), the
// decoder on values with the optional fields we never send, the control point's answers and the
// service's characteristics.
#include "cyclingpower.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QTest>

#include <limits>

class tst_cyclingpower : public QObject
{
    Q_OBJECT
private slots:
    void measurement_data()
    {
        QTest::addColumn<int>("watts");
        QTest::addColumn<double>("revolutions");
        QTest::addColumn<int>("eventTime");
        QTest::addColumn<QByteArray>("frame");
        // Flags u16 0020 (crank revolution data), power s16 in W, revolutions u16, last crank
        // event u16 in 1/1024 s. 150 W = 0096; 1234 = 04d2.
        QTest::newRow("150 W") << 150 << 1234.7 << 0x1234 << QByteArray::fromHex("20009600d2043412");
        QTest::newRow("standing") << 0 << 0.0 << 0 << QByteArray::fromHex("2000000000000000");
        QTest::newRow("1000 W") << 1000 << 10.0 << 1024 << QByteArray::fromHex("2000e8030a000004");
        // The last count before the wrap, and 65537 revolutions, 1 past it.
        QTest::newRow("count before the wrap") << 250 << 65535.9 << 0xffff << QByteArray::fromHex("2000fa00ffffffff");
        QTest::newRow("count wrapped") << 250 << 65537.0 << 3 << QByteArray::fromHex("2000fa0001000300");
        QTest::newRow("power held at the field") << 40000 << 0.0 << 0 << QByteArray::fromHex("2000ff7f00000000");
        QTest::newRow("negative power") << -100 << 0.0 << 0 << QByteArray::fromHex("20009cff00000000");
        QTest::newRow("count not a number")
            << 80 << std::numeric_limits<double>::quiet_NaN() << 7 << QByteArray::fromHex("2000500000000700");
    }
    void measurement()
    {
        QFETCH(int, watts);
        QFETCH(double, revolutions);
        QFETCH(int, eventTime);
        QFETCH(QByteArray, frame);
        QCOMPARE(cyclingpower::measurement(watts, revolutions, quint16(eventTime)).toHex(' '), frame.toHex(' '));
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("power");
        QTest::addColumn<int>("crank");     // revolutions, -1: absent
        QTest::addColumn<int>("crankTime"); // 1/1024 s
        QTest::addColumn<qint64>("wheel");  // revolutions, -1: absent
        QTest::addColumn<int>("energy");    // kJ, -1: absent
        // Balance, torque, wheel, crank and energy: 0001 + 0004 + 0010 + 0020 + 0800 = 0835.
        QTest::newRow("every kept field") << QByteArray::fromHex("3508c800644001452301000008020100041000") << true
                                          << 200 << 0x0102 << 0x0400 << qint64(0x012345) << 16;
        // The extremes and dead spots, read past: 0020 + 0040 + 0080 + 0100 + 0200 + 0400 = 07e0.
        QTest::newRow("extremes read past") << QByteArray::fromHex("e00764000a0000021111222233334444555555666677"
                                                                   "77")
                                            << true << 100 << 10 << 0x0200 << qint64(-1) << -1;
        QTest::newRow("ours") << QByteArray::fromHex("20009600d2043412") << true << 150 << 1234 << 0x1234 << qint64(-1)
                              << -1;
        QTest::newRow("power alone, negative")
            << QByteArray::fromHex("00009cff") << true << -100 << -1 << 0 << qint64(-1) << -1;
        QTest::newRow("crank cut") << QByteArray::fromHex("20009600d20434") << false << 0 << -1 << 0 << qint64(-1)
                                   << -1;
        QTest::newRow("extremes cut") << QByteArray::fromHex("60009600d2043412111122") << false << 0 << -1 << 0
                                      << qint64(-1) << -1;
        QTest::newRow("power cut") << QByteArray::fromHex("000096") << false << 0 << -1 << 0 << qint64(-1) << -1;
        QTest::newRow("empty") << QByteArray() << false << 0 << -1 << 0 << qint64(-1) << -1;
    }
    void decode()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        QFETCH(int, power);
        QFETCH(int, crank);
        QFETCH(int, crankTime);
        QFETCH(qint64, wheel);
        QFETCH(int, energy);
        const cyclingpower::sample s = cyclingpower::decode(value);
        QCOMPARE(s.valid, valid);
        if (!valid)
            return;
        QCOMPARE(s.power, power);
        QCOMPARE(s.hasCrank, crank >= 0);
        if (s.hasCrank) {
            QCOMPARE(int(s.crankRevolutions), crank);
            QCOMPARE(int(s.lastCrankEventTime), crankTime);
        }
        QCOMPARE(s.hasWheel, wheel >= 0);
        if (s.hasWheel) {
            QCOMPARE(qint64(s.wheelRevolutions), wheel);
            QCOMPARE(int(s.lastWheelEventTime), 0x0800);
            QCOMPARE(int(s.balance), 100);
            QCOMPARE(int(s.torque), 0x0140);
        }
        QCOMPARE(s.hasEnergy, energy >= 0);
        if (s.hasEnergy)
            QCOMPARE(int(s.energy), energy);
    }

    // The control point of a sensor with none of the procedures: every op code, the response code
    // too, is answered 20, the op code, 02 (op code not supported); an empty write has none.
    void controlPoint_data()
    {
        QTest::addColumn<QByteArray>("write");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("set cumulative value") << QByteArray::fromHex("0100000000") << QByteArray::fromHex("200102");
        QTest::newRow("update location") << QByteArray::fromHex("020d") << QByteArray::fromHex("200202");
        QTest::newRow("supported locations") << QByteArray::fromHex("03") << QByteArray::fromHex("200302");
        QTest::newRow("set crank length") << QByteArray::fromHex("04ac0d") << QByteArray::fromHex("200402");
        QTest::newRow("request crank length") << QByteArray::fromHex("05") << QByteArray::fromHex("200502");
        QTest::newRow("offset compensation") << QByteArray::fromHex("0c") << QByteArray::fromHex("200c02");
        QTest::newRow("mask content") << QByteArray::fromHex("0d0100") << QByteArray::fromHex("200d02");
        QTest::newRow("sampling rate") << QByteArray::fromHex("0e") << QByteArray::fromHex("200e02");
        QTest::newRow("calibration date") << QByteArray::fromHex("0f") << QByteArray::fromHex("200f02");
        QTest::newRow("enhanced offset") << QByteArray::fromHex("10") << QByteArray::fromHex("201002");
        QTest::newRow("response code written") << QByteArray::fromHex("200102") << QByteArray::fromHex("202002");
        QTest::newRow("unknown") << QByteArray::fromHex("ff") << QByteArray::fromHex("20ff02");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void controlPoint()
    {
        QFETCH(QByteArray, write);
        QFETCH(QByteArray, answer);
        QCOMPARE(cyclingpower::answer(write).toHex(' '), answer.toHex(' '));
    }

    void service()
    {
        const QLowEnergyServiceData s = cyclingpower::service();
        QCOMPARE(s.uuid(), QBluetoothUuid(quint16(0x1818)));
        const QList<QLowEnergyCharacteristicData> c = s.characteristics();
        QCOMPARE(c.size(), 4);
        QCOMPARE(c.at(0).uuid(), QBluetoothUuid(quint16(0x2a63)));
        QCOMPARE(c.at(0).properties(), QLowEnergyCharacteristic::Notify);
        QCOMPARE(c.at(0).descriptors().size(), 1);
        // Crank revolution data supported, nothing else.
        QCOMPARE(c.at(1).uuid(), QBluetoothUuid(quint16(0x2a65)));
        QCOMPARE(c.at(1).value(), QByteArray::fromHex("08000000"));
        // Rear hub, where the cadence service puts the sensor too.
        QCOMPARE(c.at(2).uuid(), QBluetoothUuid(quint16(0x2a5d)));
        QCOMPARE(c.at(2).value(), QByteArray::fromHex("0d"));
        QCOMPARE(c.at(3).uuid(), QBluetoothUuid(quint16(0x2a66)));
        QCOMPARE(c.at(3).properties(), QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::Indicate);
        QCOMPARE(c.at(3).descriptors().size(), 1);
    }
};

QTEST_APPLESS_MAIN(tst_cyclingpower)
#include "tst_cyclingpower.moc"
