// kestrun -simulate domyos-treadmill -web PORT as a user runs it: the page in Debian's headless
// Chromium (tiles that follow the machine, a finished workout downloaded and decoded, the layout
// on a phone and a desktop), the requests it refuses while the bridge goes on publishing once a
// second, and the option itself.
#include "httpexchange.h"
#include "programrun.h"
#include "workoutfiles.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {
QByteArray get(const QByteArray &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: bridge\r\n\r\n";
}

// The times (ms) at which the simulated training application read the treadmill's values.
QList<qint64> readings(const QString &log)
{
    QList<qint64> at;
    static const QRegularExpression line(QStringLiteral("(\\d{13}) simtrainingapp Treadmill Data: "));
    auto it = line.globalMatch(log);
    while (it.hasNext())
        at << it.next().captured(1).toLongLong();
    return at;
}

// Node's folder with playwright-core (beside Garmin's decoder, which scripts/install-deps puts there).
QString nodeFolder()
{
    return workoutfiles::sdkFolder();
}
} // namespace

class tst_webpage : public QObject
{
    Q_OBJECT

    // A run with the page on a free port and its workouts in the given folder; its standard
    // error goes to a file, so that a test busy with sockets never blocks its log.
    static std::unique_ptr<programrun> startWithPage(const QString &workouts, int &port, const QString &errors,
                                                     const QStringList &more = {})
    {
        port = freePort();
        std::unique_ptr<programrun> run(
            new programrun(QStringList{"-simulate", "domyos-treadmill", "-no-gui", "-workouts", workouts, "-web",
                                       QString::number(port)} +
                               more,
                           {}, QString(), errors));
        return run;
    }

    static bool waitForLog(programrun &run, const QString &text, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return run.logText().contains(text); }, timeoutMs);
    }

