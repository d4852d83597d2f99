// The status page's HTTP server on its own, with small limits: what it serves, and each request
// it refuses, with the refusal the client reads.
#include "httpexchange.h"
#include "webserver.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

class tst_webserver : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<webserver> server;
    int port = 0;

    static webserver::limits small()
    {
        webserver::limits l;
        l.workers = 2;
        l.queued = 1;
        l.streams = 1;
        l.requestDeadlineMs = 1500;
        l.writeTimeoutMs = 1000;
        l.maxRequestBytes = 16 * 1024;
        l.maxUnsentBytes = 32 * 1024;
        return l;
    }

    static QByteArray get(const QByteArray &path) { return "GET " + path + " HTTP/1.1\r\nHost: bridge\r\n\r\n"; }

private slots:
    void init()
    {
        QFile fit(dir.filePath("ride.fit"));
        QVERIFY(fit.open(QIODevice::WriteOnly));
        fit.write("FITDATA");
        fit.close();
        QFile secret(dir.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("not for the page");
        secret.close();
        server.reset(new webserver(small()));
        server->addFile("/", "text/html", "<p>page</p>");
        // Far more than any socket buffer holds.
        server->addFile("/big", "application/octet-stream", std::string(8 * 1024 * 1024, 'x'));
        server->setStatus("{\"state\":\"searching\"}");
        server->setWorkouts("[{\"name\":\"ride\",\"fit\":\"ride.fit\"}]",
                            {{"ride.fit", dir.filePath("ride.fit").toStdString()}});
        std::string error;
        QVERIFY2(server->start("127.0.0.1", 0, &error), error.c_str());
        port = server->port();
        QVERIFY(port > 0);
    }

    void cleanup() { server.reset(); }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("page") << get("/") << 200 << QByteArray("<p>page</p>");
        QTest::newRow("status") << get("/status.json") << 200 << QByteArray("{\"state\":\"searching\"}");
        QTest::newRow("listed workout") << get("/workouts/ride.fit") << 200 << QByteArray("FITDATA");
        QTest::newRow("head") << QByteArray("HEAD / HTTP/1.1\r\nHost: b\r\n\r\n") << 200 << QByteArray();
        QTest::newRow("file beside the workouts") << get("/workouts/secret.txt") << 404 << QByteArray("Not found.\n");
        QTest::newRow("absolute path") << get("/workouts/%2Fetc%2Fpasswd") << 404 << QByteArray("Not found.\n");
        QTest::newRow("traversal") << get("/../etc/passwd") << 400
                                   << QByteArray("Bad request: a path may not contain \"..\".\n");
        QTest::newRow("encoded traversal") << get("/workouts/..%2F..%2Fetc%2Fpasswd") << 400
                                           << QByteArray("Bad request: a path may not contain \"..\".\n");
        QTest::newRow("dot segments encoded")
            << get("/%2e%2e/%2e%2e/etc/passwd") << 400 << QByteArray("Bad request: a path may not contain \"..\".\n");
        QTest::newRow("post") << QByteArray("POST /status.json HTTP/1.1\r\nHost: b\r\nContent-Length: 2\r\n\r\n{}")
                              << 405 << QByteArray("This page is read-only: it takes GET and HEAD only.\n");
        QTest::newRow("delete") << QByteArray("DELETE /workouts/ride.fit HTTP/1.1\r\nHost: b\r\n\r\n") << 405
                                << QByteArray("This page is read-only: it takes GET and HEAD only.\n");
        QTest::newRow("1 MB header") << QByteArray("GET / HTTP/1.1\r\nHost: b\r\nX-Big: " + QByteArray(1 << 20, 'a') +
                                                   "\r\n\r\n")
                                     << 400
                                     << QByteArray("Bad request: the request is malformed, too large or too slow.\n");
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400
                                  << QByteArray("Bad request: the request is malformed, too large or too slow.\n");
    }

    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const QByteArray got = httpExchange(port, request);
        QCOMPARE(httpStatus(got), status);
        QCOMPARE(httpBody(got), body);
        QVERIFY(got.contains("\r\nConnection: close\r\n"));
    }

    // A sender that stops halfway is cut off at the deadline, with a 400.
    void slowSender()
    {
        const QByteArray got = httpExchange(port, "GET / HTTP/1.1\r\nHost: b\r\n", 10000);
        QCOMPARE(httpStatus(got), 400);
        QCOMPARE(server->tally().badRequests, uint64_t(1));
    }

    // A reader that takes nothing is dropped once its unread bytes pass the limit for longer than
    // the write timeout, and its worker serves the next request.
    void slowReader()
    {
        const int fd = tinyReader(port);
        QVERIFY(fd >= 0);
        const QByteArray request = get("/big");
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
        QTRY_COMPARE_WITH_TIMEOUT(server->tally().droppedReaders, uint64_t(1), 15000);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(httpStatus(httpExchange(port, get("/status.json"))), 200);
        ::close(fd);
    }

    // Past the workers and the queue a connection is refused at once with a 503; the others, which
    // never send a request, are closed at the deadline, and the server serves again.
    void tooManyConnections()
    {
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 10; ++i) {
            idle.emplace_back(new QTcpSocket);
            idle.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        int busy = 0, cut = 0;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         busy = cut = 0;
                         for (auto &s : idle) {
                             s->waitForReadyRead(1);
                             const QByteArray head = s->peek(12);
                             if (httpStatus(head) == 503)
                                 ++busy;
                             else if (head.isEmpty() && s->state() == QAbstractSocket::UnconnectedState)
                                 ++cut;
                         }
                         return busy + cut == int(idle.size());
                     },
                     15000),
                 qPrintable(QStringLiteral("503: %1, 400: %2").arg(busy).arg(cut)));
        // Two workers and one place in the queue.
        QCOMPARE(busy, 7);
        QCOMPARE(cut, 3);
        QVERIFY(httpBody(idle.back()->readAll()).startsWith("Too many connections"));
        QCOMPARE(server->tally().busy, uint64_t(7));
        QCOMPARE(httpStatus(httpExchange(port, get("/"))), 200);
    }

    // One live view at a time here: the second is refused, the first gets each status.
    void liveViews()
    {
        QTcpSocket first;
        first.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY(first.waitForConnected(5000));
        first.write(get("/events"));
        QByteArray seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                first.waitForReadyRead(10);
                seen += first.readAll();
                return seen.contains("data: {\"state\":\"searching\"}");
            },
            5000));
        QTRY_COMPARE(server->liveViews(), 1);
        const QByteArray second = httpExchange(port, get("/events"));
        QCOMPARE(httpStatus(second), 503);
        QCOMPARE(server->tally().streamsRefused, uint64_t(1));
        server->setStatus("{\"state\":\"connected\"}");
        QVERIFY(QTest::qWaitFor(
            [&] {
                first.waitForReadyRead(10);
                seen += first.readAll();
                return seen.contains("data: {\"state\":\"connected\"}");
            },
            5000));
        first.close();
        // The view is let go once the server finds the connection gone.
        server->setStatus("{\"state\":\"searching\"}");
        QTRY_COMPARE_WITH_TIMEOUT(server->liveViews(), 0, 10000);
    }

    // The chart keeps its whole length at half the detail when it would grow past its bound.
    void chartBound()
    {
        for (size_t i = 0; i <= webserver::maxPoints; ++i) {
            webserver::point p;
            p.seconds = double(i);
            server->addPoint(1000, p);
        }
        const QByteArray got = httpBody(httpExchange(port, get("/chart.json")));
        QVERIFY(got.startsWith("{\"start\":1000,\"points\":[[0,"));
        QCOMPARE(got.count('['), int(webserver::maxPoints / 2 + 1) + 1);
        QVERIFY(got.contains(QByteArray("[") + QByteArray::number(int(webserver::maxPoints)) + ","));
        // Another workout starts a new chart.
        server->addPoint(2000, webserver::point());
        QCOMPARE(httpBody(httpExchange(port, get("/chart.json"))),
                 QByteArray("{\"start\":2000,\"points\":[[0,0,0,0,0,0]]}"));
    }
};

QTEST_GUILESS_MAIN(tst_webserver)
#include "tst_webserver.moc"
