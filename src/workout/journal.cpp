#include "journal.h"

#include <QTextStream>

#include <cmath>

#include <unistd.h>

namespace {
const QByteArray magic = QByteArrayLiteral("kestrun-workout 1");
constexpr int fieldCount = 11;
} // namespace

journal::~journal()
{
    close();
}

bool journal::open(const QString &path, bool bike)
{
    close();
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(magic + (bike ? " bike\n" : " treadmill\n"));
    file.flush();
    return true;
}

void journal::append(const workoutsample &s)
{
    if (!file.isOpen())
        return;
    const QByteArray line = QByteArray::number(s.timeMs) + ' ' + QByteArray::number(s.elapsed, 'g', 17) + ' ' +
                            QByteArray::number(s.speedKmh, 'g', 17) + ' ' + QByteArray::number(s.distanceKm, 'g', 17) +
                            ' ' + QByteArray::number(s.inclination, 'g', 17) + ' ' +
                            QByteArray::number(s.elevationGain, 'g', 17) + ' ' + QByteArray::number(s.cadence) + ' ' +
                            QByteArray::number(s.power) + ' ' + QByteArray::number(s.resistance) + ' ' +
                            QByteArray::number(s.heart) + ' ' + QByteArray::number(s.calories, 'g', 17) + '\n';
    // Every double to the last digit, so that the files made from a journal are those the
    // running program would have written.
    file.write(line);
    // In the kernel's hands at once, so a killed process loses nothing; on the disk every few
    // seconds, so a power cut loses little.
    file.flush();
    if (++unsynced >= syncEvery) {
        ::fdatasync(file.handle());
        unsynced = 0;
    }
}

void journal::close()
{
    if (!file.isOpen())
        return;
    file.flush();
    ::fdatasync(file.handle());
    file.close();
    unsynced = 0;
}

void journal::remove()
{
    close();
    if (!file.fileName().isEmpty())
        file.remove();
}

bool journal::read(const QString &path, workout *out)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = in.readLine().trimmed();
    if (!header.startsWith(magic))
        return false;
    out->bike = header.endsWith(" bike");
    out->samples.clear();
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        if (!line.endsWith('\n'))
            break;
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() != fieldCount)
            continue;
        // A damaged file may hold anything: what does not read as a finite number is 0.
        auto number = [&f](int i) {
            const double v = f.at(i).toDouble();
            return std::isfinite(v) ? v : 0.0;
        };
        workoutsample s;
        s.timeMs = f.at(0).toLongLong();
        s.elapsed = number(1);
        s.speedKmh = number(2);
        s.distanceKm = number(3);
        s.inclination = number(4);
        s.elevationGain = number(5);
        s.cadence = f.at(6).toInt();
        s.power = f.at(7).toInt();
        s.resistance = f.at(8).toInt();
        s.heart = f.at(9).toInt();
        s.calories = number(10);
        if (s.timeMs <= 0)
            continue;
        out->samples.append(s);
    }
    return true;
}
