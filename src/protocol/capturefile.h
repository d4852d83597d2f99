#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One line of a capture: what a machine and the program said to each other, or what was seen of
// the machine (its advertisement, a service's table, the link coming and going).
struct capturerecord
{
    enum kind {
        Advertisement, // the machine as it was found
        Connected,     // the link is up (LE connection, or the RFCOMM socket)
        Service,       // one service's characteristics, once its details were discovered
        Write,         // out: a characteristic written (mode: with or without response)
        Descriptor,    // out: a descriptor written (a subscription)
        Read,          // out: a read asked for; in: its answer
        Notify,        // in: a notification or indication
        Send,          // out: bytes on the RFCOMM stream
        Receive,       // in: bytes from the RFCOMM stream
        Disconnected,  // the link is gone
    };
    struct characteristic
    {
        QBluetoothUuid uuid;
        int properties = 0; // QLowEnergyCharacteristic::PropertyTypes
        QList<QBluetoothUuid> descriptors;
        QByteArray value;
    };

    kind what = Advertisement;
    // Milliseconds since the capture began.
    qint64 t = 0;
    // Which link of the capture, from 1: a capture can see the program reconnect.
    int link = 1;
    bool out = false;
    QBluetoothUuid service;
    QBluetoothUuid characteristicUuid;
    QBluetoothUuid descriptor;
    bool withoutResponse = false;
    QByteArray bytes;
    // Advertisement.
    QString name;
    QString address; // only when the user kept it
    bool classic = false;
    int rssi = 0;
    QList<QBluetoothUuid> services;
    QMap<quint16, QByteArray> manufacturer;
    // Advertisement of a classic device, and Connected on RFCOMM: the serial service.
    QString serviceName;
    int channel = -1;
    // Service.
    QList<characteristic> characteristics;
    // Disconnected: who ended the link. Files written before this was recorded do not say.
    enum side { Unsaid, Program, Machine };
    side endedBy = Unsaid;
};

// The text of a capture: JSON, one object a line, the first naming the format and its version.
// The format is a contract with the people who send their machine's capture: an older file is
// read as long as its version is one this program knows, and a file it cannot read is refused
// with the line that is wrong.
class capturefile
{
public:
    static constexpr int version = 1;

    static QByteArray header();
    static QByteArray line(const capturerecord &record);
    // Null, with the line number and what is wrong in error, when a line is not a record.
    static std::optional<QList<capturerecord>> parse(const QByteArray &text, QString *error);

    static QString kindName(capturerecord::kind k);
};
