#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>

#include <cstdint>

// The frames of Toorx treadmills with the TRX AppGate BLE module.
//
// Every frame starts with F0 and ends with the sum of all earlier bytes modulo 256, as on the
// Domyos machines, but the codes are the module's own:
//
//   poll        F0 A2 01 D3 66
//   start-up    eight fixed frames, sent in order (startup())
//   status      19 bytes from the machine; every value byte carries its value plus one, so
//               that a zero never goes over the air:
//                 4      elapsed seconds part        b4 - 1
//                 5      elapsed minutes             b5 - 1
//                 6..7   distance, units of 10 m     (b6 - 1) x 256 + (b7 - 1)
//                 8..9   energy, kcal                (b8 - 1) x 256 + (b9 - 1)
//                 12..13 speed, km/h x 10 written   (b12 - 1) x 100 + (b13 - 1)
//                        as two base-100 digits
//                 14     inclination, whole percent  b14 - 1
//               the other bytes are not read. Two-byte results are taken modulo 65536.
class trxappgateframes
{
public:
    struct status
    {
        int elapsedSeconds = 0; // the console's own clock, only logged
        double distanceKm = 0;
        double caloriesKcal = 0;
        double speedKmh = 0;
        double inclinationPercent = 0;
    };

    static constexpr int statusLength = 19;

    // Service 0xFFF0; the bridge writes into 0xFFF2 and the machine notifies on 0xFFF1.
    static QBluetoothUuid serviceUuid();
    static QBluetoothUuid writeUuid();
    static QBluetoothUuid notifyUuid();

    // The sum of the bytes modulo 256.
    static uint8_t checksum(const QByteArray &bytes);
    static QByteArray poll();
    static QList<QByteArray> startup();

    // False (and out untouched) unless the frame is exactly one status frame long.
    static bool decodeStatus(const QByteArray &frame, status &out);
    // The machine's side: a status frame carrying these values (whole 10 m, whole kcal,
    // tenths of km/h and whole percent; negative values are sent as 0).
    static QByteArray encodeStatus(const status &values);
};
