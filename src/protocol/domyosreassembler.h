#pragma once

#include <QByteArray>

// The treadmill's handling of incoming notifications: drops an exact repeat of the previous one,
// joins a 20-byte first fragment with its tail, and says what the result is. lastPacket is the
// caller's (the treadmill keeps it for the whole process); awaitingTail is the driver's flag.
class domyosreassembler
{
public:
    enum class kind {
        duplicate, // the same bytes as the previous notification: dropped, nothing logged
        status,    // a 26-byte status frame, in frame
        fragment,  // the first 20 bytes of a split frame; its tail is awaited
        ignored,   // anything else, including a joined 27-byte F0 DB frame
    };

    struct result
    {
        kind what = kind::ignored;
        bool joined = false; // a tail completed the previous fragment
        QByteArray frame;
    };

    static result take(QByteArray &lastPacket, bool &awaitingTail, const QByteArray &value);
};
