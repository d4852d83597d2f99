#include "replaymachine.h"

#include "lelocalservice.h"
#include "leperipheral.h"
#include "radio.h"
#include "rfcommserver.h"
#include "rfcommsocket.h"
#include "simradio.h"

#include <QLowEnergyAdvertisingData>
#include <QLowEnergyAdvertisingParameters>
#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QLowEnergyServiceData>
#include <QElapsedTimer>
#include <QTimer>

namespace {
bool isOut(const capturerecord &r)
{
    return r.out && (r.what == capturerecord::Write || r.what == capturerecord::Descriptor ||
                     r.what == capturerecord::Send);
}

bool isAnswer(const capturerecord &r)
{
    return r.what == capturerecord::Notify || r.what == capturerecord::Receive ||
           r.what == capturerecord::Disconnected;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}
} // namespace

replaymachine::replaymachine(const QList<capturerecord> &records, QObject *parent) : QObject(parent)
{
    // Each link that came up is one session of the machine, in the order they came up.
    QList<int> links;
    for (const capturerecord &r : records)
        if (r.what == capturerecord::Connected && !links.contains(r.link))
            links << r.link;
    bool adSeen = false;
    for (const int link : links) {
        session played;
        played.link = link;
        bool up = false;
        QList<answer> *answers = &played.opening;
        qint64 since = 0;
        for (const capturerecord &r : records) {
            if (r.link != link)
                continue;
            if (r.what == capturerecord::Advertisement && !adSeen) {
                m_advertisement = r;
                adSeen = true;
            } else if (r.what == capturerecord::Service) {
                bool known = false;
                for (const capturerecord &t : m_tables)
                    known = known || t.service == r.service;
                if (!known)
                    m_tables << r;
            } else if (r.what == capturerecord::Connected && !up) {
                up = true;
                since = r.t;
            } else if (up && r.what == capturerecord::Disconnected && r.endedBy == capturerecord::Program) {
                // Not the machine's to play: the program left here.
                played.programLeaves = true;
                break;
            } else if (up && isOut(r)) {
                played.steps.append(step{r, {}});
                answers = &played.steps.last().answers;
                since = r.t;
            } else if (up && isAnswer(r)) {
                answers->append(answer{r.t - since, r});
                if (r.what == capturerecord::Disconnected)
                    break;
            }
        }
        m_sessions << played;
    }
    const bool up = !m_sessions.isEmpty();
    m_valid = adSeen && up;
    if (!m_valid)
        return;
    m_address = QBluetoothAddress(m_advertisement.address);
    auto *air = dynamic_cast<simradio *>(radio::current());
    if (m_address.isNull() && air)
        m_address = air->allocateAddress();
    if (m_advertisement.classic) {
        // A classic device is found by the name its address has on the air.
        if (air)
            air->setDeviceName(m_address, m_advertisement.name);
        m_server = radio::current()->createRfcommServer(this, m_address);
        connect(m_server, &rfcommserver::newConnection, this, [this] {
            while (rfcommsocket *s = m_server->nextPendingConnection()) {
                if (m_socket || m_finished) {
                    s->disconnectFromService();
                    s->deleteLater();
                    continue;
                }
                m_socket = s;
                connect(s, &rfcommsocket::readyRead, this, [this, s] {
                    if (s == m_socket)
                        heardStream(s->readAll());
                });
                connect(s, &rfcommsocket::disconnected, this, [this, s] {
                    if (s != m_socket)
                        return;
                    m_socket->deleteLater();
                    m_socket = nullptr;
                    linkDown();
                });
                linkUp();
            }
        });
        listen();
    } else {
        m_peripheral = radio::current()->createPeripheral(this, m_address);
        connect(m_peripheral, &leperipheral::connected, this, &replaymachine::linkUp);
        connect(m_peripheral, &leperipheral::disconnected, this, &replaymachine::linkDown);
        advertise();
    }
}

replaymachine::~replaymachine() = default;

QBluetoothAddress replaymachine::address() const
{
    return m_peripheral ? m_peripheral->localAddress() : m_address;
}

void replaymachine::listen()
{
    const QBluetoothUuid serial = m_advertisement.services.isEmpty() ? QBluetoothUuid(QBluetoothUuid::SerialPort)
                                                                     : m_advertisement.services.first();
    if (!m_server->isListening())
        m_server->listen(serial, m_advertisement.serviceName);
}

