// The frames of Running Speed and Cadence and Cycling Power read by a decoder no one here wrote:
// what PaceRelay sends (the measurements, the features, the sensor locations and the control
// points' answers, made by the code PaceRelay sends them with) goes into a btsnoop capture as a
// watch's link would carry it, after the discovery that tells a reader which handle is which,
// and Wireshark's dissector (tshark) must read back the values that went in.
#include "cyclingpower.h"
#include "runningspeed.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {
// Handles as a server lays out the two services: declaration, value, configuration descriptor.
enum handle : quint16 {
    RscStart = 0x0010,
    RscFeature = 0x0012,
    RscMeasurement = 0x0014,
    RscLocation = 0x0017,
    RscControlPoint = 0x0019,
    RscEnd = 0x001a,
    CpsStart = 0x0020,
    CpsMeasurement = 0x0022,
    CpsFeature = 0x0025,
    CpsLocation = 0x0027,
    CpsControlPoint = 0x0029,
    CpsEnd = 0x002a,
};

QByteArray le16(quint16 v)
{
    QByteArray b;
    b.append(char(v & 0xff)).append(char(v >> 8));
    return b;
}

// A btsnoop file of HCI packets in the H4 framing (datalink 1002), seen from the watch's host.
class capture
{
public:
    capture()
    {
        QDataStream s(&bytes, QIODevice::WriteOnly);
        s.writeRawData("btsnoop\0", 8);
        s << quint32(1) << quint32(1002);
    }
    // One ATT PDU on the link's L2CAP channel 4, sent by the watch or received from PaceRelay.
    void att(const QByteArray &pdu, bool received)
    {
        const QByteArray l2cap = le16(quint16(pdu.size())) + le16(0x0004) + pdu;
        packet(QByteArray(1, char(0x02)) + le16(0x2040) + le16(quint16(l2cap.size())) + l2cap, received ? 1 : 0);
    }
    // The discovery of both services and their characteristics.
    void discovery()
    {
        att(QByteArray::fromHex("10") + le16(0x0001) + le16(0xffff) + le16(0x2800), false);
        att(QByteArray::fromHex("1106") + le16(RscStart) + le16(RscEnd) + le16(0x1814) + le16(CpsStart) + le16(CpsEnd) +
                le16(0x1818),
            true);
        declare(RscStart, RscEnd,
                {{RscFeature, 0x02, 0x2a54},
                 {RscMeasurement, 0x10, 0x2a53},
                 {RscLocation, 0x02, 0x2a5d},
                 {RscControlPoint, 0x28, 0x2a55}});
        declare(CpsStart, CpsEnd,
                {{CpsMeasurement, 0x10, 0x2a63},
                 {CpsFeature, 0x02, 0x2a65},
                 {CpsLocation, 0x02, 0x2a5d},
                 {CpsControlPoint, 0x28, 0x2a66}});
    }
    void read(quint16 at, const QByteArray &value)
    {
        att(QByteArray::fromHex("0a") + le16(at), false);
        att(QByteArray::fromHex("0b") + value, true);
    }
    void notify(quint16 at, const QByteArray &value) { att(QByteArray::fromHex("1b") + le16(at) + value, true); }
    void write(quint16 at, const QByteArray &value)
    {
        att(QByteArray::fromHex("12") + le16(at) + value, false);
        att(QByteArray::fromHex("13"), true);
    }
    void indicate(quint16 at, const QByteArray &value) { att(QByteArray::fromHex("1d") + le16(at) + value, true); }

    QByteArray bytes;

private:
    struct characteristic
    {
        quint16 value;
        quint8 properties;
        quint16 uuid;
    };
    void declare(quint16 start, quint16 end, std::initializer_list<characteristic> list)
    {
        att(QByteArray::fromHex("08") + le16(start) + le16(end) + le16(0x2803), false);
        QByteArray response = QByteArray::fromHex("0907");
        for (const characteristic &c : list)
            response += le16(c.value - 1) + QByteArray(1, char(c.properties)) + le16(c.value) + le16(c.uuid);
        att(response, true);
    }
    void packet(const QByteArray &data, quint32 flags)
    {
        QDataStream s(&bytes, QIODevice::Append);
        // Microseconds since the year 0; the time of each packet 1 ms after the last.
        microseconds += 1000;
        s << quint32(data.size()) << quint32(data.size()) << flags << quint32(0) << microseconds;
        s.writeRawData(data.constData(), data.size());
    }
    qint64 microseconds = 0x00E03AB44A676000LL;
};

