// What a training application sees of PaceRelay, byte by byte: the GATT databases, the advertising
// record, the values sent once a second and the control-point requests both profiles accept.
#include "controlpoint.h"
#include "fitnessdata.h"
#include "fitnessprofile.h"
#include "ftmsdata.h"
#include "hexbytes.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using props = QLowEnergyCharacteristic::PropertyType;

namespace {
struct expectedcharacteristic
{
    quint16 uuid;
    QLowEnergyCharacteristic::PropertyTypes properties;
    QByteArray value;
    QByteArray cccd; // null: no descriptor at all
};

void compareService(const QLowEnergyServiceData &s, quint16 uuid, const QList<expectedcharacteristic> &expected)
{
    QCOMPARE(s.type(), QLowEnergyServiceData::ServiceTypePrimary);
    QCOMPARE(s.uuid(), QBluetoothUuid(uuid));
    QVERIFY(s.includedServices().isEmpty());
    const QList<QLowEnergyCharacteristicData> chars = s.characteristics();
    QCOMPARE(chars.size(), expected.size());
    for (int i = 0; i < chars.size(); ++i) {
        const QLowEnergyCharacteristicData &c = chars.at(i);
        const expectedcharacteristic &e = expected.at(i);
        QVERIFY2(c.isValid(), qPrintable(QString::number(e.uuid, 16)));
        QCOMPARE(c.uuid(), QBluetoothUuid(e.uuid));
        QCOMPARE(c.properties(), e.properties);
        QCOMPARE(c.value(), e.value);
        if (e.cccd.isNull()) {
            QVERIFY(c.descriptors().isEmpty());
        } else {
            QCOMPARE(c.descriptors().size(), 1);
            QCOMPARE(c.descriptors().first().uuid(), QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration));
            QCOMPARE(c.descriptors().first().value(), e.cccd);
        }
    }
}

void compareAdvertising(const QLowEnergyAdvertisingData &a, const QList<QBluetoothUuid> &services)
{
    QCOMPARE(a.discoverability(), QLowEnergyAdvertisingData::DiscoverabilityGeneral);
    QVERIFY(a.includePowerLevel());
    QCOMPARE(a.localName(), QStringLiteral("PaceRelay"));
    QCOMPARE(a.services(), services);
    QVERIFY(a.manufacturerData().isEmpty());
    QVERIFY(a.rawData().isEmpty());
}

// A request in a buffer of exactly its size, so a sanitizer build catches any read past its end
// (a copied QByteArray would hide it behind its terminating zero and spare capacity).
struct exactbytes
{
    std::unique_ptr<char[]> storage;
    QByteArray bytes;
    exactbytes(quint8 op, int length)
    {
        storage.reset(new char[length > 0 ? length : 1]);
        for (int i = 0; i < length; ++i)
            storage[i] = char(i == 0 ? op : quint8(op * 31 + i * 17));
        bytes = QByteArray::fromRawData(length > 0 ? storage.get() : nullptr, length);
    }
};
} // namespace

class tst_fitnessprotocol : public QObject
{
    Q_OBJECT
private slots:
    void treadmillDatabase()
    {
        compareService(fitnessprofile::treadmillService(), 0x1826,
                       {{0x2ACC, props::Read, hex("0814000000000000"), QByteArray()},
                        {0x2ACD, props::Read | props::Notify, QByteArray(""), hex("0100")},
                        {0x2AD9, props::Write, QByteArray(""), QByteArray()}});
    }

    void bikeDatabase()
    {
        compareService(fitnessprofile::bikeService(), 0x1826,
                       {{0x2ACC, props::Read, hex("8014000000000000"), QByteArray()},
                        {0x2AD6, props::Read, hex("0a0096000a00"), QByteArray()},
                        {0x2AD9, props::Write | props::Indicate, QByteArray(""), hex("0000")},
                        {0x2AD2, props::Read | props::Notify, QByteArray(""), hex("0100")}});
    }

