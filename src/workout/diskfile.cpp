#include "diskfile.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int gatherBytes = 64 * 1024;
std::atomic<qint64> spaceLeft{-1};

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}
} // namespace

diskfile::diskfile(const QString &path) : target(path), part(path + QStringLiteral(".part"))
{}

diskfile::~diskfile()
{
    discard();
}

bool diskfile::open(OpenMode mode)
{
    if ((mode & ~Truncate) != WriteOnly || fd >= 0)
        return false;
    fd = ::open(local(part).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(part, errno);
        return false;
    }
    return QIODevice::open(WriteOnly | Unbuffered);
}

qint64 diskfile::writeData(const char *data, qint64 size)
{
    if (fd < 0 || !failure.isEmpty())
        return -1;
    buffer.append(data, int(size));
    handed += size;
    if (buffer.size() >= gatherBytes && !flushBuffer())
        return -1;
    return size;
}

bool diskfile::flushBuffer()
{
    if (buffer.isEmpty())
        return true;
    if (writeAll(fd, buffer.constData(), buffer.size()) != buffer.size()) {
        fail(part, errno);
        return false;
    }
    buffer.clear();
    return true;
}

bool diskfile::commit()
{
    if (fd < 0) {
        if (failure.isEmpty())
            failure = target + QStringLiteral(": not open");
        return false;
    }
    bool ok = failure.isEmpty() && flushBuffer();
    if (ok && ::fsync(fd) != 0) {
        fail(part, errno);
        ok = false;
    }
    // What the file system holds, not what it was handed.
    struct stat st;
    if (ok && ::fstat(fd, &st) != 0) {
        fail(part, errno);
        ok = false;
    }
    if (ok && st.st_size != handed) {
        failure = part + QStringLiteral(": holds ") + QString::number(qint64(st.st_size)) + QStringLiteral(" of ") +
                  QString::number(handed) + QStringLiteral(" bytes");
        ok = false;
    }
    // Some file systems only report a failed write here.
    if (::close(fd) != 0 && ok) {
        fail(part, errno);
        ok = false;
    }
    fd = -1;
    QIODevice::close();
    if (ok && ::rename(local(part).constData(), local(target).constData()) != 0) {
        fail(target, errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(local(part).constData());
        return false;
    }
    const QString folder = QFileInfo(target).absolutePath();
    if (!syncFolder(folder)) {
        fail(folder, errno);
        return false;
    }
    return true;
}

void diskfile::discard()
{
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
    ::unlink(local(part).constData());
    QIODevice::close();
}

void diskfile::fail(const QString &file, int error)
{
    if (failure.isEmpty())
        failure = file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

bool diskfile::save(const QString &path, const QByteArray &bytes, QString *error)
{
    diskfile file(path);
    const bool ok = file.open() && file.write(bytes) == bytes.size() && file.commit();
    if (!ok && error)
        *error = file.errorText();
    return ok;
}

qint64 diskfile::writeAll(int fd, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        qint64 chunk = size - done;
        qint64 space = spaceLeft.load();
        if (space == 0) {
            errno = ENOSPC;
            return done;
        }
        if (space > 0)
            chunk = qMin(chunk, space);
        const ssize_t n = ::write(fd, data + done, size_t(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return done;
        }
        done += n;
        if (space > 0)
            spaceLeft.fetch_sub(n);
    }
    return done;
}

bool diskfile::syncFolder(const QString &folder)
{
    const int dfd = ::open(local(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    // Not every file system syncs a folder; those say so with EINVAL.
    const bool ok = ::fsync(dfd) == 0 || errno == EINVAL;
    const int saved = errno;
    ::close(dfd);
    errno = saved;
    return ok;
}

void diskfile::setSpaceLeft(qint64 bytes)
{
    spaceLeft.store(bytes);
}
