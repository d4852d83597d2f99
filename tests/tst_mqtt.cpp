// kestrun -simulate domyos-treadmill -mqtt against Debian's mosquitto, started here on a free
// port: the values once a second, the retained state, machine, centrals and availability, Home
// Assistant's discovery messages checked against its documented schema, the last will after a
// kill -9, a reconnection after the broker restarts (the bridge going on meanwhile), and a broker
// that takes only a user with a password.
#include "httpexchange.h"
#include "mqttbridge.h"
#include "mqttwatch.h"
#include "programrun.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <memory>

namespace {
// Debian's broker, on 127.0.0.1 only, keeping nothing on disk.
class broker
{
public:
    // more: further lines of its configuration (another listener, a password file).
    broker(int port, const QString &folder, const QByteArray &more = QByteArray()) : port(port)
    {
        const QString config = folder + "/mosquitto-" + QString::number(port) + ".conf";
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return;
        // As root it would switch to the user mosquitto, who cannot read the test's folder.
        const passwd *me = getpwuid(geteuid());
        f.write("persistence false\nuser " + QByteArray(me ? me->pw_name : "root") + "\n");
        f.write(more.contains("allow_anonymous") ? more : "allow_anonymous true\n" + more);
        // The plain listener comes last: the lines after a listener are its own.
        f.write("listener " + QByteArray::number(port) + " 127.0.0.1\n");
        f.close();
        const QString binary = QStandardPaths::findExecutable("mosquitto", {"/usr/sbin", "/usr/bin"});
        if (binary.isEmpty())
            return;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(binary, {"-c", config});
        process.waitForStarted(5000);
    }
    ~broker() { stop(); }
    // Until it takes connections.
    bool listening()
    {
        return QTest::qWaitFor(
            [&] {
                QTcpSocket s;
                s.connectToHost("127.0.0.1", quint16(port));
                return process.state() == QProcess::Running && s.waitForConnected(200);
            },
            10000);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    const int port;
    QProcess process;
};

QList<qint64> readings(const QString &log)
{
    QList<qint64> at;
    static const QRegularExpression line(QStringLiteral("(\\d{13}) simtrainingapp Treadmill Data: "));
    auto it = line.globalMatch(log);
    while (it.hasNext())
        at << it.next().captured(1).toLongLong();
    return at;
}

// Home Assistant's MQTT sensor: the keys its discovery takes that are used here, and the units
// each device class takes (of those used), as its sensor documentation lists them.
const QSet<QString> sensorKeys = {"name",
                                  "unique_id",
                                  "state_topic",
                                  "availability_topic",
                                  "payload_available",
                                  "payload_not_available",
                                  "device",
                                  "device_class",
                                  "state_class",
                                  "unit_of_measurement",
                                  "icon",
                                  "value_template",
                                  "options"};
const QSet<QString> deviceKeys = {"identifiers", "name", "manufacturer", "model", "sw_version"};
const QMap<QString, QSet<QString>> classUnits = {
    {"speed", {"km/h", "m/s", "mph", "ft/s", "in/h", "in/s", "kn", "mm/d", "mm/h", "mm/s"}},
    {"power", {"W", "kW", "MW", "GW", "TW", "mW", "BTU/h"}},
    {"distance", {"km", "m", "cm", "mm", "mi", "yd", "ft", "in", "nmi"}},
    {"duration", {"d", "h", "min", "s", "ms", "µs"}},
};
const QSet<QString> stateClasses = {"measurement", "total", "total_increasing"};
} // namespace

class tst_mqtt : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;
    const QString id = mqttbridge::defaultId();
    QString topic(const QString &leaf) const { return "kestrun/" + id + "/" + leaf; }