    void cadenceSensorDatabase()
    {
        compareService(fitnessprofile::cadenceService(), 0x1816,
                       {{0x2A5C, props::Read, hex("0200"), QByteArray()},
                        {0x2A5B, props::Read | props::Notify, QByteArray(""), hex("0100")},
                        {0x2A5D, props::Read, hex("0d"), QByteArray()},
                        {0x2A55, props::Write | props::Indicate, QByteArray(""), hex("0000")}});
    }

    void heartRateDatabase()
    {
        compareService(fitnessprofile::heartRateService(), 0x180D, {{0x2A37, props::Notify, hex("0000"), hex("0000")}});
    }

    void featureBits()
    {
        // 0x1408 = inclination (3), heart rate (10), elapsed time (12); 0x1480 = resistance (7), 10, 12.
        const QByteArray treadmill = fitnessprofile::treadmillService().characteristics().at(0).value();
        const QByteArray bike = fitnessprofile::bikeService().characteristics().at(0).value();
        auto u32 = [](const QByteArray &b, int at) {
            return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
                   quint32(quint8(b[at + 3])) << 24;
        };
        QCOMPARE(u32(treadmill, 0), (1u << 3) | (1u << 10) | (1u << 12));
        QCOMPARE(u32(bike, 0), (1u << 7) | (1u << 10) | (1u << 12));
        QCOMPARE(u32(treadmill, 4), 0u);
        QCOMPARE(u32(bike, 4), 0u);
    }

    void advertising()
    {
        const QBluetoothUuid ftms(quint16(0x1826)), csc(quint16(0x1816)), hr(quint16(0x180D));
        // Which services each virtual device names is checked on the air, in its own test.
        compareAdvertising(fitnessprofile::advertising({ftms, hr}), {ftms, hr});
        compareAdvertising(fitnessprofile::advertising({csc}), {csc});

        const QLowEnergyAdvertisingParameters p = fitnessprofile::advertisingParameters();
        const QLowEnergyAdvertisingParameters defaults;
        QCOMPARE(p.minimumInterval(), 100);
        QCOMPARE(p.maximumInterval(), 100);
        QCOMPARE(p.mode(), defaults.mode());
        QCOMPARE(p.mode(), QLowEnergyAdvertisingParameters::AdvInd);
        QCOMPARE(p.filterPolicy(), defaults.filterPolicy());
        QVERIFY(p.whiteList().isEmpty());
    }

