#include "scratchmount.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
QByteArray options(int kilobytes)
{
    return "size=" + QByteArray::number(kilobytes) + "k,mode=0777";
}
} // namespace

scratchmount::scratchmount(int kilobytes, bool readOnly)
{
    if (!dir.isValid()) {
        why = QStringLiteral("no temporary folder");
        return;
    }
    const QByteArray where = QFile::encodeName(dir.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, options(kilobytes).constData()) != 0) {
        why = QStringLiteral("tmpfs cannot be mounted on ") + dir.path() + QStringLiteral(": ") +
              QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    isMounted = true;
}

scratchmount::~scratchmount()
{
    if (isMounted)
        ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
}

bool scratchmount::canMount()
{
    return ::geteuid() == 0;
}

bool scratchmount::fill()
{
    if (!isMounted)
        return false;
    const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    // Down to the last byte: whole blocks first, then single bytes into the last one.
    while (::write(fd, block, sizeof block) == ssize_t(sizeof block)) {
    }
    while (::write(fd, block, 1) == 1) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool scratchmount::drain()
{
    return QFile::remove(filePath(QStringLiteral("filler")));
}
