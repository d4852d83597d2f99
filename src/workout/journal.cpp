#include "journal.h"

#include "diskfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
const QByteArray magic = QByteArrayLiteral("kestrun-workout 1");
constexpr int fieldCount = 11;

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}
} // namespace

journal::~journal()
{
    release();
}

bool journal::open(const QString &path, bool bike, workout::motion way)
{
    release();
    target = path;
    // A rowed or strode bike's word comes after: a reader that knows only "bike" takes it as one.
    const char *after = !bike ? "" : way == workout::Rowing ? " rowing" : way == workout::Striding ? " striding" : "";
    pending = magic + (bike ? " bike" : " treadmill") + after + "\n";
    headerSize = pending.size();
    created = false;
    closed = false;
    unsynced = 0;
    lastError.clear();
    return create();
}

bool journal::create()
{
    // The lock before the file: a journal without a live owner is a dead run's to finish.
    if (!owner)
        owner.reset(new QLockFile(lockPath(target)));
    if (!owner->isLocked() && !takeLock(*owner)) {
        lastError = lockPath(target) + QStringLiteral(": ") + lockHolder(*owner);
        return false;
    }
    // Under its name only with the whole header, so no start ever finds a journal it cannot read.
    const QString part = target + QStringLiteral(".part");
    const int f = ::open(local(part).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (f < 0) {
        setError(part, errno);
        return false;
    }
    const qint64 n = diskfile::writeAll(f, pending.constData(), pending.size());
    int error = errno;
    bool ok = n >= headerSize;
    if (ok && ::fsync(f) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(local(part).constData(), local(target).constData()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::close(f);
        ::unlink(local(part).constData());
        setError(part, error);
        return false;
    }
    diskfile::syncFolder(QFileInfo(target).absolutePath());
    fd = f;
    created = true;
    pending.remove(0, int(n));
    if (!pending.isEmpty()) {
        setError(target, error);
        return false;
    }
    lastError.clear();
    return true;
}

bool journal::append(const workoutsample &s)
{
    if (target.isEmpty() || closed)
        return false;
    // Every double to the last digit, so that the files made from a journal are those the
    // running program would have written.
    pending += QByteArray::number(s.timeMs) + ' ' + QByteArray::number(s.elapsed, 'g', 17) + ' ' +
               QByteArray::number(s.speedKmh, 'g', 17) + ' ' + QByteArray::number(s.distanceKm, 'g', 17) + ' ' +
               QByteArray::number(s.inclination, 'g', 17) + ' ' + QByteArray::number(s.elevationGain, 'g', 17) + ' ' +
               QByteArray::number(s.cadence) + ' ' + QByteArray::number(s.power) + ' ' +
               QByteArray::number(s.resistance) + ' ' + QByteArray::number(s.heart) + ' ' +
               QByteArray::number(s.calories, 'g', 17) + '\n';
    if (!writePending())
        return false;
    // In the kernel's hands at once, so a killed process loses nothing; on the disk every few
    // seconds, so a power cut loses little.
    if (++unsynced >= syncEvery) {
        unsynced = 0;
        if (::fdatasync(fd) != 0) {
            setError(target, errno);
            return false;
        }
    }
    return true;
}

bool journal::writePending()
{
    if (fd < 0)
        return create();
    if (pending.isEmpty())
        return true;
    const qint64 n = diskfile::writeAll(fd, pending.constData(), pending.size());
    const int error = errno;
    pending.remove(0, int(n));
    if (!pending.isEmpty()) {
        setError(target, error);
        return false;
    }
    lastError.clear();
    return true;
}

bool journal::close()
{
    if (target.isEmpty() || closed)
        return pending.isEmpty() && lastError.isEmpty();
    closed = true;
    bool whole = writePending();
    if (fd >= 0) {
        if (::fdatasync(fd) != 0) {
            setError(target, errno);
            whole = false;
        }
        if (::close(fd) != 0) {
            setError(target, errno);
            whole = false;
        }
        fd = -1;
    }
    unsynced = 0;
    return whole;
}

bool journal::remove()
{
    close();
    bool gone = true;
    if (created && ::unlink(local(target).constData()) != 0 && errno != ENOENT) {
        setError(target, errno);
        gone = false;
    }
    if (gone)
        diskfile::syncFolder(QFileInfo(target).absolutePath());
    owner.reset();
    target.clear();
    pending.clear();
    created = false;
    return gone;
}

void journal::release()
{
    close();
    owner.reset();
    target.clear();
    pending.clear();
    created = false;
}

void journal::setError(const QString &file, int error)
{
    lastError = file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

bool journal::takeLock(QLockFile &lock)
{
    // Held for as long as the workout lasts: only a process that is gone lets go of it.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return true;
    // One that names this very process is left by an earlier life of its pid (a container
    // started again); this one holds its own locks open, which the removal would not get past.
    qint64 pid = 0;
    QString host, app;
    if (lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&pid, &host, &app) &&
        pid == QCoreApplication::applicationPid() && host == QSysInfo::machineHostName() && lock.removeStaleLockFile())
        return lock.tryLock(0);
    return false;
}

QString journal::lockHolder(QLockFile &lock)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, app;
        if (!lock.getLockInfo(&pid, &host, &app))
            return QStringLiteral("held by another process");
        return QStringLiteral("held by process ") + QString::number(pid) + QStringLiteral(" (") + app +
               QStringLiteral(" on ") + host + QStringLiteral(")");
    }
    case QLockFile::PermissionError:
        return QStringLiteral("the lock cannot be made here (permission denied)");
    default:
        return QStringLiteral("the lock cannot be written");
    }
}

bool journal::read(const QString &path, workout *out, int *damaged, int *lines)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = in.readLine().trimmed();
    if (!header.startsWith(magic))
        return false;
    out->bike = header.endsWith(" bike") || header.endsWith(" bike rowing") || header.endsWith(" bike striding");
    out->way = header.endsWith(" rowing") ? workout::Rowing : header.endsWith(" striding") ? workout::Striding
                                                                                          : workout::Pedalling;
    out->samples.clear();
    int bad = 0;
    int count = 0;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        if (!line.endsWith('\n'))
            break;
        ++count;
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() != fieldCount) {
            ++bad;
            continue;
        }
        // A damaged file may hold anything: what does not read as a finite number is 0.
        bool whole = true;
        auto number = [&f, &whole](int i) {
            bool ok = false;
            const double v = f.at(i).toDouble(&ok);
            whole = whole && ok;
            return std::isfinite(v) ? v : 0.0;
        };
        auto integer = [&f, &whole](int i) {
            bool ok = false;
            const int v = f.at(i).toInt(&ok);
            whole = whole && ok;
            return v;
        };
        workoutsample s;
        bool timeOk = false;
        s.timeMs = f.at(0).toLongLong(&timeOk);
        s.elapsed = number(1);
        s.speedKmh = number(2);
        s.distanceKm = number(3);
        s.inclination = number(4);
        s.elevationGain = number(5);
        s.cadence = integer(6);
        s.power = integer(7);
        s.resistance = integer(8);
        s.heart = integer(9);
        s.calories = number(10);
        if (!timeOk || !whole || s.timeMs <= 0)
            ++bad;
        if (s.timeMs <= 0)
            continue;
        out->samples.append(s);
    }
    if (damaged)
        *damaged = bad;
    if (lines)
        *lines = count;
    return true;
}
