#include "qtradio.h"

#include "adapterpoll.h"
#include "qtdevicescanner.h"
#include "qtlecentral.h"
#include "qtleperipheral.h"
#include "kernelrfcommsocket.h"
#include "qtrfcommserver.h"
#include "qtrfcommsocket.h"
#include "qtsdpsearch.h"

#include <QBluetoothLocalDevice>

QList<QBluetoothHostInfo> qtradio::localAdapters() const
{
    return QBluetoothLocalDevice::allDevices();
}

devicescanner *qtradio::createScanner(QObject *parent)
{
    return new qtdevicescanner(m_machineAdapter, parent);
}

lecentral *qtradio::createCentral(const QBluetoothDeviceInfo &remote, QObject *parent, const QBluetoothAddress &local)
{
    return new qtlecentral(remote, orMachineAdapter(local), parent);
}

leperipheral *qtradio::createPeripheral(QObject *parent, const QBluetoothAddress &local)
{
    return new qtleperipheral(local, advertisedOn, parent);
}

stackwatch *qtradio::createStackWatch(QObject *parent)
{
    const QBluetoothAddress wanted = m_machineAdapter;
    return new adapterpoll(
        [wanted] {
            const QList<QBluetoothHostInfo> adapters = QBluetoothLocalDevice::allDevices();
            for (const QBluetoothHostInfo &a : adapters) {
                if (!wanted.isNull() && a.address() != wanted)
                    continue;
                return QBluetoothLocalDevice(a.address()).hostMode() == QBluetoothLocalDevice::HostPoweredOff
                           ? stackwatch::AdapterOff
                           : stackwatch::Ready;
            }
            return stackwatch::AdapterMissing;
        },
        3000, parent);
}

void qtradio::endingNow()
{
    qtleperipheral::stopAdvertisingInControllers(*advertisedOn);
}

sdpsearch *qtradio::createSdpSearch(QObject *parent, const QBluetoothAddress &local)
{
    return new qtsdpsearch(orMachineAdapter(local), parent);
}

rfcommsocket *qtradio::createRfcommSocket(QObject *parent)
{
    // Qt's socket finds the machine under the default adapter only.
    if (!m_machineAdapter.isNull())
        return new kernelrfcommsocket(m_machineAdapter, parent);
    return new qtrfcommsocket(parent);
}

rfcommserver *qtradio::createRfcommServer(QObject *parent, const QBluetoothAddress &local)
{
    return new qtrfcommserver(orMachineAdapter(local), parent);
}