void replaymachine::advertise()
{
    if (m_finished || m_connected)
        return;
    // The values a read finds: the first answer the capture holds, else the value seen at discovery.
    QHash<QBluetoothUuid, QByteArray> readValues;
    for (const session &played : m_sessions)
        for (const step &s : played.steps)
            for (const answer &a : s.answers)
                if (a.record.what == capturerecord::Read && !readValues.contains(a.record.characteristicUuid))
                    readValues.insert(a.record.characteristicUuid, a.record.bytes);
    for (const QPointer<lelocalservice> &s : m_services)
        if (s)
            s->deleteLater();
    m_services.clear();
    for (const capturerecord &table : m_tables) {
        QLowEnergyServiceData data;
        data.setType(QLowEnergyServiceData::ServiceTypePrimary);
        data.setUuid(table.service);
        for (const capturerecord::characteristic &c : table.characteristics) {
            QLowEnergyCharacteristicData cd;
            cd.setUuid(c.uuid);
            cd.setProperties(QLowEnergyCharacteristic::PropertyTypes(c.properties));
            cd.setValue(readValues.value(c.uuid, c.value));
            for (const QBluetoothUuid &d : c.descriptors)
                cd.addDescriptor(QLowEnergyDescriptorData(d, QByteArray(2, 0)));
            data.addCharacteristic(cd);
        }
        lelocalservice *s = m_peripheral->addService(data, this);
        if (!s)
            continue;
        const QBluetoothUuid uuid = table.service;
        connect(s, &lelocalservice::characteristicChanged, this,
                [this, uuid](const gattcharacteristic &c, const QByteArray &value) {
                    heard(capturerecord::Write, uuid, c.uuid(), QBluetoothUuid(), value);
                });
        connect(s, &lelocalservice::descriptorWritten, this,
                [this, uuid](const gattdescriptor &d, const QByteArray &value) {
                    heard(capturerecord::Descriptor, uuid, d.characteristicUuid(), d.uuid(), value);
                });
        m_services << s;
    }
    QLowEnergyAdvertisingData adv;
    adv.setDiscoverability(QLowEnergyAdvertisingData::DiscoverabilityGeneral);
    adv.setLocalName(m_advertisement.name);
    adv.setServices(m_advertisement.services);
    if (!m_advertisement.manufacturer.isEmpty())
        adv.setManufacturerData(m_advertisement.manufacturer.firstKey(), m_advertisement.manufacturer.first());
    m_peripheral->startAdvertising(QLowEnergyAdvertisingParameters(), adv, adv);
}

void replaymachine::linkUp()
{
    m_connected = true;
    ++m_generation;
    if (m_ended && m_current + 1 < m_sessions.size())
        ++m_current;
    m_ended = false;
    m_cursor = 0;
    m_input.clear();
    emit debug(QStringLiteral("replay: connected, ") + QString::number(steps().size()) +
               QStringLiteral(" recorded requests"));
    schedule(m_sessions.at(m_current).opening);
}

void replaymachine::linkDown()
{
    m_connected = false;
    ++m_generation;
    if (m_finished)
        return;
    // Where the recording has the program leave, the next connection is the next link's.
    if (m_sessions.at(m_current).programLeaves)
        m_ended = true;
    // The program left before the recording ended: the machine is free again, from the link's start.
    if (m_peripheral)
        QTimer::singleShot(0, this, &replaymachine::advertise);
}

int replaymachine::find(capturerecord::kind what, const QBluetoothUuid &characteristic,
                        const QBluetoothUuid &descriptor, const QByteArray &bytes) const
{
    auto same = [&](int i) {
        const capturerecord &o = steps().at(i).out;
        if (o.what != what || o.bytes != bytes)
            return false;
        return what == capturerecord::Send ||
               (o.characteristicUuid == characteristic && o.descriptor == descriptor);
    };
    for (int i = m_cursor; i < steps().size(); ++i)
        if (same(i))
            return i;
    for (int i = std::min(m_cursor, int(steps().size())) - 1; i >= 0; --i)
        if (same(i))
            return i;
    return -1;
}