const QStringList fields = {
    "btatt.rsc_measurement.instantaneous_speed",
    "btatt.rsc_measurement.instantaneous_cadence",
    "btatt.rsc_measurement.total_distance",
    "btatt.cycling_power_measurement.instantaneous_power",
    "btatt.cycling_power_measurement.crank_revolution_data_cumulative_crank_revolutions",
    "btatt.cycling_power_measurement.crank_revolution_data_last_crank_event_time",
    "btatt.rsc.feature",
    "btatt.cycling_power_feature",
    "btatt.sensor_location",
    "btatt.sc_control_point.opcode",
    "btatt.sc_control_point.request_opcode",
    "btatt.sc_control_point.response_value",
    "btatt.sc_control_point.cumulative_value",
    "btatt.cycling_power_control_point.opcode",
    "btatt.cycling_power_control_point.request_opcode",
    "btatt.cycling_power_control_point.response_value",
};

// One packet as tshark read it: the fields above that it found, by name, as numbers.
using decoded = QMap<QString, qint64>;

QList<decoded> dissect(const QString &file, QString *error)
{
    QStringList args{"-r", file, "-T", "fields", "-E", "separator=/t", "-Y", "btatt"};
    for (const QString &f : fields)
        args << "-e" << f;
    QProcess tshark;
    tshark.start("tshark", args);
    if (!tshark.waitForFinished(120000) || tshark.exitCode() != 0) {
        *error = "tshark: " + QString::fromLocal8Bit(tshark.readAllStandardError());
        return {};
    }
    QList<decoded> packets;
    for (const QByteArray &line : tshark.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> values = line.split('\t');
        decoded d;
        for (int i = 0; i < values.size() && i < fields.size(); ++i) {
            if (values.at(i).isEmpty())
                continue;
            bool ok = false;
            const qint64 v = QString::fromLatin1(values.at(i)).toLongLong(&ok, 0);
            if (ok)
                d.insert(fields.at(i), v);
            else
                d.insert(fields.at(i), -999999);
        }
        packets << d;
    }
    return packets;
}

struct running
{
    double kmh;
    int cadence;
    double meters;
};
struct power
{
    int watts;
    double revolutions;
    quint16 eventTime;
};
} // namespace