    std::unique_ptr<programrun> bridge(int port, const QStringList &more = {})
    {
        return std::unique_ptr<programrun>(new programrun(
            QStringList{"-simulate", "domyos-treadmill", "-no-gui", "-no-workouts", "-mqtt",
                        "127.0.0.1:" + QString::number(port)} +
                more,
            {}, QString(),
            scratch.filePath("bridge-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".err")));
    }

private slots:
    void publishes()
    {
        broker b(freePort(), scratch.path());
        QVERIFY2(b.listening(), "Debian's mosquitto (package mosquitto) must run for this test");
        mqttwatch watch(b.port);
        QTRY_VERIFY_WITH_TIMEOUT(watch.subscribed(), 10000);
        auto run = bridge(b.port);
        QVERIFY(run->started());

        QTRY_COMPARE_WITH_TIMEOUT(watch.last(topic("availability")), QByteArray("online"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(watch.last(topic("state")), QByteArray("connected"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QJsonDocument::fromJson(watch.last(topic("centrals"))).array().size(), 1, 30000);
        const QJsonObject machine = QJsonDocument::fromJson(watch.last(topic("machine"))).object();
        QVERIFY(machine["name"].toString().startsWith("Domyos-TC-"));
        QCOMPARE(machine["kind"].toString(), "treadmill");

        // Once a second: the elapsed time counts up a second at a time.
        QTRY_VERIFY_WITH_TIMEOUT(watch.count(topic("elapsed")) >= 6, 30000);
        QList<int> elapsed;
        for (const mqttwatch::message &m : watch.messages())
            if (m.topic == topic("elapsed")) {
                QVERIFY(!m.retained);
                elapsed << m.payload.toInt();
            }
        for (int i = 1; i < elapsed.size(); ++i)
            QVERIFY2(elapsed[i] - elapsed[i - 1] <= 2 && elapsed[i] >= elapsed[i - 1],
                     qPrintable(QString::number(elapsed[i - 1]) + " then " + QString::number(elapsed[i])));
        QVERIFY(elapsed.last() > elapsed.first());
        bool numeric = false;
        watch.last(topic("speed")).toDouble(&numeric);
        QVERIFY(numeric);

        // The discovery messages: one device, every sensor well formed.
        QList<mqttwatch::message> config;
        for (const mqttwatch::message &m : watch.messages())
            if (m.topic.startsWith("homeassistant/"))
                config << m;
        QCOMPARE(config.size(), 13);
        static const QRegularExpression discoveryTopic("^homeassistant/sensor/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/config$");
        QSet<QString> uniqueIds, stateTopics;
        for (const mqttwatch::message &m : config) {
            QVERIFY2(discoveryTopic.match(m.topic).hasMatch(), qPrintable(m.topic));
            QJsonParseError parse;
            const QJsonObject o = QJsonDocument::fromJson(m.payload, &parse).object();
            QCOMPARE(parse.error, QJsonParseError::NoError);
            for (const QString &key : o.keys())
                QVERIFY2(sensorKeys.contains(key), qPrintable(m.topic + ": " + key));
            QVERIFY(!o["name"].toString().isEmpty());
            uniqueIds << o["unique_id"].toString();
            QVERIFY(o["state_topic"].toString().startsWith("kestrun/" + id + "/"));
            stateTopics << o["state_topic"].toString();
            QCOMPARE(o["availability_topic"].toString(), topic("availability"));
            QCOMPARE(o["payload_available"].toString(), "online");
            QCOMPARE(o["payload_not_available"].toString(), "offline");
            const QJsonObject device = o["device"].toObject();
            for (const QString &key : device.keys())
                QVERIFY2(deviceKeys.contains(key), qPrintable(key));
            QCOMPARE(device["identifiers"].toArray(), QJsonArray{"kestrun_" + id});
            QCOMPARE(device["name"].toString(), "Kestrun " + id);
            const QString cls = o["device_class"].toString();
            if (cls == "enum") {
                QVERIFY(!o.contains("unit_of_measurement"));
                QVERIFY(!o.contains("state_class"));
                QVERIFY(o["options"].toArray().contains("connected"));
            } else if (!cls.isEmpty()) {
                QVERIFY2(classUnits.contains(cls), qPrintable(cls));
                QVERIFY2(classUnits[cls].contains(o["unit_of_measurement"].toString()), qPrintable(m.topic));
            }
            if (o.contains("state_class"))
                QVERIFY(stateClasses.contains(o["state_class"].toString()));
            QVERIFY(m.retained || watch.count(m.topic) > 0);
        }
        QCOMPARE(uniqueIds.size(), 13);
        QCOMPARE(stateTopics.size(), 13);
        // The treadmill's sensors read values that are published; a bike's cadence and resistance
        // stay unknown.
        for (const QString &t : stateTopics)
            QVERIFY2((watch.count(t) > 0) == !(t.endsWith("/cadence") || t.endsWith("/resistance")), qPrintable(t));

        // Killed: the broker tells the will.
        run->signal(SIGKILL);
        QVERIFY(run->finish());
        QTRY_COMPARE_WITH_TIMEOUT(watch.last(topic("availability")), QByteArray("offline"), 20000);
    }

    void reconnects()
    {
        const int port = freePort();
        std::unique_ptr<broker> b(new broker(port, scratch.path()));
        QVERIFY2(b->listening(), "Debian's mosquitto (package mosquitto) must run for this test");
        auto run = bridge(port);
        QVERIFY(run->started());
        {
            mqttwatch watch(port);
            QTRY_COMPARE_WITH_TIMEOUT(watch.last(topic("availability")), QByteArray("online"), 20000);
        }
        QVERIFY(QTest::qWaitFor([&] { return run->logText().contains("mqtt: connected to 127.0.0.1:"); }, 10000));
        // The broker goes away for a while, and comes back empty.
        const qint64 from = QDateTime::currentMSecsSinceEpoch();
        b.reset();
        QVERIFY(QTest::qWaitFor([&] { return run->logText().contains("mqtt: connection lost; trying again"); }, 10000));
        QTest::qWait(3000);
        b.reset(new broker(port, scratch.path()));
        QVERIFY(b->listening());
        mqttwatch watch(port);
        QTRY_VERIFY_WITH_TIMEOUT(watch.subscribed(), 10000);
        // Found again: its retained topics and discovery sent anew, and the values flow.
        QTRY_COMPARE_WITH_TIMEOUT(watch.last(topic("availability")), QByteArray("online"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!watch.last("homeassistant/sensor/kestrun_" + id + "/speed/config").isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(watch.count(topic("elapsed")) >= 2, 10000);
        QCOMPARE(watch.last(topic("state")), QByteArray("connected"));
        const qint64 to = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(run->logText().count("mqtt: connected to 127.0.0.1:"), 2);

        // The bridge went on once a second while its broker was away.
        QList<qint64> during;
        for (qint64 t : readings(run->logText()))
            if (t >= from && t <= to)
                during << t;
        QVERIFY(during.size() >= int((to - from) / 1000) - 1);
        qint64 longest = 0;
        for (int i = 1; i < during.size(); ++i)
            longest = std::max(longest, during[i] - during[i - 1]);
        QVERIFY2(longest <= 2000, qPrintable(QStringLiteral("a gap of %1 ms between readings").arg(longest)));

        // Ended: it says so itself.
        run->signal(SIGINT);
        QVERIFY(run->finish());
        QCOMPARE(run->process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(watch.last(topic("availability")), QByteArray("offline"), 10000);
    }

    // Over TLS, the broker's certificate checked against the authority given; with another
    // authority the bridge does not connect (and says why in its log).
    void tls_data()
    {
        QTest::addColumn<bool>("rightAuthority");
        QTest::newRow("its authority") << true;
        QTest::newRow("another authority") << false;
    }

    void tls()
    {
        QFETCH(bool, rightAuthority);
        const QString openssl = QStandardPaths::findExecutable("openssl");
        QVERIFY2(!openssl.isEmpty(), "openssl (package openssl) makes the test's certificates");
        auto sh = [&](const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(scratch.path());
            p.start(openssl, args);
            return p.waitForFinished(30000) && p.exitCode() == 0;
        };
        QFile ext(scratch.filePath("ext"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        for (const char *ca : {"ca", "other"})
            QVERIFY(sh({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        QString("/CN=Test ") + ca, "-keyout", QString(ca) + ".key", "-out", QString(ca) + ".crt"}));
        QVERIFY(sh({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out",
                    "server.csr"}));
        QVERIFY(sh({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                    "-days", "2", "-extfile", "ext", "-out", "server.crt"}));
        const int tlsPort = freePort();
        broker b(freePort(), scratch.path(),
                 "listener " + QByteArray::number(tlsPort) + " 127.0.0.1\ncafile " +
                     scratch.filePath("ca.crt").toUtf8() + "\ncertfile " + scratch.filePath("server.crt").toUtf8() +
                     "\nkeyfile " + scratch.filePath("server.key").toUtf8() + "\n");
        QVERIFY2(b.listening(), "Debian's mosquitto (package mosquitto) must run for this test");
        mqttwatch watch(b.port);
        QTRY_VERIFY_WITH_TIMEOUT(watch.subscribed(), 10000);
        std::unique_ptr<programrun> run(new programrun({"-simulate", "domyos-treadmill", "-no-gui", "-no-workouts",
                                                        "-mqtt", "127.0.0.1:" + QString::number(tlsPort), "-mqtt-ca",
                                                        scratch.filePath(rightAuthority ? "ca.crt" : "other.crt")},
                                                       {}, QString(), scratch.filePath("tls.err")));
        QVERIFY(run->started());
        QVERIFY(QTest::qWaitFor([&] { return run->logText().contains(", over TLS"); }, 10000));
        if (rightAuthority) {
            QTRY_COMPARE_WITH_TIMEOUT(watch.last(topic("availability")), QByteArray("online"), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(watch.count(topic("elapsed")) >= 2, 20000);
        } else {
            // A few attempts, none of them through.
            QTest::qWait(4000);
            QCOMPARE(watch.count(topic("availability")), 0);
            QVERIFY(!run->logText().contains("mqtt: connected to"));
        }
        run->signal(SIGINT);
        QVERIFY(run->finish());
    }

    // What cannot be used ends the start before the machine is touched.
    void refusedAtStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("no host") << QStringList{"-mqtt", ":1883"} << 2
                                 << "kestrun: -mqtt takes HOST or HOST:PORT, a port from 1 to 65535, not \":1883\"\n";
        QTest::newRow("port 0") << QStringList{"-mqtt", "broker:0"} << 2
                                << "kestrun: -mqtt takes HOST or HOST:PORT, a port from 1 to 65535, not \"broker:0\"\n";
        QTest::newRow("no credentials file")
            << QStringList{"-mqtt", "127.0.0.1", "-mqtt-credentials", "/nonexistent/mqtt"} << 6
            << "kestrun: -mqtt-credentials: cannot read /nonexistent/mqtt\n";
        QTest::newRow("no authority file") << QStringList{"-mqtt", "127.0.0.1", "-mqtt-ca", "/nonexistent/ca.crt"} << 6
                                           << "kestrun: -mqtt-ca: cannot read /nonexistent/ca.crt\n";
    }

    void refusedAtStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        programrun run(QStringList{"-simulate", "domyos-treadmill", "-no-gui", "-no-workouts"} + arguments);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), exitCode);
        // The log's own lines may come before or after it.
        QVERIFY2(run.errorOutput().contains(said), qPrintable(run.errorOutput()));
        QVERIFY(!run.errorOutput().contains("Domyos-TC-"));
    }

    void credentials_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << QByteArray("rider\nsecret words\n") << true;
        QTest::newRow("wrong") << QByteArray("rider\nguess\n") << false;
    }

    void credentials()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, accepted);
        const QString passwords = scratch.filePath("passwords");
        QFile::remove(passwords);
        QProcess make;
        make.start(QStandardPaths::findExecutable("mosquitto_passwd", {"/usr/bin", "/usr/sbin"}),
                   {"-b", "-c", passwords, "rider", "secret words"});
        QVERIFY(make.waitForFinished(10000) && make.exitCode() == 0);
        broker b(freePort(), scratch.path(), "allow_anonymous false\npassword_file " + passwords.toUtf8() + "\n");
        QVERIFY2(b.listening(), "Debian's mosquitto (package mosquitto) must run for this test");
        const QString given = scratch.filePath("credentials");
        QFile f(given);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        mqttwatch watch(b.port, "rider", "secret words");
        QTRY_VERIFY_WITH_TIMEOUT(watch.subscribed(), 10000);
        auto run = bridge(b.port, {"-mqtt-credentials", given});
        QVERIFY(run->started());
        if (accepted) {
            QTRY_COMPARE_WITH_TIMEOUT(watch.last(topic("availability")), QByteArray("online"), 20000);
        } else {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return run->logText().contains(
                        "mqtt: the broker refused the connection: Connection Refused: not authorised.");
                },
                20000));
            QCOMPARE(watch.count(topic("availability")), 0);
        }
        // The password is on no command line and in no log.
        QVERIFY(!run->logText().contains("secret words"));
        QVERIFY(!run->logText().contains("guess"));
        run->signal(SIGINT);
        QVERIFY(run->finish());
    }
};

QTEST_GUILESS_MAIN(tst_mqtt)
#include "tst_mqtt.moc"
