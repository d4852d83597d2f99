#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// The frames of the Echelon Connect Sport bike.
//
// Every frame the bridge writes ends with the sum of the earlier bytes modulo 256:
//
//   poll          F0 A0 01 c s   c = sequence counter 1..255 (then 1 again), s = (0x91 + c) mod 256
//   start-up A    F0 A1 00 91
//   start-up B    F0 A3 00 93
//   start-up C    F0 B0 01 01 A2
//
// The bike answers with 13-byte status notifications, big-endian:
//   3..4   elapsed time on the console, seconds (logged)
//   7..8   distance on the console, hundredths of km (logged)
//   10     cadence, rpm (everything the bridge derives comes from it)
// The other bytes are not read.
class echelonframes
{
public:
    struct status
    {
        uint16_t elapsedSeconds = 0;
        uint16_t distanceHundredths = 0;
        uint8_t cadence = 0;
    };

    // What the bridge integrates from the cadence between two status notifications.
    struct crank
    {
        double revolutions = 0; // fractional, never wrapped
        uint16_t eventTime = 0; // 1/1024 s, wrapping at 65536
    };

    static constexpr int statusLength = 13;

    // The bike's service; frames go into f2, the bike notifies on f3 and f4.
    static QBluetoothUuid serviceUuid();
    static QBluetoothUuid writeUuid();
    static QBluetoothUuid notify1Uuid();
    static QBluetoothUuid notify2Uuid();
    static constexpr double kmhPerRpm = 0.37497622;

    static uint8_t checksum(const QByteArray &bytes);
    static QByteArray poll(uint8_t counter);
    // 1 to 255, then 1 again (0 is never used).
    static uint8_t nextCounter(uint8_t counter);
    static QByteArray startupA();
    static QByteArray startupB();
    static QByteArray startupC();
    // The whole start-up sequence in order: A four times, B, A, C.
    static QList<QByteArray> startup();

    static bool decodeStatus(const QByteArray &notification, status &out);
    // The bike's side: a 13-byte status notification with these values.
    static QByteArray encodeStatus(const status &values);

    static double speedFromCadence(uint8_t cadence);
    // Power estimated from cadence and resistance level.
    static uint16_t watts(uint8_t cadence, int8_t resistance);
    // The bike reports no energy: what a rider spends on ms milliseconds of this power, in kcal.
    // The work (W x s, 4184 J to the kcal) over a gross efficiency of 24 %, the usual figure for
    // cycling, with which a kilojoule of work is about a kilocalorie spent.
    static constexpr double grossEfficiency = 0.24;
    static double kcal(double watts, int64_t ms);
    // The bike takes levels 1 to 15: above is 15, 0 is 1; other values pass unchanged.
    static int8_t limitResistance(int8_t requested);
    // The console's clock as HH:mm:ss of one hour; empty from 60 minutes on.
    static QString consoleTime(uint16_t seconds);
    // Adds ms milliseconds of pedalling at this cadence.
    static void integrate(crank &c, uint8_t cadence, int64_t ms);
    // A cadence sensor reports only completed revolutions: true when the integrated count has
    // passed a whole revolution beyond the one last published. Counts are compared unwrapped, so
    // the published pair keeps advancing past 65536 revolutions.
    static bool completedRevolution(double integrated, double published);
    // The 16-bit cumulative count a sensor would send for this many revolutions, fraction kept.
    static double wrapRevolutions(double revolutions);
};
