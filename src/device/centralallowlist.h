#pragma once

#include <QBluetoothAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The centrals the user lets write PaceRelay's control points (-allow-central, or the setting
// "allow_central"); empty: any central may. Made at start-up and handed down. A central with a
// random private address is known here only by the identity address the stack reports once it
// is bonded.
struct centralallowlist
{
    QList<QBluetoothAddress> addresses;

    bool any() const { return !addresses.isEmpty(); }
    // Whether this writer may drive the machine. With a list set, a central the stack does not
    // name (a null address) may not: it cannot be told from one that is not listed.
    bool allows(const QBluetoothAddress &central) const;
    // The addresses, comma-separated, as the log shows them.
    QString text() const;

    // A Bluetooth address as the user writes it: six pairs of hex digits separated by colons,
    // not all zero. Null when the text is not one.
    static QBluetoothAddress readAddress(const QString &text);
    // The setting's list, split at commas and spaces; each item that is no address is put in bad.
    static centralallowlist fromSetting(const QString &text, QStringList *bad);
};
