// The log handler: the file name, the five line formats, the file and standard-error copies,
// silence with -no-log, and the manager's stamped lines in quoted form; a standard error or a log
// file that takes nothing never holds up the program.
#include "bluetooth.h"
#include "journal.h"
#include "logging.h"
#include "logwriter.h"
#include "options.h"
#include "programrun.h"
#include "simradio.h"
#include "workoutfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Runs fn with standard error going to a file and returns what was written.
template <typename F> QByteArray captureStderr(F fn)
{
    flushLogs();
    fflush(stderr);
    const int saved = dup(2);
    char path[] = "/tmp/kestrun-stderr-XXXXXX";
    const int fd = mkstemp(path);
    dup2(fd, 2);
    fn();
    flushLogs();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    QFile f(QString::fromLocal8Bit(path));
    f.open(QIODevice::ReadOnly);
    const QByteArray out = f.readAll();
    f.remove();
    return out;
}

QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything a non-blocking reader finds in the pipe now.
QByteArray drain(int fd)
{
    QByteArray all;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, int(n));
    return all;
}

int waiting(int fd)
{
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// Standard error is the write end of a pipe for as long as it lives; the read end is the test's.
class errorpipe
{
public:
    errorpipe()
    {
        flushLogs();
        fflush(stderr);
        saved = dup(2);
        if (pipe(ends) == 0) {
            fcntl(ends[0], F_SETFL, O_NONBLOCK);
            dup2(ends[1], 2);
        }
    }
    ~errorpipe()
    {
        dup2(saved, 2);
        close(saved);
        closeReader();
        close(ends[1]);
    }
    void closeReader()
    {
        if (ends[0] >= 0)
            close(ends[0]);
        ends[0] = -1;
    }
    int reader() const { return ends[0]; }

private:
    int saved = -1;
    int ends[2] = {-1, -1};
};

// The simulated treadmill's status lines, one a poll, in the log file.
int polls(const programrun &run)
{
    return run.logText().count(QStringLiteral("Current speed: "));
}

// The samples of the run's journal, -1 while there is none.
int journalSamples(const programrun &run)
{
    const QDir workouts(run.dir.filePath(QStringLiteral("workouts")));
    const QStringList journals = workouts.entryList({QStringLiteral("*.journal")});
    workout w;
    if (journals.isEmpty() || !journal::read(workouts.filePath(journals.first()), &w))
        return -1;
    return w.samples.size();
}

// The records of the only FIT file of the run, -1 when there is none or it does not decode.
int fitRecords(const programrun &run)
{
    const QDir workouts(run.dir.filePath(QStringLiteral("workouts")));
    const QStringList fits = workouts.entryList({QStringLiteral("*.fit")});
    if (fits.size() != 1)
        return -1;
    QString error;
    const QJsonObject fit = workoutfiles::decodeFit(workouts.filePath(fits.first()), &error);
    if (fit.isEmpty())
        qWarning("%s", qPrintable(error));
    return fit.isEmpty() ? -1 : fit.value(QStringLiteral("records")).toArray().size();
}
} // namespace

class tst_logging : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString previousDir;

