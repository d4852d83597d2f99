// The Toorx RFCOMM driver reading what the machine sends: the bytes go over the simulated air
// from a silent Toorx machine into the driver's socket, which cuts them into lines; every
// 17-byte line must land in the treadmill's values as the line's fields say, and no other line
// may change them.
//
// Each input is sent with a newline after it, so that no partial line carries over into the
// next input and a crash reproduces from its own bytes.
#include "fuzzsupport.h"
#include "radio.h"
#include "simradio.h"
#include "simtoorxtreadmill.h"
#include "toorxtreadmill.h"

#include <QBluetoothDeviceInfo>

namespace {
simtoorxtreadmill *machine = nullptr;
toorxtreadmill *driver = nullptr;
int linesLogged = 0;

uint16_t be16(const QByteArray &l, int i)
{
    return uint16_t(uint8_t(l.at(i)) << 8 | uint8_t(l.at(i + 1)));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::instantAir();
    machine = new simtoorxtreadmill(QStringLiteral("TRX ROUTE KEY 0001"));
    machine->setSilent(true);
    driver = new toorxtreadmill;
    const QString peer = machine->name();
    QObject::connect(driver, &toorxtreadmill::debug, [peer](const QString &line) {
        // Every line read is logged as the peer's name followed by the line.
        if (line.startsWith(peer))
            ++linesLogged;
    });
    QBluetoothDeviceInfo info(machine->address(), machine->name(), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::BaseRateCoreConfiguration);
    driver->deviceDiscovered(info);
    fuzzsupport::waitFor([] { return driver->initDone && machine->isConnected(); }, "the driver never connected");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray stream = fuzzsupport::bytes(data, size) + '\n';
    driver->elapsedSeconds = -1;
    driver->distanceKm = -1;
    driver->caloriesKcal = -1;
    driver->speedKmh = -1;
    driver->inclinationPercent = -1;
    driver->heartBpm = 77;

    const int expectedLines = stream.count('\n');
    const int before = linesLogged;
    machine->sendGarbage(stream);
    fuzzsupport::waitFor([&] { return linesLogged - before >= expectedLines; }, "lines never reached the driver");
    FUZZ_CHECK(linesLogged - before == expectedLines);
    FUZZ_CHECK(machine->isConnected() && driver->initDone);

    QByteArray last;
    for (int from = 0; from < stream.size();) {
        const int end = stream.indexOf('\n', from) + 1;
        const QByteArray line = stream.mid(from, end - from);
        if (line.size() == 17)
            last = line;
        from = end;
    }
    if (last.isEmpty()) {
        FUZZ_CHECK(driver->elapsedSeconds == -1 && driver->distanceKm == -1 && driver->caloriesKcal == -1 &&
                   driver->speedKmh == -1 && driver->inclinationPercent == -1);
    } else {
        FUZZ_CHECK(driver->elapsedSeconds == be16(last, 7));
        FUZZ_CHECK(driver->distanceKm == be16(last, 9));
        FUZZ_CHECK(driver->caloriesKcal == be16(last, 11));
        FUZZ_CHECK(driver->speedKmh == be16(last, 13) / 100.0);
        FUZZ_CHECK(driver->inclinationPercent == uint8_t(last.at(15)));
    }
    // A complete line ends in its newline, which is no heart rate.
    FUZZ_CHECK(driver->heartBpm == 77);
    return 0;
}
