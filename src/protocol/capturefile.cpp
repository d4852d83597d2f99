#include "capturefile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {
const char *const formatName = "kestrun-capture";

struct named
{
    capturerecord::kind what;
    const char *name;
};
const named kinds[] = {
    {capturerecord::Advertisement, "advertisement"},
    {capturerecord::Connected, "connected"},
    {capturerecord::Service, "service"},
    {capturerecord::Write, "write"},
    {capturerecord::Descriptor, "descriptor"},
    {capturerecord::Read, "read"},
    {capturerecord::Notify, "notify"},
    {capturerecord::Send, "send"},
    {capturerecord::Receive, "receive"},
    {capturerecord::Disconnected, "disconnected"},
};

// QLowEnergyCharacteristic's property bits, by the names a reader of the file knows them by.
struct property
{
    int bit;
    const char *name;
};
const property properties[] = {
    {0x01, "broadcast"}, {0x02, "read"},     {0x04, "write-without-response"}, {0x08, "write"},
    {0x10, "notify"},    {0x20, "indicate"}, {0x40, "signed-write"},           {0x80, "extended"},
};

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// Lower- or upper-case pairs, one blank between them; nothing else.
bool unhex(const QString &text, QByteArray *bytes)
{
    bytes->clear();
    if (text.isEmpty())
        return true;
    if ((text.size() + 1) % 3 != 0)
        return false;
    for (int i = 0; i < text.size(); i += 3) {
        if (i + 2 < text.size() && text.at(i + 2) != QLatin1Char(' '))
            return false;
        bool ok = false;
        const uint v = text.mid(i, 2).toUInt(&ok, 16);
        if (!ok || text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))
            return false;
        bytes->append(char(v));
    }
    return true;
}

QString uuidText(const QBluetoothUuid &uuid)
{
    return uuid.toString().mid(1, 36);
}

bool readUuid(const QJsonValue &v, QBluetoothUuid *uuid)
{
    if (!v.isString())
        return false;
    const QString text = v.toString();
    if (text.size() != 36)
        return false;
    *uuid = QBluetoothUuid(QLatin1Char('{') + text + QLatin1Char('}'));
    return !uuid->isNull();
}

bool isWhole(const QJsonValue &v, qint64 lowest, qint64 highest, qint64 *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The range first: a number beyond any integer has no conversion.
    if (!std::isfinite(d) || d < double(lowest) || d > double(highest) || d != std::floor(d))
        return false;
    *out = qint64(d);
    return true;
}

bool hasDirection(capturerecord::kind k)
{
    return k == capturerecord::Write || k == capturerecord::Descriptor || k == capturerecord::Read ||
           k == capturerecord::Notify || k == capturerecord::Send || k == capturerecord::Receive;
}

