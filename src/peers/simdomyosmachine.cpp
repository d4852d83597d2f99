/*
 * Turns the bridge's writes into whole frames and answers them like a Domyos console. A write is
 * checked or held as a first half until its tail comes; a complete frame is recorded, handed to
 * the family's handle(), and answered with a status frame if it is a poll or with a short
 * acknowledgement otherwise. The half kept between writes belongs to one connection, and the fault
 * switches act when the next status is sent.
 */
#include "simdomyosmachine.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>

namespace {
// Gives 0 for a frame too short to hold a code, so callers need no size check of their own.
uint8_t codeOf(const QByteArray &frame)
{
    return frame.size() >= 2 ? static_cast<uint8_t>(frame.at(1)) : 0;
}
} // namespace

simdomyosmachine::simdomyosmachine(const QString &name, const QBluetoothAddress &address, QObject *parent)
    : simmachine(name, address, parent)
{}

QLowEnergyServiceData simdomyosmachine::serviceData() const
{
    QLowEnergyCharacteristicData write;
    write.setUuid(domyosframes::writeUuid());
    write.setProperties(QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse);
    QLowEnergyCharacteristicData notify;
    notify.setUuid(domyosframes::notifyUuid());
    notify.setProperties(QLowEnergyCharacteristic::Notify);
    notify.addDescriptor(QLowEnergyDescriptorData(QBluetoothUuid::ClientCharacteristicConfiguration, QByteArray(2, 0)));
    QLowEnergyServiceData data;
    data.setType(QLowEnergyServiceData::ServiceTypePrimary);
    data.setUuid(domyosframes::serviceUuid());
    data.addCharacteristic(write);
    data.addCharacteristic(notify);
    return data;
}

// Counts within the kept history, so frames already trimmed by historyLimit() or cleared are not
// included.
int simdomyosmachine::count(uint8_t code) const
{
    int n = 0;
    for (const QByteArray &f : m_frames)
        n += codeOf(f) == code ? 1 : 0;
    return n;
}

void simdomyosmachine::linkLost()
{
    // A half frame left from the old connection would otherwise be joined to the first write of
    // the next one.
    m_pending.clear();
}

void simdomyosmachine::received(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (characteristic != domyosframes::writeUuid())
        return;
    if (!m_pending.isEmpty()) {
        const QByteArray joined = m_pending + value;
        const int expected = domyosframes::frameLength(codeOf(m_pending));
        // Cleared before the check, so that a failed join leaves nothing behind and the current
        // write can be judged by itself below.
        m_pending.clear();
        if (joined.size() == expected && domyosframes::checksumValid(joined)) {
            frame(joined);
            return;
        }
        // The tail never came; the console forgets the half frame and reads this write afresh.
        ++m_rejected;
    }
    if (value.size() < 3 || static_cast<uint8_t>(value.at(0)) != 0xF0) {
        ++m_rejected;
        return;
    }
    const int expected = domyosframes::frameLength(codeOf(value));
    // A write of exactly maxWrite bytes whose code calls for more is a first half: with a limit of
    // 20 and a length of 26, 20 bytes are held and 6 must follow. Its checksum can be verified
    // after joining.
    if (expected > domyosframes::maxWrite && value.size() == domyosframes::maxWrite) {
        m_pending = value;
        return;
    }
    // A long frame that arrives whole in one write also passes here, since its size equals the
    // expected length.
    if (expected != value.size() || !domyosframes::checksumValid(value)) {
        ++m_rejected;
        return;
    }
    frame(value);
}

void simdomyosmachine::frame(const QByteArray &f)
{
    m_frames << f;
    while (m_frames.size() > historyLimit())
        m_frames.removeFirst();
    const uint8_t code = codeOf(f);
    if (code == domyosframes::display && f.size() >= 5) {
        m_console1 = static_cast<uint8_t>(f.at(3));
        m_console2 = static_cast<uint8_t>(f.at(4));
    }
    // Runs before the answer, so the status sent for this frame already reflects what the family
    // did with it.
    handle(f);
    emit frameReceived(f);
    if (code == domyosframes::poll) {
        sendStatus();
        return;
    }
    // Every other frame is acknowledged with its code.
    notify(domyosframes::notifyUuid(), domyosframes::sealed(f.left(2)));
}

void simdomyosmachine::sendStatus()
{
    // A silent console sends nothing, and a pressed button waits for the next answer.
    if (isSilent())
        return;
    domyosstatus s = status();
    const int key = takeButton();
    s.key = key < 0 ? uint8_t(domyosframes::keyNone) : static_cast<uint8_t>(key);
    const QByteArray frame = domyosframes::statusFrame(s);
    m_lastStatus = frame;
    ++m_statusSent;
    // A request for one whole frame is used up here; the next status follows the split setting
    // again.
    if (m_whole || !m_split) {
        m_whole = false;
        notify(domyosframes::notifyUuid(), frame);
        return;
    }
    const QList<QByteArray> parts = domyosframes::split(frame);
    notify(domyosframes::notifyUuid(), parts.at(0));
    // The frame still counts as sent and stays in lastStatus(), although its second part is
    // withheld.
    if (m_loseTail) {
        m_loseTail = false;
        return;
    }
    notify(domyosframes::notifyUuid(), parts.at(1));
}
