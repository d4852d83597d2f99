// Captures: what the real drivers and the simulated machines say to each other, written down and
// played back. A capture of each family's simulated machine, replayed as the machine, gives its
// driver the same values and draws the same requests from it; the captures checked in beside
// this test replay through the drivers as they did when they were made; a write the capture has
// no answer to is logged and the replay goes on; a file with a wrong line is refused at that line.
#include "bike.h"
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "bridgebench.h"
#include "capturefile.h"
#include "captureradio.h"
#include "capturewriter.h"
#include "programrun.h"
#include "replaymachine.h"
#include "simcatalog.h"
#include "simmachine.h"
#include "simradio.h"
#include "simtoorxtreadmill.h"
#include "treadmill.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
QString capturesDir()
{
    return QStringLiteral(KESTRUN_SOURCE_DIR "/tests/data/captures");
}

QList<capturerecord> readCapture(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    const auto records = capturefile::parse(file.readAll(), error);
    return records ? *records : QList<capturerecord>();
}

// Consecutive repeats made one: the two runs take their turns at their own pace, but say the same.
QStringList collapsed(const QStringList &all)
{
    QStringList out;
    for (const QString &s : all)
        if (out.isEmpty() || out.last() != s)
            out << s;
    return out;
}

// Each request once, in the order it was first made: a poll on the driver's timer may come just
// before or just after a request of the moment, by a few milliseconds, in one run or the other.
QStringList firstTimes(const QStringList &all)
{
    QStringList out;
    for (const QString &s : all)
        if (!out.contains(s))
            out << s;
    return out;
}

// What the program asked of the machine, link after link (a look at a standard machine asks
// nothing; its driver's link is the second).
QStringList requestsOf(const QList<capturerecord> &records)
{
    QStringList out;
    for (const capturerecord &r : records) {
        if (r.what == capturerecord::Write || r.what == capturerecord::Descriptor || r.what == capturerecord::Send)
            out << capturefile::kindName(r.what) + QLatin1Char(' ') + r.characteristicUuid.toString() +
                       QLatin1Char(' ') + QString::fromLatin1(r.bytes.toHex(' '));
    }
    return out;
}

int countOf(const QList<capturerecord> &records, capturerecord::kind what)
{
    int n = 0;
    for (const capturerecord &r : records)
        n += r.what == what ? 1 : 0;
    return n;
}
} // namespace

class tst_capture : public QObject, bridgebench
{
    Q_OBJECT

    capturewriter writer;
    std::unique_ptr<captureradio> recording;

    // What a session saw and asked, and whether it reached the recorded drop.
    struct session
    {
        QStringList values;
        QString request;
        bool dropped = false;
    };

    // The driver's values after each thing the machine said, as the driver holds them.
    static QString valuesOf(bluetoothdevice *d)
    {
        QString v = QStringLiteral("speed ") + QString::number(d->currentSpeed(), 'f', 2);
        if (auto *b = qobject_cast<bike *>(d))
            v += QStringLiteral(" cadence ") + QString::number(b->currentCadence()) + QStringLiteral(" resistance ") +
                 QString::number(b->currentResistance());
        if (auto *t = qobject_cast<treadmill *>(d))
            v += QStringLiteral(" incline ") + QString::number(t->currentInclination(), 'f', 1);
        return v;
    }

    // The manager finds the machine now on the air, through the recording radio into path; after
    // ten exchanges the driver is asked for a change, and the machine's link goes when drop()
    // says so (or the replay drops it). Returns what the driver saw.
    session ride(const QString &path, const std::function<bool()> &finished, const std::function<void()> &drop,
                 const std::function<void(bluetoothdevice *)> &later = nullptr)
    {
        session s;
        QString error;
        if (!writer.open(path, false, &error)) {
            qWarning() << error;
            return s;
        }
        radio::install(recording.get());
        {
            bluetooth manager(true, QString(), false, true, 200, /*noConsole*/ true);
            manager.setScanSpacing(100, 400);
            int exchanges = 0;
            const QMetaObject::Connection watch = connect(&writer, &capturewriter::exchanged, this, [&] {
                bluetoothdevice *d = manager.device();
                if (!d)
                    return;
                s.values << valuesOf(d);
                if (++exchanges == 15 && later)
                    later(d);
                if (exchanges != 10)
                    return;
                if (auto *t = qobject_cast<treadmill *>(d)) {
                    t->changeSpeed(3.0);
                    s.request = QStringLiteral("speed 3");
                } else if (auto *b = qobject_cast<bike *>(d)) {
                    b->changeResistance(6);
                    s.request = QStringLiteral("resistance 6");
                }
            });
            // A short workout: the change asked for, then a few seconds of it.
            const bool going = QTest::qWaitFor([&] { return exchanges >= 10; }, 15000);
            if (going && drop) {
                QTest::qWait(3000);
                drop();
            }
            s.dropped = QTest::qWaitFor(finished, 20000);
            disconnect(watch);
        }
        radio::install(air);
        writer.close();
        return s;
    }