// What the record is refused for; empty when it is sound.
QString readRecord(const QJsonObject &o, capturerecord *r)
{
    const QString kindText = o.value(QStringLiteral("kind")).toString();
    bool known = false;
    for (const named &n : kinds)
        if (kindText == QLatin1String(n.name)) {
            r->what = n.what;
            known = true;
        }
    if (!known)
        return QStringLiteral("unknown kind \"") + kindText + QStringLiteral("\"");
    qint64 whole = 0;
    if (!isWhole(o.value(QStringLiteral("t")), 0, qint64(1) << 50, &whole))
        return QStringLiteral("\"t\" is not a time in milliseconds");
    r->t = whole;
    if (o.contains(QStringLiteral("link"))) {
        if (!isWhole(o.value(QStringLiteral("link")), 1, 1 << 30, &whole))
            return QStringLiteral("\"link\" is not a link number");
        r->link = int(whole);
    }
    if (hasDirection(r->what)) {
        const QString dir = o.value(QStringLiteral("dir")).toString();
        if (dir != QLatin1String("out") && dir != QLatin1String("in"))
            return QStringLiteral("\"dir\" is neither in nor out");
        r->out = dir == QLatin1String("out");
        const bool mustBeOut = r->what == capturerecord::Write || r->what == capturerecord::Descriptor ||
                               r->what == capturerecord::Send;
        const bool mustBeIn = r->what == capturerecord::Notify || r->what == capturerecord::Receive;
        if ((mustBeOut && !r->out) || (mustBeIn && r->out))
            return QStringLiteral("\"dir\" does not fit the kind");
        const bool carriesBytes = r->what != capturerecord::Read || !r->out;
        if (carriesBytes && !unhex(o.value(QStringLiteral("hex")).toString(), &r->bytes))
            return QStringLiteral("\"hex\" is not bytes in hexadecimal pairs");
        if (carriesBytes && !o.value(QStringLiteral("hex")).isString())
            return QStringLiteral("\"hex\" is missing");
    }
    const bool gatt = r->what == capturerecord::Write || r->what == capturerecord::Descriptor ||
                      r->what == capturerecord::Read || r->what == capturerecord::Notify;
    if (gatt || r->what == capturerecord::Service) {
        if (!readUuid(o.value(QStringLiteral("service")), &r->service))
            return QStringLiteral("\"service\" is not a UUID");
    }
    if (gatt && !readUuid(o.value(QStringLiteral("characteristic")), &r->characteristicUuid))
        return QStringLiteral("\"characteristic\" is not a UUID");
    if (r->what == capturerecord::Descriptor && !readUuid(o.value(QStringLiteral("descriptor")), &r->descriptor))
        return QStringLiteral("\"descriptor\" is not a UUID");
    if (r->what == capturerecord::Write) {
        const QString mode = o.value(QStringLiteral("mode")).toString();
        if (mode != QLatin1String("request") && mode != QLatin1String("command"))
            return QStringLiteral("\"mode\" is neither request nor command");
        r->withoutResponse = mode == QLatin1String("command");
    }
    if (r->what == capturerecord::Send || r->what == capturerecord::Receive || o.contains(QStringLiteral("channel"))) {
        if (!isWhole(o.value(QStringLiteral("channel")), 0, 255, &whole))
            return QStringLiteral("\"channel\" is not an RFCOMM channel");
        r->channel = int(whole);
    }
    if (r->what == capturerecord::Disconnected && o.contains(QStringLiteral("by"))) {
        const QString by = o.value(QStringLiteral("by")).toString();
        if (by != QLatin1String("program") && by != QLatin1String("machine"))
            return QStringLiteral("\"by\" is neither program nor machine");
        r->endedBy = by == QLatin1String("program") ? capturerecord::Program : capturerecord::Machine;
    }
    if (o.contains(QStringLiteral("serviceName")))
        r->serviceName = o.value(QStringLiteral("serviceName")).toString();
    if (r->what == capturerecord::Connected && o.contains(QStringLiteral("service")) &&
        !readUuid(o.value(QStringLiteral("service")), &r->service))
        return QStringLiteral("\"service\" is not a UUID");
    if (r->what == capturerecord::Advertisement) {
        if (!o.value(QStringLiteral("name")).isString())
            return QStringLiteral("\"name\" is missing");
        r->name = o.value(QStringLiteral("name")).toString();
        r->address = o.value(QStringLiteral("address")).toString();
        const QString transport = o.value(QStringLiteral("transport")).toString();
        if (transport != QLatin1String("le") && transport != QLatin1String("classic"))
            return QStringLiteral("\"transport\" is neither le nor classic");
        r->classic = transport == QLatin1String("classic");
        if (o.contains(QStringLiteral("rssi"))) {
            if (!isWhole(o.value(QStringLiteral("rssi")), -128, 127, &whole))
                return QStringLiteral("\"rssi\" is not a signal strength");
            r->rssi = int(whole);
        }
        for (const QJsonValue &v : o.value(QStringLiteral("services")).toArray()) {
            QBluetoothUuid u;
            if (!readUuid(v, &u))
                return QStringLiteral("\"services\" holds something that is not a UUID");
            r->services << u;
        }
        const QJsonObject m = o.value(QStringLiteral("manufacturer")).toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            bool ok = false;
            const uint id = it.key().toUInt(&ok);
            QByteArray data;
            if (!ok || id > 0xffff || !unhex(it.value().toString(), &data))
                return QStringLiteral("\"manufacturer\" holds an entry that is not an id and bytes");
            r->manufacturer.insert(quint16(id), data);
        }
    }
    if (r->what == capturerecord::Service) {
        if (!o.value(QStringLiteral("characteristics")).isArray())
            return QStringLiteral("\"characteristics\" is missing");
        for (const QJsonValue &v : o.value(QStringLiteral("characteristics")).toArray()) {
            const QJsonObject c = v.toObject();
            capturerecord::characteristic ch;
            if (!readUuid(c.value(QStringLiteral("uuid")), &ch.uuid))
                return QStringLiteral("a characteristic's \"uuid\" is not a UUID");
            for (const QJsonValue &p : c.value(QStringLiteral("properties")).toArray()) {
                bool found = false;
                for (const property &known : properties)
                    if (p.toString() == QLatin1String(known.name)) {
                        ch.properties |= known.bit;
                        found = true;
                    }
                if (!found)
                    return QStringLiteral("unknown property \"") + p.toString() + QStringLiteral("\"");
            }
            for (const QJsonValue &d : c.value(QStringLiteral("descriptors")).toArray()) {
                QBluetoothUuid u;
                if (!readUuid(d, &u))
                    return QStringLiteral("a descriptor is not a UUID");
                ch.descriptors << u;
            }
            if (c.contains(QStringLiteral("hex")) && !unhex(c.value(QStringLiteral("hex")).toString(), &ch.value))
                return QStringLiteral("a characteristic's \"hex\" is not bytes in hexadecimal pairs");
            r->characteristics << ch;
        }
    }
    return QString();
}
} // namespace

QString capturefile::kindName(capturerecord::kind k)
{
    for (const named &n : kinds)
        if (n.what == k)
            return QLatin1String(n.name);
    return QString();
}