private slots:
    void browser()
    {
        QTemporaryDir workouts, downloads, scratch;
        QVERIFY(QFile::exists(nodeFolder() + "/node_modules/playwright-core/package.json"));
        // A workout from an earlier run, finished at its end.
        {
            programrun earlier({"-simulate", "domyos-treadmill", "-no-gui", "-workouts", workouts.path()}, {},
                               QString(), scratch.filePath("earlier.err"));
            QVERIFY(QTest::qWaitFor([&] { return earlier.logText().contains("writing incline 1.5"); }, 30000));
            earlier.signal(SIGINT);
            QVERIFY(earlier.finish());
        }
        const QStringList fits = QDir(workouts.path()).entryList({"*.fit"}, QDir::Files);
        QCOMPARE(fits.size(), 1);

        int port = 0;
        auto run = startWithPage(workouts.path(), port, scratch.filePath("run.err"), {"-heart-strap", "any"});
        QVERIFY(run->started());
        QVERIFY(waitForLog(*run, "web page (read-only) on http://127.0.0.1:" + QString::number(port) + "/"));

        QProcess node;
        node.start("node", {KESTRUN_SOURCE_DIR "/tests/webpage.mjs", nodeFolder(),
                            "http://127.0.0.1:" + QString::number(port) + "/", downloads.path()});
        QVERIFY2(node.waitForFinished(180000) && node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0,
                 qPrintable("the browser could not run the page: " + node.readAllStandardError() + node.errorString()));
        QJsonParseError parse;
        const QJsonObject seen = QJsonDocument::fromJson(node.readAllStandardOutput(), &parse).object();
        QCOMPARE(parse.error, QJsonParseError::NoError);

        QCOMPARE(seen["readOnly"].toString(), "Read-only: this page shows the bridge and never changes the machine.");
        QCOMPARE(seen["state"].toString(), "Connected to the machine");
        QVERIFY(seen["machine"].toString().startsWith("Domyos-TC-"));
        QCOMPARE(seen["centrals"].toArray().size(), 1);
        QCOMPARE(seen["live"].toString(), "live");
        // The strap beside the machine, and the workout being recorded.
        QVERIFY2(seen["strap"].toString().contains(": "), qPrintable(seen["strap"].toString()));
        QVERIFY2(seen["workoutState"].toString().startsWith("Recording since "),
                 qPrintable(seen["workoutState"].toString()));
        // The tiles moved with the machine.
        const QJsonObject before = seen["before"].toObject(), after = seen["after"].toObject();
        QVERIFY(before["elapsed"].toString() != after["elapsed"].toString());
        QVERIFY(before["distance"].toString() != after["distance"].toString());
        // A phone: two tiles a row, nothing wider than the screen, no tiny text; a desktop: one row.
        const QJsonObject phone = seen["phone"].toObject(), desktop = seen["desktop"].toObject();
        QCOMPARE(phone["width"].toInt(), 360);
        QVERIFY2(phone["scrollWidth"].toInt() <= 360, qPrintable(QString::number(phone["scrollWidth"].toInt())));
        QCOMPARE(phone["tilesPerRow"].toInt(), 2);
        QCOMPARE(phone["outside"].toInt(), 0);
        QVERIFY(phone["smallestFont"].toDouble() >= 12);
        QCOMPARE(desktop["width"].toInt(), 1280);
        QVERIFY(desktop["scrollWidth"].toInt() <= 1280);
        QVERIFY(desktop["tilesPerRow"].toInt() >= 6);
        QCOMPARE(desktop["outside"].toInt(), 0);
        // The earlier workout, downloaded by its link, is the file of the folder and reads back.
        QCOMPARE(seen["workouts"].toInt(), 1);
        const QJsonObject fit = seen["fit"].toObject();
        QCOMPARE(fit["name"].toString(), fits.first());
        QCOMPARE(fit["href"].toString(), "workouts/" + fits.first());
        QFile got(fit["saved"].toString()), kept(QDir(workouts.path()).filePath(fits.first()));
        QVERIFY(got.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), kept.readAll());
        QString error;
        const QJsonObject decoded = workoutfiles::decodeFit(fit["saved"].toString(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(decoded["isFIT"].toBool());
        QVERIFY(decoded["integrity"].toBool());
        QCOMPARE(decoded["errors"].toArray().size(), 0);
        QVERIFY(decoded["records"].toArray().size() > 3);
        QVERIFY(seen["tcx"].toObject()["head"].toString().contains("<TrainingCenterDatabase"));
        // Nothing came from elsewhere, and the page raised no error.
        QCOMPARE(seen["outside"].toArray().size(), 0);
        QCOMPARE(seen["pageErrors"].toArray().size(), 0);
        // The chart holds the workout under way.
        const QJsonObject chart = QJsonDocument::fromJson(httpBody(httpExchange(port, get("/chart.json")))).object();
        QVERIFY(chart["start"].toDouble() > 0);
        QVERIFY(chart["points"].toArray().size() > 2);

        run->signal(SIGINT);
        QVERIFY(run->finish());
        QCOMPARE(run->process.exitCode(), 0);
    }

    // Each bad request is refused while the training application goes on reading the treadmill
    // once a second, and the page serves again afterwards.
    void refusals()
    {
        QTemporaryDir workouts, scratch;
        int port = 0;
        auto run = startWithPage(workouts.path(), port, scratch.filePath("run.err"));
        QVERIFY(run->started());
        QVERIFY(waitForLog(*run, "simtrainingapp Treadmill Data: "));
        const qint64 from = QDateTime::currentMSecsSinceEpoch();

        // A reader that takes nothing, held through all of the rest.
        const int reader = tinyReader(port);
        QVERIFY(reader >= 0);
        const QByteArray events = get("/events");
        QCOMPARE(::send(reader, events.constData(), size_t(events.size()), 0), ssize_t(events.size()));

        const QByteArray traversal = httpExchange(port, get("/../../../etc/passwd"));
        QCOMPARE(httpStatus(traversal), 400);
        QVERIFY(!traversal.contains("root:"));
        QCOMPARE(httpStatus(httpExchange(port, get("/workouts/..%2F..%2F..%2Fetc%2Fpasswd"))), 400);
        QCOMPARE(httpStatus(httpExchange(port, get("/workouts/%2Fetc%2Fpasswd"))), 404);
        QCOMPARE(httpStatus(httpExchange(port, "POST / HTTP/1.1\r\nHost: b\r\nContent-Length: 0\r\n\r\n")), 405);

        const QByteArray huge =
            httpExchange(port, "GET / HTTP/1.1\r\nHost: b\r\nX-Huge: " + QByteArray(1024 * 1024, 'h') + "\r\n\r\n");
        QCOMPARE(httpStatus(huge), 400);

        // A hundred connections at once: past the page's workers and queue (8 and 16, one of them
        // the reader's), each is refused with a 503 at once; the others, which send nothing, are
        // closed at the request deadline.
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < 100; ++i) {
            crowd.emplace_back(new QTcpSocket);
            crowd.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        }
        for (auto &s : crowd)
            QVERIFY(s->waitForConnected(10000));
        int busy = 0, closed = 0;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         busy = closed = 0;
                         for (auto &s : crowd) {
                             s->waitForReadyRead(1);
                             const QByteArray head = s->peek(12);
                             if (httpStatus(head) == 503)
                                 ++busy;
                             else if (head.isEmpty() && s->state() == QAbstractSocket::UnconnectedState)
                                 ++closed;
                         }
                         return busy + closed == 100;
                     },
                     30000),
                 qPrintable(QStringLiteral("503: %1, closed: %2").arg(busy).arg(closed)));
        QCOMPARE(busy, 100 - (8 + 16 - 1));
        crowd.clear();

        // Served again, with the bridge's latest values.
        const QJsonObject status = QJsonDocument::fromJson(httpBody(httpExchange(port, get("/status.json")))).object();
        QCOMPARE(status["state"].toString(), "connected");
        QVERIFY(status["time"].toDouble() > double(from));
        QCOMPARE(httpStatus(httpExchange(port, get("/"))), 200);
        ::close(reader);
        const qint64 to = QDateTime::currentMSecsSinceEpoch();
        // The log has the readings up to now.
        QVERIFY(QTest::qWaitFor(
            [&] { return !readings(run->logText()).isEmpty() && readings(run->logText()).last() > to; }, 10000));

        QList<qint64> during;
        for (qint64 t : readings(run->logText()))
            if (t >= from - 1000 && t <= to + 1000)
                during << t;
        QVERIFY(during.size() >= int((to - from) / 1000));
        qint64 longest = 0;
        for (int i = 1; i < during.size(); ++i)
            longest = std::max(longest, during[i] - during[i - 1]);
        QVERIFY2(longest <= 2000, qPrintable(QStringLiteral("a gap of %1 ms between readings").arg(longest)));

        run->signal(SIGINT);
        QVERIFY(run->finish());
        QCOMPARE(run->process.exitCode(), 0);
    }

    void option_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        const QString takes = "kestrun: -web takes PORT or ADDRESS:PORT, a port from 1 to 65535, not \"%1\"\n";
        QTest::newRow("port 0") << "0" << 2 << takes.arg("0");
        QTest::newRow("too high") << "65536" << 2 << takes.arg("65536");
        QTest::newRow("no address") << ":8080" << 2 << takes.arg(":8080");
        QTest::newRow("no port") << "127.0.0.1:" << 2 << takes.arg("127.0.0.1:");
        QTest::newRow("taken") << "taken" << 6 << "kestrun: -web: cannot listen on 127.0.0.1:";
        QTest::newRow("network") << "0.0.0.0" << 0 << "web page reachable from the network on 0.0.0.0:";
    }

    void option()
    {
        QFETCH(QString, value);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QTcpServer holder;
        if (value == "taken") {
            QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
            value = QString::number(holder.serverPort());
        } else if (value == "0.0.0.0") {
            value += ":" + QString::number(freePort());
        }
        programrun run({"-simulate", "domyos-treadmill", "-no-gui", "-no-workouts", "-web", value});
        QVERIFY(run.started());
        if (exitCode == 0) {
            QVERIFY(run.waitForError(said));
            run.signal(SIGINT);
        }
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), exitCode);
        QVERIFY2(run.errorOutput().contains(said), qPrintable(run.errorOutput()));
    }
};

QTEST_GUILESS_MAIN(tst_webpage)
#include "tst_webpage.moc"