class tst_watchcapture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable("tshark").isEmpty(),
                 "Wireshark's tshark is missing: scripts/install-deps --tests installs it");
    }

    void wiresharkReadsWhatWasSent()
    {
        // The cases of the hand-worked tables: rounding, the fields' limits, the counters' wraps.
        const QList<running> runs = {{10, 0, 1234.5}, {0, 0, 0},           {3.6, 170, 0.05},    {16, 0, 0.19},
                                     {1000, 300, 0},  {0, 0, 429496729.5}, {0, 0, 429496730.0}, {23.4, 0, 42195.0}};
        const QList<power> rides = {{150, 1234.7, 0x1234}, {0, 0, 0},     {1000, 10, 1024}, {250, 65535.9, 0xffff},
                                    {250, 65537, 3},       {40000, 0, 0}, {-100, 0, 0}};
        struct exchange
        {
            bool running;
            QByteArray write;
        };
        const QList<exchange> exchanges = {{true, QByteArray::fromHex("0110270000")},
                                           {true, QByteArray::fromHex("02")},
                                           {true, QByteArray::fromHex("011027")},
                                           {false, QByteArray::fromHex("0e")},
                                           {false, QByteArray::fromHex("0100000000")}};

        capture c;
        c.discovery();
        c.read(RscFeature, QByteArray::fromHex("0200"));
        c.read(RscLocation, QByteArray(1, char(runningspeed::location)));
        c.read(CpsFeature, QByteArray::fromHex("08000000"));
        c.read(CpsLocation, QByteArray(1, char(cyclingpower::location)));
        for (const running &r : runs)
            c.notify(RscMeasurement, runningspeed::measurement(r.kmh, r.cadence, r.meters));
        for (const power &p : rides)
            c.notify(CpsMeasurement, cyclingpower::measurement(p.watts, p.revolutions, p.eventTime));
        for (const exchange &e : exchanges) {
            c.write(e.running ? RscControlPoint : CpsControlPoint, e.write);
            if (e.running) {
                const runningspeed::request r = runningspeed::decodeRequest(e.write);
                c.indicate(RscControlPoint, runningspeed::response(r.op, r.result));
            } else {
                c.indicate(CpsControlPoint, cyclingpower::answer(e.write));
            }
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("watch.btsnoop"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        QString error;
        const QList<decoded> packets = dissect(file.fileName(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Each kind in the order it was sent.
        auto all = [&](const QString &field) {
            QList<decoded> found;
            for (const decoded &d : packets)
                if (d.contains(field))
                    found << d;
            return found;
        };
        const QList<decoded> rsc = all("btatt.rsc_measurement.instantaneous_speed");
        QCOMPARE(rsc.size(), runs.size());
        for (int i = 0; i < runs.size(); ++i) {
            const running &r = runs.at(i);
            // The standard's units worked out from the values: 1/256 m/s, steps a minute, 0.1 m.
            const qint64 speed = r.kmh > 0 ? qMin<qint64>(65535, std::llround(r.kmh / 3.6 * 256)) : 0;
            const qint64 distance = qint64(std::fmod(std::floor(r.meters * 10), 4294967296.0));
            const decoded &d = rsc.at(i);
            QCOMPARE(d.value("btatt.rsc_measurement.instantaneous_speed"), speed);
            QCOMPARE(d.value("btatt.rsc_measurement.instantaneous_cadence"), qint64(qBound(0, r.cadence, 255)));
            QCOMPARE(d.value("btatt.rsc_measurement.total_distance", -1), distance);
        }
        const QList<decoded> cps = all("btatt.cycling_power_measurement.instantaneous_power");
        QCOMPARE(cps.size(), rides.size());
        for (int i = 0; i < rides.size(); ++i) {
            const power &p = rides.at(i);
            const decoded &d = cps.at(i);
            QCOMPARE(d.value("btatt.cycling_power_measurement.instantaneous_power"),
                     qint64(qBound(-32768, p.watts, 32767)));
            QCOMPARE(d.value("btatt.cycling_power_measurement.crank_revolution_data_cumulative_crank_revolutions", -1),
                     qint64(std::trunc(p.revolutions)) % 65536);
            QCOMPARE(d.value("btatt.cycling_power_measurement.crank_revolution_data_last_crank_event_time", -1),
                     qint64(p.eventTime));
        }
        // Total distance only; crank revolution data only; other (0) and rear hub (13).
        const QList<decoded> rscFeature = all("btatt.rsc.feature");
        QCOMPARE(rscFeature.size(), 1);
        QCOMPARE(rscFeature.first().value("btatt.rsc.feature"), qint64(0x0002));
        const QList<decoded> cpsFeature = all("btatt.cycling_power_feature");
        QCOMPARE(cpsFeature.size(), 1);
        QCOMPARE(cpsFeature.first().value("btatt.cycling_power_feature"), qint64(0x00000008));
        const QList<decoded> locations = all("btatt.sensor_location");
        QCOMPARE(locations.size(), 2);
        QCOMPARE(locations.at(0).value("btatt.sensor_location"), qint64(0));
        QCOMPARE(locations.at(1).value("btatt.sensor_location"), qint64(13));

        // The control points: each request as written, each answer as the standard has it.
        const QList<decoded> sc = all("btatt.sc_control_point.opcode");
        QCOMPARE(sc.size(), 6);
        QCOMPARE(sc.at(0).value("btatt.sc_control_point.opcode"), qint64(0x01));
        QCOMPARE(sc.at(0).value("btatt.sc_control_point.cumulative_value"), qint64(10000));
        const qint64 scAnswers[][2] = {{0x01, 0x01}, {0x02, 0x02}, {0x01, 0x03}};
        for (int i = 0; i < 3; ++i) {
            const decoded &answer = sc.at(2 * i + 1);
            QCOMPARE(answer.value("btatt.sc_control_point.opcode"), qint64(0x10));
            QCOMPARE(answer.value("btatt.sc_control_point.request_opcode"), scAnswers[i][0]);
            QCOMPARE(answer.value("btatt.sc_control_point.response_value"), scAnswers[i][1]);
        }
        const QList<decoded> cp = all("btatt.cycling_power_control_point.opcode");
        QCOMPARE(cp.size(), 4);
        const qint64 cpRequests[] = {0x0e, 0x01};
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(cp.at(2 * i).value("btatt.cycling_power_control_point.opcode"), cpRequests[i]);
            const decoded &answer = cp.at(2 * i + 1);
            QCOMPARE(answer.value("btatt.cycling_power_control_point.opcode"), qint64(0x20));
            QCOMPARE(answer.value("btatt.cycling_power_control_point.request_opcode"), cpRequests[i]);
            QCOMPARE(answer.value("btatt.cycling_power_control_point.response_value"), qint64(0x02));
        }
    }
};

QTEST_APPLESS_MAIN(tst_watchcapture)
#include "tst_watchcapture.moc"