QByteArray capturefile::header()
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), QLatin1String(formatName));
    o.insert(QStringLiteral("version"), version);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray capturefile::line(const capturerecord &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("t"), double(r.t));
    o.insert(QStringLiteral("kind"), kindName(r.what));
    o.insert(QStringLiteral("link"), r.link);
    if (hasDirection(r.what))
        o.insert(QStringLiteral("dir"), r.out ? QStringLiteral("out") : QStringLiteral("in"));
    switch (r.what) {
    case capturerecord::Advertisement: {
        o.insert(QStringLiteral("name"), r.name);
        if (!r.address.isEmpty())
            o.insert(QStringLiteral("address"), r.address);
        o.insert(QStringLiteral("transport"), r.classic ? QStringLiteral("classic") : QStringLiteral("le"));
        o.insert(QStringLiteral("rssi"), r.rssi);
        QJsonArray services;
        for (const QBluetoothUuid &u : r.services)
            services << uuidText(u);
        o.insert(QStringLiteral("services"), services);
        QJsonObject m;
        for (auto it = r.manufacturer.begin(); it != r.manufacturer.end(); ++it)
            m.insert(QString::number(it.key()), hex(it.value()));
        o.insert(QStringLiteral("manufacturer"), m);
        break;
    }
    case capturerecord::Service: {
        o.insert(QStringLiteral("service"), uuidText(r.service));
        QJsonArray chars;
        for (const capturerecord::characteristic &c : r.characteristics) {
            QJsonObject co;
            co.insert(QStringLiteral("uuid"), uuidText(c.uuid));
            QJsonArray props;
            for (const property &p : properties)
                if (c.properties & p.bit)
                    props << QLatin1String(p.name);
            co.insert(QStringLiteral("properties"), props);
            QJsonArray descriptors;
            for (const QBluetoothUuid &d : c.descriptors)
                descriptors << uuidText(d);
            co.insert(QStringLiteral("descriptors"), descriptors);
            co.insert(QStringLiteral("hex"), hex(c.value));
            chars << co;
        }
        o.insert(QStringLiteral("characteristics"), chars);
        break;
    }
    case capturerecord::Write:
    case capturerecord::Descriptor:
    case capturerecord::Read:
    case capturerecord::Notify:
        o.insert(QStringLiteral("service"), uuidText(r.service));
        o.insert(QStringLiteral("characteristic"), uuidText(r.characteristicUuid));
        if (r.what == capturerecord::Descriptor)
            o.insert(QStringLiteral("descriptor"), uuidText(r.descriptor));
        if (r.what == capturerecord::Write)
            o.insert(QStringLiteral("mode"), r.withoutResponse ? QStringLiteral("command") : QStringLiteral("request"));
        if (r.what != capturerecord::Read || !r.out)
            o.insert(QStringLiteral("hex"), hex(r.bytes));
        break;
    case capturerecord::Send:
    case capturerecord::Receive:
        o.insert(QStringLiteral("hex"), hex(r.bytes));
        break;
    case capturerecord::Connected:
        if (!r.service.isNull())
            o.insert(QStringLiteral("service"), uuidText(r.service));
        break;
    case capturerecord::Disconnected:
        if (r.endedBy != capturerecord::Unsaid)
            o.insert(QStringLiteral("by"), r.endedBy == capturerecord::Program ? QStringLiteral("program")
                                                                               : QStringLiteral("machine"));
        break;
    }
    if (r.channel >= 0)
        o.insert(QStringLiteral("channel"), r.channel);
    if (!r.serviceName.isEmpty())
        o.insert(QStringLiteral("serviceName"), r.serviceName);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QList<capturerecord>> capturefile::parse(const QByteArray &text, QString *error)
{
    QList<capturerecord> records;
    bool headerSeen = false;
    qint64 lastTime = 0;
    int number = 0;
    auto refuse = [&](const QString &what) {
        if (error)
            *error = QStringLiteral("line ") + QString::number(number) + QStringLiteral(": ") + what;
        return std::nullopt;
    };
    for (QByteArray line : text.split('\n')) {
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            return refuse(QStringLiteral("not a JSON object"));
        const QJsonObject o = doc.object();
        if (!headerSeen) {
            if (o.value(QStringLiteral("format")).toString() != QLatin1String(formatName))
                return refuse(QStringLiteral("not a capture (the first line names no \"kestrun-capture\" format)"));
            qint64 v = 0;
            if (!isWhole(o.value(QStringLiteral("version")), 1, 1 << 30, &v))
                return refuse(QStringLiteral("the capture's version is not a number"));
            if (v > version)
                return refuse(QStringLiteral("capture version ") + QString::number(v) +
                              QStringLiteral(" is newer than this program reads (") + QString::number(version) +
                              QStringLiteral(")"));
            headerSeen = true;
            continue;
        }
        capturerecord r;
        const QString wrong = readRecord(o, &r);
        if (!wrong.isEmpty())
            return refuse(wrong);
        if (r.t < lastTime)
            return refuse(QStringLiteral("the time goes back"));
        lastTime = r.t;
        records << r;
    }
    if (!headerSeen) {
        number = 1;
        return refuse(QStringLiteral("empty: no capture"));
    }
    return records;
}
