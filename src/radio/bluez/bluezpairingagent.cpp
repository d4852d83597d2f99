#include "bluezpairingagent.h"

#include "bluezbusowner.h"
#include "bluezdbus.h"

#include <QDBusMessage>
#include <QDebug>

namespace {
const QString agentManager = QStringLiteral("org.bluez.AgentManager1");

QString who(const QDBusObjectPath &device)
{
    return bluezdbus::addressOfDevicePath(device.path());
}
} // namespace

bluezpairingagent::bluezpairingagent(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus), m_path(QStringLiteral("/org/moorvale/kestrun/agent"))
{
    auto *stack = new bluezbusowner(m_bus, this);
    connect(stack, &bluezbusowner::stackCame, this, [this] {
        if (!m_registered)
            return;
        m_registered = false;
        qDebug().noquote() << "pairing agent: bluetoothd started, registering again";
        registerAgent();
    });
}

bluezpairingagent::~bluezpairingagent()
{
    if (m_registered) {
        QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, QStringLiteral("/org/bluez"),
                                                           agentManager, QStringLiteral("UnregisterAgent"));
        call << QVariant::fromValue(QDBusObjectPath(m_path));
        m_bus.call(call, QDBus::Block, 5000);
    }
    m_bus.unregisterObject(m_path);
}

bool bluezpairingagent::registerAgent()
{
    if (m_registered)
        return true;
    if (!m_published && !m_bus.registerObject(m_path, this, QDBusConnection::ExportScriptableSlots)) {
        qWarning().noquote() << "pairing agent: cannot publish" << m_path;
        return false;
    }
    m_published = true;
    const auto call = [this](const QString &method, bool withCapability) {
        QDBusMessage m =
            QDBusMessage::createMethodCall(bluezdbus::service, QStringLiteral("/org/bluez"), agentManager, method);
        m << QVariant::fromValue(QDBusObjectPath(m_path));
        if (withCapability)
            m << QStringLiteral("NoInputNoOutput");
        const QDBusMessage reply = m_bus.call(m, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qWarning().noquote() << "pairing agent:" << method << "refused:" << reply.errorMessage();
            return false;
        }
        return true;
    };
    if (!call(QStringLiteral("RegisterAgent"), true))
        return false;
    m_registered = true;
    // Only the default agent is asked about pairings nobody started from this side.
    return call(QStringLiteral("RequestDefaultAgent"), false);
}

QString bluezpairingagent::RequestPinCode(const QDBusObjectPath &device)
{
    emit asked(QStringLiteral("PIN code for ") + who(device));
    return QStringLiteral("0000");
}

void bluezpairingagent::DisplayPinCode(const QDBusObjectPath &device, const QString &pin)
{
    emit asked(QStringLiteral("PIN code ") + pin + QStringLiteral(" shown for ") + who(device));
}

uint bluezpairingagent::RequestPasskey(const QDBusObjectPath &device)
{
    emit asked(QStringLiteral("passkey for ") + who(device));
    return 0;
}

void bluezpairingagent::DisplayPasskey(const QDBusObjectPath &device, uint passkey, ushort entered)
{
    Q_UNUSED(entered)
    emit asked(QStringLiteral("passkey ") + QString::number(passkey) + QStringLiteral(" shown for ") + who(device));
}

void bluezpairingagent::RequestConfirmation(const QDBusObjectPath &device, uint passkey)
{
    emit asked(QStringLiteral("confirmation of ") + QString::number(passkey) + QStringLiteral(" for ") + who(device));
}

void bluezpairingagent::RequestAuthorization(const QDBusObjectPath &device)
{
    emit asked(QStringLiteral("pairing with ") + who(device));
}

void bluezpairingagent::AuthorizeService(const QDBusObjectPath &device, const QString &uuid)
{
    emit asked(QStringLiteral("service ") + uuid + QStringLiteral(" for ") + who(device));
}
