#pragma once

#include <QString>
#include <QXmlStreamReader>

#include <atomic>
#include <memory>

class QIODevice;

// An XML file read as a stream, within limits that no real file comes near, so that a broken or
// hostile one costs bounded memory and time: its size, how deep its elements nest, how many
// attributes one element has and how long one tag is (the stream reader's own checks of an
// element's attributes grow with the square of their number). A file past a limit is refused with
// a message that names the limit; the reader of a format adds its own (rows, points) through
// refuse(). Usable on any thread.
class xmlinput
{
public:
    struct limits
    {
        qint64 bytes;
        int depth;
        // What the file holds, for the messages: "a program", "a GPX track".
        QString what;
        // Off, a prefix stays part of the tag's name and xmlns is an attribute like any other.
        bool namespaces = false;
    };
    static constexpr int maxAttributes = 64;
    static constexpr int maxTagBytes = 64 * 1024;

    // cancel, when given, is watched between tokens: once set, the reading ends as at an error.
    xmlinput(const QString &filename, const limits &l, const std::atomic_bool *cancel = nullptr);
    ~xmlinput();
    xmlinput(const xmlinput &) = delete;
    xmlinput &operator=(const xmlinput &) = delete;

    // False when the name is no plain file (a pipe with the right suffix would block the reader)
    // or the file cannot be opened; next() then ends at once.
    bool opened() const { return device != nullptr; }
    // The next token. Invalid ends the reading: the end of a malformed or cut-off document, a
    // refusal or a cancel; EndDocument the end of a whole one.
    QXmlStreamReader::TokenType next();
    QXmlStreamReader &stream() { return reader; }
    // How deep the current element is; the document's root is at 1.
    int depth() const { return level; }

    // Why the file is refused, or empty. The reading ends at the first refusal.
    QString refusal() const;
    void refuse(const QString &why);
    bool cancelled() const;
    // "…, the limit for a GPX track": how every refusal of a limit ends.
    QString limitText(const QString &passed) const;

    // Megabytes and kilobytes as the messages say them.
    static QString megabytes(qint64 bytes);

private:
    limits bounds;
    const std::atomic_bool *cancel;
    std::unique_ptr<QIODevice> device;
    QString refused;
    QXmlStreamReader reader;
    int level = 0;
};
