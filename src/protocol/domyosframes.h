#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>

#include <cstdint>

// What a Domyos status frame carries. The treadmill and the bike read different fields of the
// same 26 bytes; both readings are offered here.
struct domyosstatus
{
    uint16_t inclineRaw = 0;
    double incline = 0;        // percent, never negative
    double speed = 0;          // km/h, the whole 16-bit field (what the bike reads)
    double treadmillSpeed = 0; // km/h from its low byte (what the treadmill reads); decoding only
    uint8_t cadence = 0;       // rpm
    double calories = 0;       // kcal
    double distance = 0;       // km
    int8_t resistance = 0;
    uint8_t heart = 0; // bpm
    uint8_t key = 0;
    uint8_t fan = 0;
};

// The Domyos frame protocol, spoken by the treadmills and the bikes over a serial-like GATT
// service. Pure bytes: the drivers build what they send with it, and the simulated machines
// decode it, so both sides share one definition.
//
// Every frame: F0, command code, parameters, checksum (sum of all earlier bytes, mod 256).
// Two-byte numbers are big-endian. One write carries at most 20 bytes; longer frames go as a
// 20-byte write followed by the rest.
class domyosframes
{
public:
    static QBluetoothUuid serviceUuid();
    static QBluetoothUuid writeUuid();
    static QBluetoothUuid notifyUuid();

    enum code : uint8_t {
        startupA3 = 0xA3,
        startupA4 = 0xA4,
        startupA5 = 0xA5,
        startupAB = 0xAB,
        poll = 0xAC,
        targets = 0xAD,
        status = 0xBC,
        startupC4 = 0xC4,
        startStop = 0xC8,
        startupC9 = 0xC9,
        fan = 0xCA,
        display = 0xCB,
        display2 = 0xCD,
        splitOther = 0xDB,
    };

    // Key codes in byte 22 of a status frame.
    enum key : uint8_t { keyNone = 0, keyStart = 6, keyStop = 7, keyFanDown = 10, keyFanUp = 11 };

    static constexpr int maxWrite = 20;
    static constexpr int statusLength = 26;

    static uint8_t checksum(const QByteArray &bytes, int count);
    // Appends the checksum of all bytes so far.
    static QByteArray sealed(QByteArray bytes);
    static bool checksumValid(const QByteArray &frame);

    // The fixed frames.
    static QByteArray initData1();         // F0 C8 01 B9
    static QByteArray initData2();         // F0 C9 B9
    static QByteArray noOpData();          // F0 AC 9C
    static QByteArray stopData();          // F0 C8 00 B8
    static QByteArray initDataStart();     // F0 A3 93
    static QByteArray initDataStart2();    // F0 A4 94
    static QByteArray initDataStart3();    // F0 A5 95
    static QByteArray initDataStart4();    // F0 AB 9B
    static QByteArray initDataStart5();    // F0 C4 03 B7
    static QByteArray displaySetup();      // initDataStart8 + initDataStart9
    static QByteArray startTarget();       // initDataStart10 + initDataStart11: 0.5 km/h, 0 %
    static QByteArray displayStart();      // initDataStart12 + initDataStart13
    static QByteArray bikeStartupTarget(); // every target FF

    // The treadmill's target frame: speed and incline times ten, truncated, two's complement.
    static QByteArray speedInclineFrame(double speed, double incline);
    // The bike's target frame: the signed resistance level.
    static QByteArray resistanceFrame(int8_t level);
    // The bike's consoles take levels 1 to 15; any other level is brought to the nearer end.
    static constexpr int bikeMinResistance = 1;
    static constexpr int bikeMaxResistance = 15;
    static int8_t bikeResistance(int level);
    // Fan level 0 to 5; an empty array for any other level (nothing is sent).
    static QByteArray fanFrame(uint8_t level);
    // The treadmill's console: elapsed seconds, distance in km, heart rate, calories.
    static QByteArray treadmillDisplayFrame(uint16_t elapsed, double odometer, uint8_t heart, double calories);
    static QByteArray bikeDisplayFrame(uint16_t elapsed, double speed, uint8_t heart, uint8_t cadence, double calories);
    static QByteArray bikeDisplayFrame2(double odometer);

    // The frame cut into the writes that carry it: 20 bytes and the rest.
    static QList<QByteArray> split(const QByteArray &frame);

    // Incline in percent from the raw 16-bit field.
    static double inclineFromRaw(uint16_t raw);
    // The raw field a machine sends for this incline (the inverse for 0 % and above).
    static uint16_t rawFromIncline(double incline);

    // A status frame is any 26-byte frame; false for any other length.
    static bool decodeStatus(const QByteArray &frame, domyosstatus &out);
    // What a machine sends; bytes the bridge does not read are zero.
    static QByteArray statusFrame(const domyosstatus &s);

    // The length of a whole frame starting with this code, as sent by the bridge (0 = unknown).
    static int frameLength(uint8_t code);
    // Decoded target frame, as a machine reads it; 0xFFFF/0xFF mean "unchanged" for the bike.
    static int16_t targetSpeedRaw(const QByteArray &frame);
    static int16_t targetInclineRaw(const QByteArray &frame);
    static int8_t targetResistance(const QByteArray &frame);

    static QString hex(const QByteArray &bytes);
};