    // The driver asks what it asked when it was recorded, in the same order. Only a frame that
    // carries the driver's own clock (a console's elapsed time, a keep-alive's counter) may come
    // out otherwise, when its timer ticked on the other side of a second: the replay logs it as
    // unanswered and goes on. Such a frame is one the recording has, with other figures.
    static void checkRequests(const QStringList &recordedAsked, const QStringList &asked, int unanswered)
    {
        QStringList common;
        int others = 0;
        for (const QString &r : asked) {
            if (recordedAsked.contains(r)) {
                common << r;
                continue;
            }
            ++others;
            const QStringList words = r.split(' ');
            bool sameFrame = false;
            for (const QString &known : recordedAsked) {
                const QStringList k = known.split(' ');
                sameFrame = sameFrame || (k.size() == words.size() && k.mid(0, 4) == words.mid(0, 4));
            }
            QVERIFY2(sameFrame, qPrintable(r));
        }
        QCOMPARE(unanswered, others);
        QVERIFY2(others <= asked.size() / 10, qPrintable(QString::number(others)));
        QStringList recordedCommon;
        for (const QString &r : recordedAsked)
            if (common.contains(r))
                recordedCommon << r;
        QCOMPARE(firstTimes(common), firstTimes(recordedCommon));
        QVERIFY(firstTimes(common).size() >= firstTimes(recordedAsked).size() - others);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(openBench());
        recording = std::make_unique<captureradio>(air, &writer);
    }

    void cleanupTestCase() { radio::install(air); }