private slots:
    void initTestCase()
    {
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
    }

    void cleanupTestCase() { QDir::setCurrent(previousDir); }

    void init()
    {
        nologs = false;
        logfilename = QStringLiteral("test.log");
        QFile::remove(logfilename);
    }

    void fileName()
    {
        // The day has no leading zero while the parts of the time do: 14:05:09 becomes 14_05_09.
        QCOMPARE(logFileNameFor(QDateTime(QDate(2021, 3, 2), QTime(14, 5, 9))),
                 QString("debug-Tue Mar 2 14_05_09 2021.log"));
        QVERIFY(!::logfilename.contains(':'));
    }

    void formats_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("line");
        // The three spaces are what remains of ": file function " when both names are empty.
        QTest::newRow("debug") << int(QtDebugMsg) << "Debug:   hello\n";
        QTest::newRow("info") << int(QtInfoMsg) << "Info:   hello\n";
        QTest::newRow("warning") << int(QtWarningMsg) << "Warning:   hello\n";
        QTest::newRow("critical") << int(QtCriticalMsg) << "Critical:   hello\n";
        QTest::newRow("fatal") << int(QtFatalMsg) << "Fatal:   hello\n";
    }

    void formats()
    {
        QFETCH(int, type);
        QFETCH(QString, line);
        QCOMPARE(formatLogLine(QtMsgType(type), QMessageLogContext(), "hello"), line);
        // The file and the function fill the gaps between the spaces; the line number 12 and the
        // category are not printed.
        const QMessageLogContext withContext("file.cpp", 12, "void f()", "cat");
        QCOMPARE(formatLogLine(QtMsgType(type), withContext, "hello"),
                 line.replace(":   ", ": file.cpp void f() "));
    }

    void fileAndStandardError()
    {
        // The percent signs must arrive unchanged, which fails if the message is ever used as a
        // printf format.
        const QByteArray err = captureStderr([] {
            myMessageOutput(QtDebugMsg, QMessageLogContext(), QStringLiteral("100% %s %n done"));
            myMessageOutput(QtWarningMsg, QMessageLogContext(), QStringLiteral("second"));
        });
        const QByteArray expected = "Debug:   100% %s %n done\nWarning:   second\n";
        QCOMPARE(err, expected);
        QCOMPARE(readFile(logfilename), expected);
    }

    void silentWithNoLog()
    {
        nologs = true;
        const QByteArray err = captureStderr([] {
            myMessageOutput(QtWarningMsg, QMessageLogContext(), QStringLiteral("quiet"));
            myMessageOutput(QtCriticalMsg, QMessageLogContext(), QStringLiteral("quiet"));
        });
        QVERIFY(err.isEmpty());
        QVERIFY(!QFile::exists(logfilename));
    }

    // The bounded log of an installed run: a full file is followed by a new one, and the folder's
    // logs past the age, then the oldest past the total, go; the current one and other files stay.
    void boundedLogRotatesAndPrunes()
    {
        QTemporaryDir logs;
        // The flush comes before the date is set: data still buffered would be written on closing
        // and bring the modification time back to now.
        auto make = [&](const QString &name, int bytes, int daysAgo) {
            QFile f(logs.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(bytes, 'x'));
            f.flush();
            f.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo), QFileDevice::FileModificationTime);
        };
        make("debug-ancient.log", 10, 20);
        make("debug-old.log", 3000, 3);
        make("debug-older.log", 3000, 4);
        make("debug-recent.log", 1000, 1);
        make("status.xml", 5000, 30);
        logfilename = logs.filePath("debug-now.log");
        // The limits are 1000 bytes a file, 6000 in total and 14 days. The 20-day-old log goes by
        // its age. The other three make 7000 bytes, so the oldest of them goes and 4000 remain.
        // status.xml is older than the limit but is no log.
        boundLogs({1000, 6000, 14});
        const QStringList expected{"debug-old.log", "debug-recent.log", "status.xml"};
        QCOMPARE(QDir(logs.path()).entryList(QDir::Files), expected);

        const QString first = logfilename;
        captureStderr([] {
            for (int i = 0; i < 30; ++i)
                myMessageOutput(QtDebugMsg, QMessageLogContext(), QString(50, QLatin1Char('a' + i % 26)));
        });
        unboundLogs();
        QVERIFY(logfilename != first);
        QVERIFY(QFileInfo(logfilename).fileName().startsWith("debug-"));
        // Lines of 60 bytes: the 17th passed 1000 bytes, the 13 after it are in the new file.
        QCOMPARE(QFileInfo(first).size(), qint64(17 * 60));
        QCOMPARE(readFile(logfilename).size(), 13 * 60);
        // The letter tells which message opens the new file: 'r' is 'a' + 17, the 18th message.
        QVERIFY(readFile(logfilename).startsWith("Debug:   " + QByteArray(50, 'r')));
        // 3000 + 1000 + 1020 is within 6000: the rotation removed nothing more.
        QVERIFY(QFile::exists(logs.filePath("debug-old.log")));

        // Unbounded again: one file, however long.
        const QString last = logfilename;
        // Another 30 lines take the file from 780 to 2580 bytes, well past the former limit of
        // 1000.
        captureStderr([] {
            for (int i = 0; i < 30; ++i)
                myMessageOutput(QtDebugMsg, QMessageLogContext(), QString(50, QLatin1Char('z')));
        });
        QCOMPARE(logfilename, last);
    }

    // A sink that takes nothing: the lines past the bound are dropped and counted, the caller never
    // waits, and once the sink takes lines again a notice stands where the gap was.
    void writerDropsWhileItsSinkStalls()
    {
        QSemaphore entered, allowed;
        QByteArrayList taken;
        std::mutex takenLock;
        {
            logwriter writer(
                [&](const QByteArrayList &lines) {
                    entered.release();
                    allowed.acquire();
                    std::lock_guard<std::mutex> guard(takenLock);
                    taken += lines;
                },
                [](quint64 n) { return QByteArray::number(n) + " dropped\n"; }, 8);
            QVERIFY(writer.push("l01\n"));
            QVERIFY(entered.tryAcquire(1, 10000));
            // l01 is in the stalled sink; the queue takes eight bytes.
            QVERIFY(writer.push("l02\n"));
            QVERIFY(writer.push("l03\n"));
            QVERIFY(!writer.push("l04\n"));
            QVERIFY(!writer.push("l05\n"));
            QCOMPARE(writer.droppedLines(), quint64(2));
            QVERIFY(!writer.flush(100));

            allowed.release();
            QVERIFY(entered.tryAcquire(1, 10000));
            // l02 and l03 are in the sink now; the next line comes after the gap.
            QVERIFY(writer.push("l06\n"));
            allowed.release(10);
            QVERIFY(writer.flush(10000));
            // Many lines into an empty queue: one over the bound still goes in.
            QVERIFY(writer.push(QByteArray(20, 'x') + "\n"));
            QVERIFY(writer.flush(10000));
            QCOMPARE(writer.droppedLines(), quint64(2));
        }
        QCOMPARE(taken.join(), QByteArray("l01\nl02\nl03\n2 dropped\nl06\n") + QByteArray(20, 'x') + "\n");
    }

    // Standard error is a pipe nobody reads: logging goes on into the file, the lines past what
    // the pipe and the queue hold are dropped, and the pipe is told how many once it is read.
    void standardErrorNobodyReads()
    {
        // 3.3 MB: past the pipe's 64 kB, the batch being written and the full queue behind it
        // (a megabyte each), however late the writer takes its batch.
        const int lines = 30000;
        QByteArray read;
        {
            errorpipe err;
            std::atomic<bool> done{false};
            std::thread logger([&] {
                for (int i = 0; i < lines; ++i)
                    myMessageOutput(QtDebugMsg, QMessageLogContext(),
                                    QStringLiteral("line %1 ").arg(i, 5) + QString(90, QLatin1Char('.')));
                done = true;
            });
            const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
            while (!done) // a logger that waits for a reader
                read += drain(err.reader());
            logger.join();
            QVERIFY(finished);
            QVERIFY(!flushLogs()); // the file is written, standard error still takes nothing
            QCOMPARE(readFile(logfilename).count('\n'), lines);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    read += drain(err.reader());
                    return read.contains("log lines dropped");
                },
                30000));
            // Read on while the queue empties: the pipe holds far less than the queue.
            std::atomic<bool> flushed{false};
            std::thread reader([&] {
                while (!flushed) {
                    read += drain(err.reader());
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            const bool emptied = flushLogs();
            flushed = true;
            reader.join();
            QVERIFY(emptied);
            read += drain(err.reader());
        }
        // The lines come in their order, and each gap is told by a notice where it is: counting
        // on through the notices reaches every line, however often the queue filled.
        const QList<QByteArray> got = read.split('\n');
        const QRegularExpression notice("^Warning:   (\\d+) log lines dropped: standard error is not being read$");
        const QRegularExpression numbered("^Debug:   line +(\\d+) \\.{90}$");
        quint64 next = 0;
        quint64 dropped = 0;
        for (const QByteArray &line : got) {
            if (line.isEmpty())
                continue;
            const QRegularExpressionMatch n = notice.match(QString::fromUtf8(line));
            if (n.hasMatch()) {
                next += n.captured(1).toULongLong();
                dropped += n.captured(1).toULongLong();
                continue;
            }
            const QRegularExpressionMatch m = numbered.match(QString::fromUtf8(line));
            QVERIFY2(m.hasMatch(), line.constData());
            QCOMPARE(m.captured(1).toULongLong(), next);
            ++next;
        }
        QVERIFY2(dropped > 0, read.right(300).constData());
        QCOMPARE(next, quint64(lines));
    }

    // The reader of standard error went away (`| head`): no SIGPIPE ends the process, the file
    // says once that standard error is gone and goes on.
    void standardErrorWhoseReaderLeft()
    {
        struct sigaction previous;
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, &previous);
        {
            errorpipe err;
            err.closeReader();
            for (int i = 0; i < 3; ++i)
                myMessageOutput(QtDebugMsg, QMessageLogContext(), QStringLiteral("into the void"));
            flushLogs();
            myMessageOutput(QtDebugMsg, QMessageLogContext(), QStringLiteral("and on"));
            flushLogs();
        }
        sigaction(SIGPIPE, &previous, nullptr);
        const QByteArray file = readFile(logfilename);
        QCOMPARE(file.count("Debug:   into the void\n"), 3);
        QVERIFY(file.endsWith("Debug:   and on\n"));
        QCOMPARE(file.count("Warning:   standard error cannot be written, the log goes on in the file only: "), 1);
    }

    // The log file is a FIFO without a reader, as a file on a stalled disk: opening it waits for
    // ever. The caller never waits, standard error has every line at once, and the file gets them
    // all once it can be written.
    void stalledLogFile()
    {
        QTemporaryDir fifoDir;
        const QString fifo = fifoDir.filePath("stalled.log");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        logfilename = fifo;
        const int lines = 5000; // within both queues
        std::atomic<bool> done{false};
        bool finished = false, errorWritten = false, fileWritten = false;
        QByteArray file;
        const QByteArray err = captureStderr([&] {
            std::thread logger([&] {
                for (int i = 0; i < lines; ++i)
                    myMessageOutput(QtDebugMsg, QMessageLogContext(),
                                    QStringLiteral("line %1 ").arg(i, 5) + QString(90, QLatin1Char('.')));
                done = true;
            });
            finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
            // Standard error takes everything; the file nothing yet.
            errorWritten = !flushLogs();
            // A reader lets the waiting open go on, whatever happened.
            const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            logger.join();
            fileWritten = QTest::qWaitFor(
                [&] {
                    file += drain(reader);
                    return file.count('\n') == lines;
                },
                30000);
            close(reader);
        });
        QVERIFY(finished);
        QVERIFY(errorWritten);
        QVERIFY(fileWritten);
        QCOMPARE(err.count("Debug:   line "), lines);
        QCOMPARE(file, err);
    }

    // The program with a standard error nobody reads: the machine is polled on, the log file and
    // the workout's journal grow, and Ctrl-C ends it with 0, the file complete to its last line.
    void programPollsThroughAnUnreadStandardError()
    {
        QTemporaryDir fifoDir;
        const QString fifo = fifoDir.filePath("stderr");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        // A page: full within the first second rather than after ten.
        QVERIFY(fcntl(reader, F_SETPIPE_SZ, 4096) >= 0);
        programrun run({"-simulate", "domyos-treadmill", "-no-gui"}, {}, QString(), fifo);
        QVERIFY(run.started());
        QTRY_VERIFY_WITH_TIMEOUT(waiting(reader) > 3500, 20000);
        const int pollsWhenFull = polls(run);
        QTRY_VERIFY_WITH_TIMEOUT(journalSamples(run) >= 3, 60000);
        const int samples = journalSamples(run);
        QTRY_VERIFY_WITH_TIMEOUT(journalSamples(run) >= samples + 3, 30000);
        QVERIFY(polls(run) >= pollsWhenFull + 10);
        QVERIFY(waiting(reader) > 3500); // never read
        QVERIFY(QFile::exists(run.dir.filePath("status.xml")));

        run.signal(SIGINT);
        QVERIFY(run.finish(20000));
        close(reader);
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(!QFile::exists(run.dir.filePath("status.xml")));
        const QString log = run.logText();
        const int interrupt = log.indexOf("SIGINT\"\n");
        QVERIFY(interrupt > 0);
        QVERIFY(log.indexOf(" workout written: ", interrupt) > 0);
        QVERIFY(fitRecords(run) >= samples + 3);
    }

    // The reader of standard error takes 2000 bytes and goes (`2>&1 | head -c 2000`): the program
    // lives on, polls the machine and ends at Ctrl-C with 0.
    void programOutlivesAReaderThatLeft()
    {
        QTemporaryDir fifoDir;
        const QString fifo = fifoDir.filePath("stderr");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        programrun run({"-simulate", "domyos-treadmill", "-no-gui"}, {}, QString(), fifo);
        QVERIFY(run.started());
        QByteArray head;
        QTRY_VERIFY_WITH_TIMEOUT((head += drain(reader)).size() >= 2000, 20000);
        close(reader);
        const int pollsThen = polls(run);
        QTRY_VERIFY_WITH_TIMEOUT(polls(run) >= pollsThen + 20, 30000);
        QCOMPARE(run.process.state(), QProcess::Running);
        QVERIFY(run.logText().contains(
            "Warning:   standard error cannot be written, the log goes on in the file only: Broken pipe\n"));

        run.signal(SIGINT);
        QVERIFY(run.finish(20000));
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(run.logText().contains("SIGINT\"\n"));
    }

    // A process that ends normally right after logging leaves every line in the file, however
    // slowly the file takes them: the end waits for the writer as long as it gets on.
    void completeAtANormalExit()
    {
        QTemporaryDir fifoDir;
        const QString fifo = fifoDir.filePath("slow.log");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        logfilename = fifo;
        const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        const int lines = 30000;
        const pid_t child = fork();
        if (child == 0) {
            close(reader);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            for (int i = 0; i < lines; ++i)
                myMessageOutput(QtDebugMsg, QMessageLogContext(), QStringLiteral("line %1").arg(i));
            exit(0);
        }
        QByteArray file;
        int status = 0;
        for (;;) {
            char buffer[4096];
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0) {
                file.append(buffer, int(n));
            } else if (waitpid(child, &status, WNOHANG) == child) {
                file += drain(reader);
                break;
            }
            usleep(1000); // a slow disk
        }
        close(reader);
        // How the child ends after its exit handlers does not matter: under the sanitizers the leak
        // check of the forked test harness, which comes last, aborts it.
        QCOMPARE(file.count('\n'), lines);
        QVERIFY(file.endsWith(QStringLiteral("Debug:   line %1\n").arg(lines - 1).toUtf8()));
    }

    void fatalAbortsAfterWriting()
    {
        // A fatal message ends the process, so it is sent in a forked child. If the handler came
        // back, _exit(0) would end the child normally, without running the test's own cleanup, and
        // WIFSIGNALED would fail.
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            myMessageOutput(QtFatalMsg, QMessageLogContext(), QStringLiteral("the end"));
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGABRT);
        // The child inherited the working folder and the file name, so its line is found here.
        QCOMPARE(readFile(logfilename), QByteArray("Fatal:   the end\n"));
    }

    void managerLinesAreStampedAndQuoted()
    {
        // An air without adapters makes the manager report the missing dongle, which is the first
        // of the two lines expected.
        simradio air;
        air.setAdapters({});
        radio::install(&air);
        // Installed just around the manager's life; passing nullptr later gives Qt its default
        // handler back.
        qInstallMessageHandler(myMessageOutput);
        captureStderr([] {
            bluetooth manager(true, QString());
            manager.debug(QStringLiteral("say \"hi\" \\ now"));
        });
        qInstallMessageHandler(nullptr);
        radio::install(nullptr);
        const QStringList lines = QString::fromUtf8(readFile(logfilename)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const QString stamp = QStringLiteral("^Debug:   \"\\w{3} \\w{3} +\\d+ \\d\\d:\\d\\d:\\d\\d \\d{4} \\d{13} ");
        QVERIFY2(QRegularExpression(stamp + "no bluetooth dongle found!\"$").match(lines[0]).hasMatch(),
                 qPrintable(lines[0]));
        // Quotes and backslashes inside the message are escaped by a backslash in the log. The
        // pattern doubles each backslash for the regular expression and again for the C++ literal.
        QVERIFY2(QRegularExpression(stamp + "say \\\\\"hi\\\\\" \\\\\\\\ now\"$").match(lines[1]).hasMatch(),
                 qPrintable(lines[1]));

        // Without logs the manager's lines are dropped.
        QFile::remove(logfilename);
        qInstallMessageHandler(myMessageOutput);
        radio::install(&air);
        // nologs is still false here, so it is the manager's own first argument that silences it.
        captureStderr([] { bluetooth manager(false, QString()); });
        qInstallMessageHandler(nullptr);
        radio::install(nullptr);
        QVERIFY(!QFile::exists(logfilename));
    }
};

QTEST_GUILESS_MAIN(tst_logging)
#include "tst_logging.moc"
