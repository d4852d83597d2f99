/*
 * Builds a service record for an RFCOMM channel as XML, has bluetoothd publish it through
 * ProfileManager1, and withdraws it again. publish exports a callback object on the bus and then
 * registers a profile that points to it; unpublish unregisters the profile first and removes the
 * object after. Both share m_profilePath: empty means that nothing is published, which makes
 * unpublish harmless after a failed publish or when called twice.
 */
#include "bluezrfcommserver.h"

#include "bluezdbus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDebug>
#include <QUuid>

namespace {
// The Profile1 object bluetoothd calls back. It never hands over connections (it does not listen
// itself: the record names the channel Qt's server listens on), so only Release matters.
class profileobject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Profile1")
public:
    using QObject::QObject;
public slots:
    // Empty because there is no connection to close here; being exported, it still gives
    // bluetoothd's call a normal reply.
    Q_SCRIPTABLE void Release() {}
};

// A UUID with a 16-bit form is written as four hex digits, padded with zeros: L2CAP becomes
// 0x0100. For the others toString gives 38 characters with braces, and mid(1, 36) keeps what is
// between them.
QString uuidXml(const QBluetoothUuid &uuid)
{
    bool ok = false;
    const quint16 shortForm = uuid.toUInt16(&ok);
    if (ok)
        return QStringLiteral("<uuid value=\"0x%1\" />").arg(shortForm, 4, 16, QLatin1Char('0'));
    return QStringLiteral("<uuid value=\"%1\" />").arg(uuid.toString().mid(1, 36));
}

// Keeps a service name with a quote, an ampersand or an angle bracket from breaking the XML
// attribute it is put into.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}
} // namespace

bluezrfcommserver::bluezrfcommserver(const QDBusConnection &bus, const QBluetoothAddress &local, QObject *parent)
    : qtrfcommserver(local, parent), m_bus(bus)
{
}

bluezrfcommserver::~bluezrfcommserver()
{
    // Called from this destructor because a virtual call made in the base class's destructor would
    // no longer reach this override.
    unpublish();
}

QString bluezrfcommserver::recordXml(const QBluetoothUuid &serviceClass, const QString &serviceName, quint8 channel)
{
    const QString serialPort = uuidXml(QBluetoothUuid(QBluetoothUuid::SerialPort));
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<record>\n");
    xml += QStringLiteral("  <attribute id=\"0x0001\"><sequence>%1</sequence></attribute>\n").arg(uuidXml(serviceClass));
    xml += QStringLiteral("  <attribute id=\"0x0003\">%1</attribute>\n").arg(uuidXml(serviceClass));
    // The protocols stand from the lowest layer up: L2CAP without a parameter, then RFCOMM with
    // its channel as two hex digits, so channel 12 is written 0x0c. The first arg call fills %1
    // and %2 together and leaves %3 for the second.
    xml += QStringLiteral("  <attribute id=\"0x0004\"><sequence><sequence>%1</sequence>"
                          "<sequence>%2<uint8 value=\"0x%3\" /></sequence></sequence></attribute>\n")
               .arg(uuidXml(QBluetoothUuid(QBluetoothUuid::L2cap)), uuidXml(QBluetoothUuid(QBluetoothUuid::Rfcomm)))
               .arg(channel, 2, 16, QLatin1Char('0'));
    // Membership in the public browse group lets a client find the record by browsing, without
    // knowing its class.
    xml += QStringLiteral("  <attribute id=\"0x0005\"><sequence>%1</sequence></attribute>\n")
               .arg(uuidXml(QBluetoothUuid(QBluetoothUuid::PublicBrowseGroup)));
    xml += QStringLiteral("  <attribute id=\"0x0009\"><sequence><sequence>%1<uint16 value=\"0x0100\" />"
                          "</sequence></sequence></attribute>\n")
               .arg(serialPort);
    xml += QStringLiteral("  <attribute id=\"0x0100\"><text value=\"%1\" /></attribute>\n").arg(escaped(serviceName));
    xml += QStringLiteral("</record>\n");
    return xml;
}

bool bluezrfcommserver::publish(const QBluetoothUuid &serviceClass, const QString &serviceName, quint8 channel)
{
    // A random last element keeps the paths of several servers on one connection apart. The Id128
    // form is hex digits only, as a D-Bus path allows neither braces nor hyphens.
    m_profilePath = QStringLiteral("/org/moorvale/kestrun/rfcomm/") +
                    QUuid::createUuid().toString(QUuid::Id128);
    m_profile = new profileobject(this);
    // Exported before the registration call, so the object is already there when bluetoothd learns
    // its path. Only slots marked scriptable are visible on the bus.
    m_bus.registerObject(m_profilePath, m_profile, QDBusConnection::ExportScriptableSlots);

    QVariantMap options;
    options.insert(QStringLiteral("Name"), serviceName);
    options.insert(QStringLiteral("Role"), QStringLiteral("server"));
    options.insert(QStringLiteral("ServiceRecord"), recordXml(serviceClass, serviceName, channel));
    options.insert(QStringLiteral("RequireAuthentication"), false);
    options.insert(QStringLiteral("RequireAuthorization"), false);
    options.insert(QStringLiteral("AutoConnect"), false);
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, QStringLiteral("/org/bluez"),
                                                       QStringLiteral("org.bluez.ProfileManager1"),
                                                       QStringLiteral("RegisterProfile"));
    // A key of the profile's own: see the class comment.
    call << QVariant::fromValue(QDBusObjectPath(m_profilePath)) << QUuid::createUuid().toString(QUuid::WithoutBraces)
         << options;
    // Blocks for up to 10 seconds, because the return value has to tell whether the record was
    // accepted.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qWarning().noquote() << "rfcomm server: no service record for" << serviceName << ":" << reply.errorName()
                             << reply.errorMessage();
        // Takes the export back and clears the path, so a later unpublish, the destructor's
        // included, does not withdraw a profile that was refused.
        m_bus.unregisterObject(m_profilePath);
        delete m_profile;
        m_profile = nullptr;
        m_profilePath.clear();
        return false;
    }
    qDebug().noquote() << "rfcomm server:" << serviceName << "on channel" << channel << "of" << local.toString();
    return true;
}

void bluezrfcommserver::unpublish()
{
    if (m_profilePath.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, QStringLiteral("/org/bluez"),
                                                       QStringLiteral("org.bluez.ProfileManager1"),
                                                       QStringLiteral("UnregisterProfile"));
    call << QVariant::fromValue(QDBusObjectPath(m_profilePath));
    // The reply is not looked at: the local object goes away whether bluetoothd agrees, refuses or
    // stays silent for 5 seconds.
    m_bus.call(call, QDBus::Block, 5000);
    m_bus.unregisterObject(m_profilePath);
    delete m_profile;
    m_profile = nullptr;
    m_profilePath.clear();
}

#include "bluezrfcommserver.moc"
