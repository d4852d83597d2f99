// The log handler: the file name, the five line formats, the file and standard-error copies,
// silence with -no-log, and the manager's stamped lines in quoted form.
#include "bluetooth.h"
#include "logging.h"
#include "options.h"
#include "simradio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs fn with standard error going to a file and returns what was written.
template <typename F> QByteArray captureStderr(F fn)
{
    // Text buffered before the capture must still go to the real standard error.
    fflush(stderr);
    // The descriptor is redirected rather than the stream, so output that bypasses stdio is caught
    // too. The duplicate is what restores it later.
    const int saved = dup(2);
    char path[] = "/tmp/kestrun-stderr-XXXXXX";
    // mkstemp() writes the chosen name over the X's, so path has to be a writable array and names
    // the file afterwards.
    const int fd = mkstemp(path);
    dup2(fd, 2);
    fn();
    // Without this flush, text left in the buffer would come out after the descriptor is switched
    // back and be missing from the result.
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

// A missing file reads like an empty one, so tests of absence ask QFile::exists() instead.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// The handler under test works on the globals nologs and logfilename. init() sets both again
// before each test, and the relative log name falls into a temporary working folder.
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