void replaymachine::heard(capturerecord::kind what, const QBluetoothUuid &service,
                          const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                          const QByteArray &bytes)
{
    if (!m_connected || m_finished)
        return;
    const int i = find(what, characteristic, descriptor, bytes);
    if (i < 0) {
        ++m_unanswered;
        emit debug(QStringLiteral("replay: the capture has no answer to this write, left unanswered: ") +
                   capturefile::kindName(what) + QStringLiteral(" ") + service.toString() + QStringLiteral(" ") +
                   characteristic.toString() + (descriptor.isNull() ? QString() : QStringLiteral(" ") + descriptor.toString()) +
                   QStringLiteral(" ") + hex(bytes));
        return;
    }
    ++m_matched;
    if (i >= m_cursor)
        m_cursor = i + 1;
    schedule(steps().at(i).answers);
}

void replaymachine::heardStream(const QByteArray &bytes)
{
    if (!m_connected || m_finished)
        return;
    m_input += bytes;
    // The stream may join two requests into one read, or split one: take whole recorded ones.
    while (!m_input.isEmpty()) {
        int found = -1;
        for (int pass = 0; pass < 2 && found < 0; ++pass) {
            const int from = pass == 0 ? m_cursor : 0;
            const int to = pass == 0 ? int(steps().size()) : std::min(m_cursor, int(steps().size()));
            for (int i = from; i < to && found < 0; ++i) {
                const QByteArray &o = steps().at(i).out.bytes;
                if (steps().at(i).out.what == capturerecord::Send && !o.isEmpty() && m_input.startsWith(o))
                    found = i;
            }
        }
        if (found < 0) {
            bool partOfOne = false;
            for (const step &s : steps())
                partOfOne = partOfOne || (s.out.bytes.size() > m_input.size() && s.out.bytes.startsWith(m_input));
            if (partOfOne)
                return;
            ++m_unanswered;
            emit debug(QStringLiteral("replay: the capture has no answer to these bytes, left unanswered: ") +
                       hex(m_input));
            m_input.clear();
            return;
        }
        m_input.remove(0, steps().at(found).out.bytes.size());
        ++m_matched;
        if (found >= m_cursor)
            m_cursor = found + 1;
        schedule(steps().at(found).answers);
    }
}

void replaymachine::schedule(const QList<answer> &answers)
{
    QElapsedTimer clock;
    clock.start();
    playFrom(answers, 0, clock, m_generation);
}

void replaymachine::playFrom(const QList<answer> &answers, int index, const QElapsedTimer &clock, int generation)
{
    if (index >= answers.size())
        return;
    // One after the other, each at its distance from the request: a coarse timer of its own each
    // (Qt's for waits of seconds) could play a notification recorded just before the drop after it.
    const qint64 wait = std::max<qint64>(0, answers.at(index).delay - clock.elapsed());
    QTimer::singleShot(int(std::min<qint64>(wait, 1 << 30)), Qt::PreciseTimer, this,
                       [this, answers, index, clock, generation] {
                           if (generation != m_generation || !m_connected || m_finished)
                               return;
                           play(answers.at(index).record);
                           playFrom(answers, index + 1, clock, generation);
                       });
}

void replaymachine::play(const capturerecord &r)
{
    switch (r.what) {
    case capturerecord::Notify:
        for (const QPointer<lelocalservice> &s : m_services)
            if (s && s->serviceUuid() == r.service)
                s->writeCharacteristic(r.characteristicUuid, r.bytes);
        break;
    case capturerecord::Receive:
        if (m_socket)
            m_socket->write(r.bytes);
        break;
    case capturerecord::Disconnected:
        drop();
        break;
    default:
        break;
    }
}

void replaymachine::drop()
{
    if (m_current + 1 < m_sessions.size()) {
        // The recording goes on with another link: the machine comes back for it.
        m_ended = true;
        emit debug(QStringLiteral("replay: the recording drops the link here; another link follows"));
        if (m_peripheral)
            m_peripheral->disconnectFromDevice();
        if (m_socket)
            m_socket->disconnectFromService();
        return;
    }
    m_finished = true;
    emit debug(QStringLiteral("replay: the recording drops the link here; the machine goes quiet"));
    if (m_peripheral) {
        m_peripheral->stopAdvertising();
        m_peripheral->disconnectFromDevice();
    }
    if (m_server)
        m_server->close();
    if (m_socket)
        m_socket->disconnectFromService();
    emit finished();
}
