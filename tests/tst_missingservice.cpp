// A machine whose name picks a driver but which lacks that driver's service: the driver lets the
// link go, so the manager scans again and finds it anew instead of holding a useless link.
#include "airscope.h"
#include "bluetooth.h"
#include "logcapture.h"
#include "radio.h"
#include "scriptedmachine.h"

#include <QSignalSpy>
#include <QTest>

class tst_missingservice : public QObject
{
    Q_OBJECT

    airscope air;

private slots:
    void initTestCase() { air.renew(); }

    void lettingGoRescans_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("TRX AppGate treadmill") << "TOORX-0999";
        QTest::newRow("Echelon bike") << "ECH-SPORT-0999";
    }

    void lettingGoRescans()
    {
        QFETCH(QString, name);
        logcapture capture;
        // Cycling Speed and Cadence instead of the family's own service.
        scriptedmachine machine(name, QBluetoothUuid(quint16(0x1816)), QBluetoothUuid(quint16(0x2a55)),
                                {QBluetoothUuid(quint16(0x2a5b))});
        bluetooth manager(true, name);
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        QVERIFY(created.wait(3000));
        QTRY_VERIFY(capture.contains("service not found"));
        QVERIFY(capture.contains("dropping the link"));
        QTRY_VERIFY_WITH_TIMEOUT(created.size() >= 2, 6000);
        QVERIFY(capture.contains("LowEnergy controller disconnected"));
        QTRY_VERIFY(machine.connections >= 2);
    }
};

QTEST_MAIN(tst_missingservice)
#include "tst_missingservice.moc"
