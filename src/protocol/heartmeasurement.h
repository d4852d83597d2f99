#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

// A chest strap's Heart Rate Measurement (0x2A37), as the Bluetooth SIG's Heart Rate Service
// lays it out, little-endian:
//
//   0      flags   bit 0: value is 16 bits; bits 1-2: sensor contact (2 = supported, no contact;
//                  3 = supported, contact); bit 3: energy expended present; bit 4: RR intervals
//   1      heart rate, bpm, u8 (or u16 when bit 0)
//   then   energy expended, kJ, u16 (when bit 3), then RR intervals, u16 each (when bit 4)
//
// RR intervals are not read. Bits 5 to 7 are reserved and ignored.
class heartmeasurement
{
public:
    struct reading
    {
        // Long enough for its flags' fields up to the energy; nothing else is set otherwise.
        bool valid = false;
        uint8_t flags = 0;
        uint16_t bpm = 0;
        bool contactSupported = false;
        bool contactDetected = false;
        bool hasEnergy = false;
        uint16_t energyKj = 0;

        // A value worth showing: valid, not 0, and not from a strap that says it has no contact.
        bool usable() const { return valid && bpm > 0 && (!contactSupported || contactDetected); }
        // The value as the device model holds it: 8 bits, anything above 255 is 255.
        uint8_t bpm8() const { return bpm > 255 ? 255 : uint8_t(bpm); }
    };

    static reading parse(const QByteArray &value);

    // What a strap sends (the simulated strap): an 8- or 16-bit value, with the contact status
    // when supported, and the RR intervals, 1/1024 s each.
    enum class contact { NotSupported, Lost, Detected };
    static QByteArray encode(uint16_t bpm, bool sixteenBit, contact status, const QList<uint16_t> &rrIntervals = {});
};