    void parseRefuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QByteArray head = capturefile::header();
        const QByteArray ad = R"({"t":0,"kind":"advertisement","name":"X","transport":"le"})"
                              "\n";
        QTest::newRow("empty") << QByteArray() << "line 1: empty: no capture";
        QTest::newRow("no header") << ad << "line 1: not a capture (the first line names no \"kestrun-capture\" format)";
        QTest::newRow("newer version") << QByteArray(R"({"format":"kestrun-capture","version":2})")
                                       << "line 1: capture version 2 is newer than this program reads (1)";
        QTest::newRow("not JSON") << head + ad + "{\"t\":1,\n" << "line 3: not a JSON object";
        QTest::newRow("unknown kind") << head + "\n" + ad + R"({"t":1,"kind":"shout"})"
                                      << "line 4: unknown kind \"shout\"";
        QTest::newRow("bad hex") << head + ad +
                                        R"({"t":1,"kind":"notify","dir":"in","service":"0000fff0-0000-1000-8000-00805f9b34fb","characteristic":"0000fff1-0000-1000-8000-00805f9b34fb","hex":"f0 a"})"
                                 << "line 3: \"hex\" is not bytes in hexadecimal pairs";
        QTest::newRow("bad uuid") << head + ad + R"({"t":1,"kind":"notify","dir":"in","service":"fff0","characteristic":"0000fff1-0000-1000-8000-00805f9b34fb","hex":""})"
                                  << "line 3: \"service\" is not a UUID";
        QTest::newRow("wrong direction")
            << head + ad +
                   R"({"t":1,"kind":"write","dir":"in","mode":"request","service":"0000fff0-0000-1000-8000-00805f9b34fb","characteristic":"0000fff1-0000-1000-8000-00805f9b34fb","hex":"01"})"
            << "line 3: \"dir\" does not fit the kind";
        QTest::newRow("time goes back") << head + R"({"t":5,"kind":"connected"})"
                                                  "\n"
                                                  R"({"t":4,"kind":"disconnected"})"
                                        << "line 3: the time goes back";
        QTest::newRow("negative time") << head + R"({"t":-1,"kind":"connected"})"
                                       << "line 2: \"t\" is not a time in milliseconds";
        QTest::newRow("huge time") << head + R"({"t":2.07778e97,"kind":"connected"})"
                                   << "line 2: \"t\" is not a time in milliseconds";
        QTest::newRow("bad side") << head + R"({"t":1,"kind":"disconnected","by":"air"})"
                                  << "line 2: \"by\" is neither program nor machine";
        QTest::newRow("bad channel") << head + R"({"t":1,"kind":"send","dir":"out","channel":300,"hex":"01"})"
                                     << "line 2: \"channel\" is not an RFCOMM channel";
    }

    void parseRefuses()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QString why;
        QVERIFY(!capturefile::parse(text, &why));
        QCOMPARE(why, error);
    }

    // Every kind of record comes back from its line as it went in.
    void linesRoundTrip()
    {
        QList<capturerecord> records;
        capturerecord ad;
        ad.what = capturerecord::Advertisement;
        ad.name = QStringLiteral("Domyos-TC-0001");
        ad.rssi = -61;
        ad.services = {QBluetoothUuid(quint16(0x1826))};
        ad.manufacturer.insert(0x0059, QByteArray::fromHex("0102ff"));
        records << ad;
        capturerecord table;
        table.what = capturerecord::Service;
        table.t = 3;
        table.service = QBluetoothUuid(quint16(0x1826));
        table.characteristics << capturerecord::characteristic{QBluetoothUuid(quint16(0x2acd)), 0x12,
                                                               {QBluetoothUuid(quint16(0x2902))},
                                                               QByteArray::fromHex("00ff")};
        records << table;
        capturerecord w;
        w.what = capturerecord::Write;
        w.t = 10;
        w.link = 2;
        w.out = true;
        w.withoutResponse = true;
        w.service = table.service;
        w.characteristicUuid = QBluetoothUuid(quint16(0x2ad9));
        w.bytes = QByteArray::fromHex("0002");
        records << w;
        capturerecord rx;
        rx.what = capturerecord::Receive;
        rx.t = 11;
        rx.channel = 1;
        rx.bytes = QByteArray::fromHex("55aa0d0a");
        records << rx;
        capturerecord left;
        left.what = capturerecord::Disconnected;
        left.t = 12;
        left.endedBy = capturerecord::Program;
        records << left;
        QByteArray text = capturefile::header();
        for (const capturerecord &r : records)
            text += capturefile::line(r);
        QString error;
        const auto back = capturefile::parse(text, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->size(), records.size());
        for (int i = 0; i < records.size(); ++i)
            QCOMPARE(capturefile::line(back->at(i)), capturefile::line(records.at(i)));
        QCOMPARE(back->at(0).manufacturer.value(0x0059), QByteArray::fromHex("0102ff"));
        QCOMPARE(back->at(1).characteristics.first().properties, 0x12);
        QVERIFY(back->at(2).withoutResponse);
        QCOMPARE(back->at(2).link, 2);
        QCOMPARE(back->at(3).channel, 1);
        QCOMPARE(back->at(4).endedBy, capturerecord::Program);
    }

    void captureThenReplay_data()
    {
        QTest::addColumn<QString>("machine");
        for (const simcatalog::entry &e : simcatalog::entries())
            if (e.family != devicefamily::None)
                QTest::newRow(qPrintable(e.name)) << e.name;
    }

    // The simulated machine is captured through its driver, then the capture is played back as the
    // machine through a new driver: the driver holds the same values, thing after thing the machine
    // says, and asks the same, up to the recorded drop.
    void captureThenReplay()
    {
        QFETCH(QString, machine);
        QTemporaryDir dir;
        const QString recorded = dir.filePath(QStringLiteral("recorded.jsonl"));
        const QString replayed = dir.filePath(QStringLiteral("replayed.jsonl"));

        simcatalog::setup setup;
        setup.cadence = 70;
        setup.stepMs = 1500;
        std::unique_ptr<QObject> made(simcatalog::find(machine)->make(setup));
        QBluetoothAddress address;
        if (auto *m = qobject_cast<simmachine *>(made.get()))
            address = m->address();
        else if (auto *t = qobject_cast<simtoorxtreadmill *>(made.get()))
            address = t->address();
        QVERIFY(!address.isNull());
        bool gone = false;
        // Every link that came up has gone (a standard machine's look at it is a link of its own).
        auto droppedInFile = [&] {
            QFile f(recorded);
            if (!gone || !f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = f.readAll();
            return text.count("\"kind\":\"disconnected\"") >= text.count("\"kind\":\"connected\"");
        };
        const session first = ride(recorded, droppedInFile, [&] {
            air->dropLink(address);
            gone = true;
        });
        made.reset();
        QVERIFY(first.dropped);
        QString error;
        const QList<capturerecord> capture = readCapture(recorded, &error);
        QVERIFY2(!capture.isEmpty(), qPrintable(error));
        QCOMPARE(countOf(capture, capturerecord::Advertisement) >= 1, true);
        QVERIFY(countOf(capture, capturerecord::Disconnected) >= 1);
        // No address goes into a capture unless asked for.
        QFile raw(recorded);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains(address.toString().toLatin1()));
        if (qEnvironmentVariableIsSet("KESTRUN_WRITE_CAPTURES")) {
            const QString kept = QDir(qEnvironmentVariable("KESTRUN_WRITE_CAPTURES")).filePath(machine + ".jsonl");
            QFile::remove(kept);
            QVERIFY(QFile::copy(recorded, kept));
        }

        auto replay = std::make_unique<replaymachine>(capture);
        QVERIFY(replay->isValid());
        const session second = ride(replayed, [&] { return replay->isFinished(); }, nullptr);
        QVERIFY(second.dropped);
        QVERIFY(replay->matched() > 0);
        // A treadmill is asked for a speed, a bike for a resistance; the replay asks the same.
        QCOMPARE(second.request, first.request);
        QVERIFY(first.values.size() >= 10);
        QCOMPARE(collapsed(second.values), collapsed(first.values));
        const QList<capturerecord> again = readCapture(replayed, &error);
        QVERIFY2(!again.isEmpty(), qPrintable(error));
        checkRequests(requestsOf(capture), requestsOf(again), replay->unanswered());
        if (QTest::currentTestFailed())
            return;
    }

    void checkedIn_data()
    {
        QTest::addColumn<QString>("file");
        // What the driver holds at some moment of each recording, in order: the machine before
        // and after the change of the short workout.
        QTest::addColumn<QStringList>("seen");
        // The links the recording holds: a standard machine is looked at once, then driven.
        QTest::addColumn<int>("links");
        QTest::newRow("domyos-treadmill") << "domyos-treadmill.jsonl"
                                          << QStringList{"speed 0.00 incline 0.0", "speed 3.00 incline 0.0"} << 1;
        QTest::newRow("domyos-bike") << "domyos-bike.jsonl"
                                     << QStringList{"speed 0.00 cadence 0 resistance 0", "cadence 32 resistance 3",
                                                    "speed 25.20 cadence 70 resistance 6"} << 1;
        QTest::newRow("echelon-bike") << "echelon-bike.jsonl"
                                      << QStringList{"speed 0.00 cadence 0", "speed 13.12 cadence 35",
                                                     "speed 26.25 cadence 70"} << 1;
        QTest::newRow("trx-treadmill") << "trx-treadmill.jsonl"
                                       << QStringList{"speed 0.50 incline 0.0", "speed 4.70 incline 1.0",
                                                      "speed 6.20 incline 1.0"} << 1;
        QTest::newRow("toorx-treadmill") << "toorx-treadmill.jsonl"
                                         << QStringList{"speed 0.29 incline 0.0", "speed 4.68 incline 1.0",
                                                        "speed 6.17 incline 1.0"} << 1;
        QTest::newRow("ftms-treadmill") << "ftms-treadmill.jsonl"
                                        << QStringList{"speed 0.00 incline 0.0", "speed 3.00 incline 0.0"} << 2;
        QTest::newRow("ftms-bike") << "ftms-bike.jsonl"
                                   << QStringList{"cadence 28 resistance 4", "speed 24.50 cadence 70 resistance 5",
                                                  "speed 24.50 cadence 70 resistance 6"}
                                   << 2;
        QTest::newRow("ftms-rower") << "ftms-rower.jsonl"
                                    << QStringList{"cadence 28 resistance 4", "speed 38.30 cadence 70 resistance 5",
                                                   "speed 38.30 cadence 70 resistance 6"}
                                    << 2;
        QTest::newRow("ftms-crosstrainer") << "ftms-crosstrainer.jsonl"
                                           << QStringList{"cadence 28 resistance 4",
                                                          "speed 24.50 cadence 70 resistance 5",
                                                          "speed 24.50 cadence 70 resistance 6"}
                                           << 2;
        QTest::newRow("power-sensor") << "power-sensor.jsonl"
                                      << QStringList{"speed 22.19 cadence 0 resistance 0",
                                                     "speed 22.19 cadence 70 resistance 0"}
                                      << 1;
        QTest::newRow("cadence-sensor") << "cadence-sensor.jsonl"
                                        << QStringList{"speed 0.00 cadence 0 resistance 0",
                                                       "speed 22.24 cadence 70 resistance 0"}
                                        << 1;
    }

    // Each capture checked in here replays through its family's driver to its drop: the driver
    // goes through the values the recording holds, and asks what the recording answers.
    void checkedIn()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, seen);
        QFETCH(int, links);
        QString error;
        const QList<capturerecord> capture = readCapture(QDir(capturesDir()).filePath(file), &error);
        QVERIFY2(!capture.isEmpty(), qPrintable(error));
        QCOMPARE(countOf(capture, capturerecord::Advertisement), links);
        QCOMPARE(countOf(capture, capturerecord::Connected), links);
        QCOMPARE(countOf(capture, capturerecord::Disconnected), links);
        QTemporaryDir dir;
        const QString replayed = dir.filePath(QStringLiteral("replayed.jsonl"));
        auto replay = std::make_unique<replaymachine>(capture);
        QVERIFY(replay->isValid());
        const session s = ride(replayed, [&] { return replay->isFinished(); }, nullptr);
        QVERIFY(s.dropped);
        int at = 0;
        for (const QString &v : collapsed(s.values))
            if (at < seen.size() && v.contains(seen.at(at)))
                ++at;
        QVERIFY2(at == seen.size(), qPrintable(collapsed(s.values).join(QStringLiteral("; "))));
        const QList<capturerecord> again = readCapture(replayed, &error);
        QVERIFY2(!again.isEmpty(), qPrintable(error));
        checkRequests(requestsOf(capture), requestsOf(again), replay->unanswered());
    }

    // A request the capture never saw is logged, left unanswered, and the machine plays on to its
    // recorded drop.
    void unknownWriteGoesOn()
    {
        QString error;
        const QList<capturerecord> capture =
            readCapture(QDir(capturesDir()).filePath(QStringLiteral("domyos-treadmill.jsonl")), &error);
        QVERIFY2(!capture.isEmpty(), qPrintable(error));
        QTemporaryDir dir;
        auto replay = std::make_unique<replaymachine>(capture);
        int afterIt = -1;
        QString logged;
        connect(replay.get(), &replaymachine::debug, this, [&](const QString &line) {
            if (line.startsWith(QStringLiteral("replay: the capture has no answer to this write")) && afterIt < 0) {
                logged = line;
                afterIt = 0;
            }
        });
        const session s = ride(
            dir.filePath(QStringLiteral("replayed.jsonl")),
            [&] { return replay->isFinished(); }, nullptr,
            [&](bluetoothdevice *d) {
                connect(&writer, &capturewriter::exchanged, replay.get(), [&] {
                    if (afterIt >= 0)
                        ++afterIt;
                });
                qobject_cast<treadmill *>(d)->changeSpeed(17.5);
            });
        QVERIFY(s.dropped);
        QVERIFY(replay->unanswered() >= 1);
        QVERIFY2(logged.startsWith(QStringLiteral("replay: the capture has no answer to this write, left unanswered: "
                                                  "write {49535343-fe7d-4ae5-8fa9-9fafd205e455} "
                                                  "{49535343-8841-43f4-a8d4-ecbe34729bb3} f0 ")),
                 qPrintable(logged));
        // The machine went on talking after it.
        QVERIFY2(afterIt >= 5, qPrintable(QString::number(afterIt)));
    }

    // The program refuses a capture it cannot read before it starts anything, naming the line.
    void programRefusesMalformed()
    {
        QTemporaryDir dir;
        QFile bad(dir.filePath(QStringLiteral("bad.jsonl")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(capturefile::header() + R"({"t":0,"kind":"connected"})"
                                          "\n"
                                          R"({"t":3,"kind":"notify","dir":"in"})"
                                          "\n");
        bad.close();
        programrun run({"-replay", bad.fileName(), "-no-gui"});
        QVERIFY(run.finish(20000));
        QCOMPARE(run.process.exitCode(), 2);
        QCOMPARE(run.errorOutput().trimmed(), "kestrun: the capture " + bad.fileName() +
                                                  " cannot be replayed: line 3: \"hex\" is missing");
    }

    // kestrun -replay plays a checked-in capture to the real driver as a user runs it, and
    // -capture beside it writes down the same session again, without the machine's address.
    void programReplays()
    {
        QTemporaryDir dir;
        const QString again = dir.filePath(QStringLiteral("again.jsonl"));
        programrun run({"-replay", QDir(capturesDir()).filePath(QStringLiteral("echelon-bike.jsonl")), "-capture", again,
                        "-no-gui"});
        QVERIFY(run.started());
        for (const QString &line : {QStringLiteral("replay: ECH-SPORT-"), QStringLiteral("capture: recording into"),
                                    QStringLiteral("creating virtual bike interface..."),
                                    QStringLiteral("Current Cadence: 70"),
                                    QStringLiteral("replay: the recording drops the link here")})
            QVERIFY2(run.waitForError(line, 25000), qPrintable(line));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QString error;
        const QList<capturerecord> records = readCapture(again, &error);
        QVERIFY2(!records.isEmpty(), qPrintable(error));
        QCOMPARE(records.first().what, capturerecord::Advertisement);
        QVERIFY(records.first().name.startsWith(QStringLiteral("ECH-SPORT-")));
        QVERIFY(records.first().address.isEmpty());
        QVERIFY(countOf(records, capturerecord::Notify) >= 20);
        QVERIFY(countOf(records, capturerecord::Disconnected) >= 1);
    }

    // -capture-device looks at a device without a driver: its table, a subscription to each
    // characteristic that notifies, and not one write of a characteristic.
    void programCapturesUnknownDevice()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("device.jsonl"));
        programrun run({"-simulate", "echelon-bike", "-capture-device", "ECH-SPORT", "-capture", file, "-no-gui"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError(QStringLiteral("capture-device: found ECH-SPORT-"), 25000));
        QTRY_COMPARE_WITH_TIMEOUT(run.errorOutput().count(QStringLiteral("capture-device: subscribed to ")), 2, 25000);
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(!run.errorOutput().contains(QStringLiteral("Found new device")));
        QString error;
        const QList<capturerecord> records = readCapture(file, &error);
        QVERIFY2(!records.isEmpty(), qPrintable(error));
        QCOMPARE(countOf(records, capturerecord::Advertisement), 1);
        QCOMPARE(countOf(records, capturerecord::Connected), 1);
        QCOMPARE(countOf(records, capturerecord::Service), 1);
        QCOMPARE(countOf(records, capturerecord::Descriptor), 2);
        QCOMPARE(countOf(records, capturerecord::Write), 0);
        QVERIFY(records.first().address.isEmpty());
    }

    // -capture-keep-address keeps it, for the user who wants it there.
    void keepsAddressWhenAsked()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kept.jsonl"));
        programrun run({"-simulate", "echelon-bike", "-capture-device", "ECH-SPORT", "-capture", file,
                        "-capture-keep-address", "-no-gui"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError(QStringLiteral("capture-device: connected"), 25000));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QString error;
        const QList<capturerecord> records = readCapture(file, &error);
        QVERIFY2(!records.isEmpty(), qPrintable(error));
        QVERIFY(!QBluetoothAddress(records.first().address).isNull());
    }
};

QTEST_MAIN(tst_capture)
#include "tst_capture.moc"
