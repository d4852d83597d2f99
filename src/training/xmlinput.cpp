#include "xmlinput.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

namespace {
// The file as the stream reader sees it: its bytes pass unchanged while a small scanner follows
// the tags, and it ends early when one goes past a limit. The scanner only needs to be right for
// well-formed tags; inside a comment or a CDATA section it may count too much, never too little.
class guardedfile : public QIODevice
{
public:
    guardedfile(const QString &filename, const xmlinput::limits &bounds, const xmlinput *owner)
        : file(filename), bounds(bounds), owner(owner)
    {}

    bool openFile()
    {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        return open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }

    QString tripped;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!tripped.isEmpty())
            return -1;
        const qint64 n = file.read(data, maxSize);
        if (n <= 0)
            return n;
        total += n;
        if (total > bounds.bytes) {
            tripped = owner->limitText(QStringLiteral("the file is larger than ") + xmlinput::megabytes(bounds.bytes));
            return -1;
        }
        for (qint64 i = 0; i < n; ++i) {
            if (!scan(data[i]))
                return -1;
        }
        return n;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum state { text, opening, inTag, inValue, otherMarkup };

    bool scan(char c)
    {
        switch (where) {
        case text:
            if (c == '<')
                where = opening;
            return true;
        case opening:
            if (c == '/' || c == '!' || c == '?') {
                where = otherMarkup;
                return true;
            }
            where = inTag;
            attributes = 0;
            tagBytes = 1;
            return inside(c);
        case inTag:
            ++tagBytes;
            return inside(c);
        case inValue:
            if (++tagBytes > xmlinput::maxTagBytes)
                return trip(QStringLiteral("a tag is longer than ") + QString::number(xmlinput::maxTagBytes / 1024) +
                            QStringLiteral(" kB"));
            if (c == quote)
                where = inTag;
            return true;
        case otherMarkup:
            if (c == '>')
                where = text;
            return true;
        }
        return true;
    }

    bool inside(char c)
    {
        if (tagBytes > xmlinput::maxTagBytes)
            return trip(QStringLiteral("a tag is longer than ") + QString::number(xmlinput::maxTagBytes / 1024) +
                        QStringLiteral(" kB"));
        if (c == '"' || c == '\'') {
            quote = c;
            where = inValue;
        } else if (c == '=') {
            if (++attributes > xmlinput::maxAttributes)
                return trip(QStringLiteral("an element has more than ") + QString::number(xmlinput::maxAttributes) +
                            QStringLiteral(" attributes"));
        } else if (c == '>') {
            where = text;
        } else if (c == '<') {
            where = opening;
        }
        return true;
    }

    bool trip(const QString &passed)
    {
        tripped = owner->limitText(passed);
        return false;
    }

    QFile file;
    xmlinput::limits bounds;
    const xmlinput *owner;
    qint64 total = 0;
    state where = text;
    char quote = '"';
    int attributes = 0;
    int tagBytes = 0;
};
} // namespace

xmlinput::xmlinput(const QString &filename, const limits &l, const std::atomic_bool *cancel) : bounds(l), cancel(cancel)
{
    const QFileInfo info(filename);
    if (!info.isFile())
        return;
    // Said before a byte is read, so a file far too big costs nothing.
    if (info.size() > bounds.bytes) {
        refused = limitText(QStringLiteral("the file is larger than ") + megabytes(bounds.bytes));
        return;
    }
    auto *input = new guardedfile(filename, bounds, this);
    device.reset(input);
    if (!input->openFile()) {
        device.reset();
        return;
    }
    reader.setDevice(device.get());
    // After the device: setting one resets the reader's options.
    reader.setNamespaceProcessing(bounds.namespaces);
}

xmlinput::~xmlinput()
{
    // The reader keeps a pointer to the device: let go of it first.
    reader.setDevice(nullptr);
}

QXmlStreamReader::TokenType xmlinput::next()
{
    if (!device || !refusal().isEmpty() || cancelled() || reader.hasError())
        return QXmlStreamReader::Invalid;
    if (reader.atEnd())
        return QXmlStreamReader::EndDocument;
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (!refusal().isEmpty() || reader.hasError())
        return QXmlStreamReader::Invalid;
    if (token == QXmlStreamReader::StartElement) {
        if (++level > bounds.depth) {
            refuse(limitText(QStringLiteral("elements nest deeper than ") + QString::number(bounds.depth) +
                             QStringLiteral(" levels")));
            return QXmlStreamReader::Invalid;
        }
    } else if (token == QXmlStreamReader::EndElement) {
        --level;
    }
    return token;
}

QString xmlinput::refusal() const
{
    if (!refused.isEmpty())
        return refused;
    const auto *input = static_cast<const guardedfile *>(device.get());
    return input ? input->tripped : QString();
}

void xmlinput::refuse(const QString &why)
{
    if (refused.isEmpty())
        refused = why;
}

bool xmlinput::cancelled() const
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

QString xmlinput::limitText(const QString &passed) const
{
    return passed + QStringLiteral(", the limit for ") + bounds.what;
}

QString xmlinput::megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}