    void rounding_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("rounded");
        QTest::newRow("2.5") << 2.5 << qint64(3);
        QTest::newRow("-2.5") << -2.5 << qint64(-2);
        QTest::newRow("-0.5") << -0.5 << qint64(0);
        QTest::newRow("0.49") << 0.49 << qint64(0);
        QTest::newRow("-0.51") << -0.51 << qint64(-1);
        QTest::newRow("1234.5") << 1234.5 << qint64(1235);
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << qint64(0);
    }
    void rounding()
    {
        QFETCH(double, value);
        QFETCH(qint64, rounded);
        QCOMPARE(ftmsdata::roundHalfUp(value), rounded);
    }

    void treadmillData_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("inclination");
        QTest::addColumn<int>("heart");
        QTest::addColumn<QByteArray>("bytes");
        // flags 08 01 | speed | inclination | ramp angle | heart
        QTest::newRow("12.345 km/h") << 12.345 << 0.0 << 0
                                     << hex("0801d30400000000"
                                            "00");
        QTest::newRow("-0.25 % sent as -2") << 0.0 << -0.25 << 0 << hex("08010000feffffff00");
        QTest::newRow("10 % gives 5.7 degrees") << 5.0 << 10.0 << 80
                                                << hex("0801f40164003900"
                                                       "50");
        QTest::newRow("-1 %") << 9.0 << -1.0 << 120 << hex("08018403f6fffaff78");
        QTest::newRow("zeros") << 0.0 << 0.0 << 0 << hex("080100000000000000");
        QTest::newRow("speed wraps at 16 bits") << 700.0 << 0.0 << 255
                                                << hex("080170110000"
                                                       "0000ff");
    }
    void treadmillData()
    {
        QFETCH(double, speed);
        QFETCH(double, inclination);
        QFETCH(int, heart);
        QFETCH(QByteArray, bytes);
        const QByteArray value = fitnessdata::treadmillData(speed, inclination, quint8(heart));
        QCOMPARE(value.size(), 9);
        QCOMPARE(value.toHex(' '), bytes.toHex(' '));

        const ftmsdata::decoded s = ftmsdata::decode(ftmsdata::TreadmillData, value);
        QVERIFY(s.valid);
        QVERIFY(s.fields.has(ftmsdata::InstantaneousSpeed) && s.fields.has(ftmsdata::Inclination) &&
                s.fields.has(ftmsdata::HeartRate));
        QCOMPARE(int(s.fields.value(ftmsdata::HeartRate)), heart);
    }

    void indoorBikeData()
    {
        // flags 64 02 | speed 25.5 | cadence 130 -> 260 | resistance -3 | power 250 | heart 140
        const QByteArray value = fitnessdata::indoorBikeData(25.5, 130, -3, 250, 140);
        QCOMPARE(value.toHex(' '), hex("6402f6090401fdfffa008c").toHex(' '));
        const ftmsdata::decoded d = ftmsdata::decode(ftmsdata::IndoorBikeData, value);
        const ftmsdata::values &s = d.fields;
        QVERIFY(d.valid);
        QCOMPARE(s.value(ftmsdata::InstantaneousSpeed), 25.5);
        QCOMPARE(s.value(ftmsdata::InstantaneousCadence) * 2, 260.0);
        QCOMPARE(s.value(ftmsdata::InstantaneousCadence), 130.0);
        QCOMPARE(s.value(ftmsdata::ResistanceLevel), -3.0);
        QCOMPARE(s.value(ftmsdata::InstantaneousPower), 250.0);
        QCOMPARE(s.value(ftmsdata::HeartRate), 140.0);
        QCOMPARE(fitnessdata::indoorBikeData(0, 0, 0, 0, 0).toHex(' '), hex("6402"
                                                                            "000000000000000000")
                                                                            .toHex(' '));
    }

    void cscMeasurement_data()
    {
        QTest::addColumn<double>("revolutions");
        QTest::addColumn<int>("eventTime");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("70000.7 wraps to 4464") << 70000.7 << 1234 << hex("027011d204");
        QTest::newRow("12.99 truncates") << 12.99 << 65535 << hex("020c00ffff");
        QTest::newRow("65536 wraps to 0") << 65536.0 << 0 << hex("0200000000");
        QTest::newRow("zero") << 0.0 << 0 << hex("0200000000");
    }
    void cscMeasurement()
    {
        QFETCH(double, revolutions);
        QFETCH(int, eventTime);
        QFETCH(QByteArray, bytes);
        const QByteArray value = fitnessdata::cscMeasurement(revolutions, quint16(eventTime));
        QCOMPARE(value.toHex(' '), bytes.toHex(' '));
        const fitnessdata::cscsample s = fitnessdata::decodeCscMeasurement(value);
        QVERIFY(s.valid && s.hasCrank && !s.hasWheel);
        QCOMPARE(int(s.lastCrankEventTime), eventTime);
    }

    void heartRateMeasurement()
    {
        QCOMPARE(fitnessdata::heartRateMeasurement(75), hex("004b"));
        QCOMPARE(fitnessdata::decodeHeartRateMeasurement(hex("004b")).heart, 75);
        // A 16-bit value with RR intervals, as a chest strap sends it.
        const fitnessdata::heartsample s = fitnessdata::decodeHeartRateMeasurement(hex("11"
                                                                                       "2c01"
                                                                                       "0004"));
        QVERIFY(s.valid);
        QCOMPARE(s.heart, 300);
    }

    void decodersRefuseShortValues()
    {
        const QByteArray treadmill = fitnessdata::treadmillData(9, -1, 120);
        const QByteArray bike = fitnessdata::indoorBikeData(25, 90, 5, 200, 130);
        const QByteArray csc = fitnessdata::cscMeasurement(100, 1000);
        for (int n = 0; n < treadmill.size(); ++n)
            QVERIFY(!ftmsdata::decode(ftmsdata::TreadmillData, treadmill.left(n)).valid);
        for (int n = 0; n < bike.size(); ++n)
            QVERIFY(!ftmsdata::decode(ftmsdata::IndoorBikeData, bike.left(n)).valid);
        for (int n = 0; n < csc.size(); ++n)
            QVERIFY(!fitnessdata::decodeCscMeasurement(csc.left(n)).valid);
        QVERIFY(!fitnessdata::decodeHeartRateMeasurement(hex("00")).valid);
        QVERIFY(!fitnessdata::decodeHeartRateMeasurement(hex("0150")).valid);
    }

    // The one reading of a write that every profile starts from.
    void controlPointWrites_data()
    {
        QTest::addColumn<QByteArray>("write");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("read");
        using r = controlpoint::request;
        QTest::newRow("empty") << QByteArray() << int(r::Empty) << "";
        QTest::newRow("request control") << hex("00") << int(r::Complete) << "00";
        QTest::newRow("reset, a byte too many") << hex("0101") << int(r::Complete) << "01";
        QTest::newRow("speed") << hex("028403") << int(r::Complete) << "02 speed 900 (9 km/h) | 84 03";
        QTest::newRow("speed, bytes after it")
            << hex("02840399") << int(r::Complete) << "02 speed 900 (9 km/h) | 84 03";
        QTest::newRow("speed cut") << hex("0284") << int(r::TooShort) << "02";
        QTest::newRow("inclination below 0")
            << hex("03f6ff") << int(r::Complete) << "03 inclination -10 (-1 %) | f6 ff";
        QTest::newRow("inclination op code only") << hex("03") << int(r::TooShort) << "03";
        QTest::newRow("resistance") << hex("04ff") << int(r::Complete) << "04 resistance 255 (level 25) | ff";
        QTest::newRow("resistance op code only") << hex("04") << int(r::TooShort) << "04";
        QTest::newRow("start") << hex("07") << int(r::Complete) << "07";
        QTest::newRow("pause") << hex("0802") << int(r::Complete) << "08 stop or pause 2 | 02";
        QTest::newRow("stop without its parameter") << hex("08") << int(r::TooShort) << "08";
        QTest::newRow("simulation") << hex("11e8fd18fc2833") << int(r::Complete)
                                    << "11 wind -536, grade -1000 (-10 %), crr 40, cw 51 | e8 fd 18 fc 28 33";
        QTest::newRow("simulation cut after the grade") << hex("1100009600") << int(r::TooShort) << "11";
        QTest::newRow("05 is none of ours") << hex("05ff") << int(r::Unknown) << "05";
        QTest::newRow("80 is an answer, not a request") << hex("800401") << int(r::Unknown) << "80";
    }
    void controlPointWrites()
    {
        QFETCH(QByteArray, write);
        QFETCH(int, status);
        QFETCH(QString, read);
        const controlpoint::request r = controlpoint::decode(write);
        QCOMPARE(int(r.status), status);
        QString text = r.status == controlpoint::request::Empty
                           ? QString()
                           : QString::number(r.op, 16).rightJustified(2, QLatin1Char('0'));
        if (r.status == controlpoint::request::Complete) {
            switch (r.op) {
            case controlpoint::SetTargetSpeed:
                text += QStringLiteral(" speed %1 (%2 km/h)").arg(r.speed).arg(r.speedKmh());
                break;
            case controlpoint::SetTargetInclination:
                text += QStringLiteral(" inclination %1 (%2 %)").arg(r.inclination).arg(r.inclinationPercent());
                break;
            case controlpoint::SetTargetResistanceLevel:
                text += QStringLiteral(" resistance %1 (level %2)").arg(r.resistance).arg(r.level());
                break;
            case controlpoint::StopOrPause:
                text += QStringLiteral(" stop or pause %1").arg(r.stopOrPause);
                break;
            case controlpoint::SetIndoorBikeSimulationParameters:
                text += QStringLiteral(" wind %1, grade %2 (%3 %), crr %4, cw %5")
                            .arg(r.windSpeed)
                            .arg(r.grade)
                            .arg(r.gradePercent())
                            .arg(r.rollingResistance)
                            .arg(r.windResistance);
                break;
            default:
                break;
            }
            if (!r.parameters.isEmpty())
                text += QStringLiteral(" | ") + QString::fromLatin1(r.parameters.toHex(' '));
        } else {
            QVERIFY(r.parameters.isEmpty());
        }
        QCOMPARE(text, read);
    }

    void treadmillRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("action");
        QTest::addColumn<double>("value");
        using t = controlpoint::treadmillrequest;
        QTest::newRow("02 84 03 is 9 km/h") << hex("028403") << int(t::SetSpeed) << 9.0;
        QTest::newRow("03 96 00 is 15 %") << hex("039600") << int(t::SetInclination) << 15.0;
        QTest::newRow("03 f6 ff is -1 %") << hex("03f6ff") << int(t::SetInclination) << -1.0;
        QTest::newRow("longer speed write") << hex("02840399") << int(t::SetSpeed) << 9.0;
        QTest::newRow("start") << hex("07") << int(t::Start) << 0.0;
        QTest::newRow("stop") << hex("0801") << int(t::Stop) << 0.0;
        QTest::newRow("pause stops too") << hex("0802") << int(t::Stop) << 0.0;
        QTest::newRow("stop without parameter") << hex("08") << int(t::Stop) << 0.0;
        QTest::newRow("request control ignored") << hex("00") << int(t::Ignored) << 0.0;
        QTest::newRow("resistance ignored") << hex("0464") << int(t::Ignored) << 0.0;
        QTest::newRow("simulation ignored") << hex("11000096002833") << int(t::Ignored) << 0.0;
        QTest::newRow("1-byte speed") << hex("02") << int(t::TooShort) << 0.0;
        QTest::newRow("2-byte speed") << hex("0284") << int(t::TooShort) << 0.0;
        QTest::newRow("2-byte inclination") << hex("03f6") << int(t::TooShort) << 0.0;
        QTest::newRow("empty") << QByteArray() << int(t::Empty) << 0.0;
    }
    void treadmillRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, action);
        QFETCH(double, value);
        const controlpoint::treadmillrequest r = controlpoint::decodeTreadmill(request);
        QCOMPARE(int(r.what), action);
        if (r.what == controlpoint::treadmillrequest::SetSpeed)
            QCOMPARE(r.speed, value);
        if (r.what == controlpoint::treadmillrequest::SetInclination)
            QCOMPARE(r.inclination, value);
    }

    void bikeRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<double>("value");
        using b = controlpoint::bikerequest;
        QTest::newRow("request control") << hex("00") << int(b::RequestControl) << hex("800001") << 0.0;
        QTest::newRow("reset succeeds") << hex("01") << int(b::Reset) << hex("800101") << 0.0;
        QTest::newRow("04 64 is level 10") << hex("0464") << int(b::SetResistance) << hex("800401") << 10.0;
        QTest::newRow("04 ff is level 25") << hex("04ff") << int(b::SetResistance) << hex("800401") << 25.0;
        QTest::newRow("04 09 is level 0") << hex("0409") << int(b::SetResistance) << hex("800401") << 0.0;
        QTest::newRow("start") << hex("07") << int(b::Start) << hex("800701") << 0.0;
        QTest::newRow("grade 1.5") << hex("11000096002833") << int(b::Simulation) << hex("801101") << 1.5;
        QTest::newRow("grade -10") << hex("11000018fc2833") << int(b::Simulation) << hex("801101") << -10.0;
        QTest::newRow("speed refused") << hex("028403") << int(b::NotSupported) << hex("800202") << 0.0;
        QTest::newRow("inclination refused") << hex("03f6ff") << int(b::NotSupported) << hex("800302") << 0.0;
        QTest::newRow("05 refused") << hex("05") << int(b::NotSupported) << hex("800502") << 0.0;
        QTest::newRow("stop refused") << hex("0801") << int(b::NotSupported) << hex("800802") << 0.0;
        QTest::newRow("ff refused") << hex("ff") << int(b::NotSupported) << hex("80ff02") << 0.0;
        QTest::newRow("resistance without level") << hex("04") << int(b::Invalid) << hex("800403") << 0.0;
        QTest::newRow("simulation cut after grade") << hex("1100009600") << int(b::Invalid) << hex("801103") << 0.0;
        QTest::newRow("simulation without wind coefficient")
            << hex("110000960028") << int(b::Invalid) << hex("801103") << 0.0;
        QTest::newRow("simulation op code only") << hex("11") << int(b::Invalid) << hex("801103") << 0.0;
        QTest::newRow("empty") << QByteArray() << int(b::Empty) << QByteArray() << 0.0;
    }
    void bikeRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, action);
        QFETCH(QByteArray, answer);
        QFETCH(double, value);
        const controlpoint::bikerequest r = controlpoint::decodeBike(request);
        QCOMPARE(int(r.what), action);
        if (answer.isEmpty())
            QCOMPARE(r.result, quint8(0));
        else
            QCOMPARE(controlpoint::response(r.op, r.result).toHex(' '), answer.toHex(' '));
        if (r.what == controlpoint::bikerequest::SetResistance)
            QCOMPARE(double(r.level), value);
        if (r.what == controlpoint::bikerequest::Simulation)
            QCOMPARE(r.grade, value);
    }

    void resistanceForGrade_data()
    {
        QTest::addColumn<double>("grade");
        QTest::addColumn<int>("gain");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("resistance");
        QTest::newRow("0 %") << 0.0 << 1 << 4 << 5;
        QTest::newRow("1.5 %") << 1.5 << 1 << 4 << 6;
        QTest::newRow("1.5 % gain 3") << 1.5 << 3 << 4 << 9;
        QTest::newRow("5.99 %") << 5.99 << 1 << 4 << 10;
        QTest::newRow("-3.2 %") << -3.2 << 1 << 4 << 2;
        QTest::newRow("-10 %") << -10.0 << 1 << 4 << -5;
        QTest::newRow("wraps above 127") << 327.67 << 1 << 4 << 76;
        QTest::newRow("wraps to negative") << 100.0 << 2 << 4 << -51;
        QTest::newRow("largest gain and grade") << -327.68 << 255 << 255 << -102;
    }
    void resistanceForGrade()
    {
        QFETCH(double, grade);
        QFETCH(int, gain);
        QFETCH(int, offset);
        QFETCH(int, resistance);
        QCOMPARE(int(controlpoint::resistanceForGrade(grade, quint8(gain), quint8(offset))), resistance);
    }

    void requestBuilders()
    {
        QCOMPARE(controlpoint::setTargetSpeed(9), hex("028403"));
        QCOMPARE(controlpoint::setTargetInclination(15), hex("039600"));
        QCOMPARE(controlpoint::setTargetInclination(-1), hex("03f6ff"));
        QCOMPARE(controlpoint::setTargetResistanceLevel(100), hex("0464"));
        QCOMPARE(controlpoint::indoorBikeSimulation(1.5), hex("11000096002833"));
        QCOMPARE(controlpoint::indoorBikeSimulation(-10), hex("11000018fc2833"));
        QCOMPARE(controlpoint::requestControl(), hex("00"));
        QCOMPARE(controlpoint::reset(), hex("01"));
        QCOMPARE(controlpoint::startOrResume(), hex("07"));
        QCOMPARE(controlpoint::stopOrPause(2), hex("0802"));

        const controlpoint::responseinfo ok = controlpoint::decodeResponse(hex("800401"));
        QVERIFY(ok.valid);
        QCOMPARE(ok.requestOp, quint8(0x04));
        QCOMPARE(ok.result, quint8(0x01));
        QVERIFY(!controlpoint::decodeResponse(hex("8004")).valid);
        QVERIFY(!controlpoint::decodeResponse(hex("070401")).valid);
    }

    // Every op code with every length from 0 to 20: nothing is read past the end and each profile
    // gives the answer its rules say.
    void everyOpCodeEveryLength()
    {
        for (int op = 0; op <= 0xFF; ++op) {
            for (int length = 0; length <= 20; ++length) {
                const exactbytes in(quint8(op), length);
                const QString where = QStringLiteral("op %1 length %2").arg(op, 2, 16, QLatin1Char('0')).arg(length);

                const controlpoint::treadmillrequest t = controlpoint::decodeTreadmill(in.bytes);
                using tr = controlpoint::treadmillrequest;
                tr::action expectedTreadmill = tr::Ignored;
                if (length == 0)
                    expectedTreadmill = tr::Empty;
                else if ((op == 0x02 || op == 0x03) && length < 3)
                    expectedTreadmill = tr::TooShort;
                else if (op == 0x02)
                    expectedTreadmill = tr::SetSpeed;
                else if (op == 0x03)
                    expectedTreadmill = tr::SetInclination;
                else if (op == 0x07)
                    expectedTreadmill = tr::Start;
                else if (op == 0x08)
                    expectedTreadmill = tr::Stop;
                QVERIFY2(t.what == expectedTreadmill, qPrintable(where));

                // The one reading both profiles start from.
                const controlpoint::request q = controlpoint::decode(in.bytes);
                using rq = controlpoint::request;
                const bool ours = op <= 0x04 || op == 0x07 || op == 0x08 || op == 0x11;
                const rq::form expectedForm = length == 0                                        ? rq::Empty
                                              : !ours                                            ? rq::Unknown
                                              : length < controlpoint::requestLength(quint8(op)) ? rq::TooShort
                                                                                                 : rq::Complete;
                QVERIFY2(q.status == expectedForm, qPrintable(where));
                QVERIFY2(q.parameters.size() ==
                             (q.status == rq::Complete ? controlpoint::requestLength(quint8(op)) - 1 : 0),
                         qPrintable(where));

                const controlpoint::bikerequest b = controlpoint::decodeBike(in.bytes);
                quint8 expectedResult = controlpoint::OpCodeNotSupported;
                if (length == 0)
                    expectedResult = 0;
                else if (op == 0x00 || op == 0x01 || op == 0x07)
                    expectedResult = controlpoint::Success;
                else if (op == 0x04)
                    expectedResult = length >= 2 ? controlpoint::Success : controlpoint::InvalidParameter;
                else if (op == 0x11)
                    expectedResult = length >= 7 ? controlpoint::Success : controlpoint::InvalidParameter;
                QVERIFY2(b.result == expectedResult, qPrintable(where));
                if (length > 0)
                    QVERIFY2(b.op == op, qPrintable(where));

                // The value decoders take the same bytes without reading past them either.
                for (ftmsdata::characteristic c : {ftmsdata::TreadmillData, ftmsdata::CrossTrainerData,
                                                   ftmsdata::RowerData, ftmsdata::IndoorBikeData})
                    (void)ftmsdata::decode(c, in.bytes);
                (void)fitnessdata::decodeCscMeasurement(in.bytes);
                (void)fitnessdata::decodeHeartRateMeasurement(in.bytes);
                (void)controlpoint::decodeResponse(in.bytes);
            }
        }
    }
};

QTEST_APPLESS_MAIN(tst_fitnessprotocol)
#include "tst_fitnessprotocol.moc"
