// Writes the manual page of a program from its own -help text (see manpage.h), at build time:
//   manpage PROGRAM VERSION OUTPUT [EXTRA.man]
#include "manpage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

// Runs the given program, checks that its help text lists options, and only then opens the output,
// so a failure before that leaves an existing page untouched. Bad usage returns 2, any other
// failure 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The list includes this tool's own name, so 4 means three arguments and 5 adds the optional
    // extra file.
    if (args.size() < 4 || args.size() > 5) {
        fprintf(stderr, "usage: manpage PROGRAM VERSION OUTPUT [EXTRA.man]\n");
        return 2;
    }
    QProcess program;
    program.start(args.at(1), {QStringLiteral("-help")});
    // The wait is also false when the program could not start or runs past 30 seconds; after a
    // crash the exit code means nothing, hence the status test.
    if (!program.waitForFinished(30000) || program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        fprintf(stderr, "manpage: %s -help failed\n", qPrintable(args.at(1)));
        return 1;
    }
    const QString help = QString::fromLocal8Bit(program.readAllStandardOutput());
    if (manpage::options(help).isEmpty()) {
        fprintf(stderr, "manpage: no options in the -help text of %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QString extra;
    if (args.size() == 5) {
        QFile f(args.at(4));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            fprintf(stderr, "manpage: cannot read %s\n", qPrintable(args.at(4)));
            return 1;
        }
        extra = QString::fromUtf8(f.readAll());
    }
    QFile out(args.at(3));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        fprintf(stderr, "manpage: cannot write %s\n", qPrintable(args.at(3)));
        return 1;
    }
    // Only the file name goes in: bin/foo becomes foo.
    out.write(manpage::fromHelp(QFileInfo(args.at(1)).fileName(), args.at(2), help, extra).toUtf8());
    return out.error() == QFile::NoError ? 0 : 1;
}
