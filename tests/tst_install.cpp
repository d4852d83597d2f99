// What the installed program relies on: knowing that it runs installed, the folder its files go
// to, and the manual page made from its -help, which must list every option of the README's
// table and of the help itself.
#include "datafolder.h"
#include "manpage.h"
#include "options.h"
#include "simcatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The options of the README's table (its rows start with | `-option ...` |).
QStringList readmeOptions()
{
    QFile f(QStringLiteral(KESTRUN_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    const int start = text.indexOf(QLatin1String("\n## Options\n"));
    const int end = text.indexOf(QLatin1String("\n## "), start + 1);
    QStringList names;
    const QRegularExpression row(QStringLiteral("^\\| `(-[a-z-]+)[^`]*` \\|"), QRegularExpression::MultilineOption);
    auto it = row.globalMatch(text.mid(start, end - start));
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}
} // namespace

class tst_install : public QObject
{
    Q_OBJECT

private slots:
    void installedOnlyInTheInstallFolder()
    {
        QTemporaryDir prefix;
        QVERIFY(QDir(prefix.path()).mkpath("usr/bin"));
        QVERIFY(QDir(prefix.path()).mkpath("build"));
        const QString bin = prefix.filePath("usr/bin");
        QVERIFY(datafolder::installedAt(bin, bin));
        QVERIFY(datafolder::installedAt(prefix.filePath("usr/../usr/bin"), bin));
        QVERIFY(!datafolder::installedAt(prefix.filePath("build"), bin));
        // An install folder that does not exist matches nothing, not even itself.
        QVERIFY(!datafolder::installedAt(prefix.filePath("none"), prefix.filePath("none")));
        // The test runs from the build tree.
        QVERIFY(!datafolder::installed());
    }

    void chosenFolder()
    {
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", "/srv/state");
        QCOMPARE(datafolder::stateFolder(), QString("/srv/state/kestrun"));
        QCOMPARE(datafolder::chosen(QString(), true), QString("/srv/state/kestrun"));
        QCOMPARE(datafolder::chosen(QString(), false), QString());
        QCOMPARE(datafolder::chosen("/data/k", false), QString("/data/k"));
        QCOMPARE(datafolder::chosen("runs/../k", true), QDir::current().absoluteFilePath("k"));
        // Not set, or not absolute (which the XDG rules ignore): the folder under the home.
        qputenv("XDG_STATE_HOME", "state");
        QCOMPARE(datafolder::stateFolder(), QDir::homePath() + "/.local/state/kestrun");
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(datafolder::stateFolder(), QDir::homePath() + "/.local/state/kestrun");
        if (!saved.isNull())
            qputenv("XDG_STATE_HOME", saved);
    }

    // The data folder's lock: taken when free or left by a process that is gone, refused while
    // its holder lives (and named), and taken over when it names this very process without
    // this process holding it (left by an earlier life of the pid, as in a container started
    // again).
    void dataFolderLock_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("taken");
        QTest::newRow("free") << "free" << true;
        QTest::newRow("held by a live run") << "held" << false;
        QTest::newRow("left by this pid") << "copy" << true;
    }
    void dataFolderLock()
    {
        QFETCH(QString, before);
        QFETCH(bool, taken);
        QTemporaryDir folder;
        const QString name = datafolder::lockName(folder.path());
        QCOMPARE(name, folder.filePath("kestrun.lock"));
        QLockFile other(before == "copy" ? folder.filePath("elsewhere.lock") : name);
        if (before != "free")
            QVERIFY(other.tryLock(0));
        if (before == "copy") {
            QVERIFY(QFile::copy(folder.filePath("elsewhere.lock"), name));
            other.unlock();
        }
        QLockFile lock(name);
        QString holder;
        const datafolder::locking result = datafolder::lock(&lock, &holder);
        QCOMPARE(result, taken ? datafolder::locking::taken : datafolder::locking::held);
        QCOMPARE(lock.isLocked(), taken);
        if (!taken)
            QVERIFY2(holder.startsWith("process " + QString::number(QCoreApplication::applicationPid()) + " (" +
                                       QFileInfo(QCoreApplication::applicationFilePath()).fileName() + " on "),
                     qPrintable(holder));
    }

    void manualPageListsEveryOption()
    {
        const QString help = usageText(simcatalog::names());
        const QString page = manpage::fromHelp("kestrun", "1.3.1", help);
        QStringList fromHelp = manpage::options(help);
        QStringList fromReadme = readmeOptions();
        QVERIFY(fromHelp.size() > 20);
        fromHelp.sort();
        fromReadme.sort();
        QCOMPARE(fromHelp, fromReadme);
        for (const QString &option : fromHelp) {
            QString troff = option;
            troff.replace('-', "\\-");
            QVERIFY2(page.contains(".TP\n\\fB" + troff + "\\fR"), qPrintable(option));
        }
        QVERIFY(page.startsWith(".TH KESTRUN 1 \"\" \"kestrun 1.3.1\" \"User Commands\"\n.SH NAME\nkestrun \\- "));
        QVERIFY(page.contains("\\fB\\-peripheral\\-adapter\\fR \\fIADAPTER\\fR\nadapter that publishes PaceRelay"));
        QVERIFY(page.contains(".SH SIMULATED MACHINES\n" + simcatalog::names().join(", ") + "\n"));
    }

    // The page that the build installs is the one made from the program's help of this build.
    void installedPageIsTheBuilt()
    {
        QFile built(QStringLiteral(KESTRUN_BUILD_DIR "/dist/kestrun.1"));
        QVERIFY2(built.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(built.fileName()));
        const QString page = QString::fromUtf8(built.readAll());
        QVERIFY(page.startsWith(manpage::fromHelp("kestrun", "1.3.1", usageText(simcatalog::names()))));
        QVERIFY(page.contains(".SH FILES\n"));
    }
};

QTEST_GUILESS_MAIN(tst_install)
#include "tst_install.moc"
