#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

// A file that appears under its name only whole. It is written beside the name (name.part),
// flushed and synced to the disk, its size checked against what was written, then renamed over
// the name, and the folder synced. A full disk or any other failure leaves nothing under the
// name (an earlier file there stays as it was), and errorText() says which step failed and why.
class diskfile : public QIODevice
{
public:
    explicit diskfile(const QString &path);
    // A file not committed is removed.
    ~diskfile() override;

    // Creates name.part for writing; anything but WriteOnly is refused.
    bool open(OpenMode mode = WriteOnly) override;
    // Puts the bytes on the disk under the name; false, with nothing under the name changed,
    // when any step failed.
    bool commit();
    // "<file>: <reason>" of the first failure; empty while none.
    QString errorText() const { return failure; }
    QString fileName() const { return target; }
    bool isSequential() const override { return true; }

    // The whole of bytes into a new file at path; false with the reason in error.
    static bool save(const QString &path, const QByteArray &bytes, QString *error);

    // The one way the workout files and journals reach the disk: write(2) until all is written or
    // it fails. The bytes written; less than size with errno set when it failed.
    static qint64 writeAll(int fd, const char *data, qint64 size);
    // Makes a rename or a removal in the folder durable; false with errno set when it failed.
    static bool syncFolder(const QString &folder);
    // For tests without a small file system of their own: after this many more bytes, every
    // write fails as on a full disk, a write across the limit after its first bytes. -1: never.
    static void setSpaceLeft(qint64 bytes);

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool flushBuffer();
    void fail(const QString &file, int error);
    void discard();

    QString target;
    QString part;
    int fd = -1;
    // Small writes (the TCX writer's) are gathered, so a day-long workout is not a million calls.
    QByteArray buffer;
    qint64 handed = 0;
    QString failure;
};
