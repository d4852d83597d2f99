#pragma once

#include <QObject>
#include <QString>

// What the program can tell of the local Bluetooth stack on the machine side: whether its adapter
// is there and switched on, and whether the stack itself (bluetoothd) is running. The manager
// scans and connects only while it is ready, and starts again the moment it is.
class stackwatch : public QObject
{
    Q_OBJECT
public:
    enum state
    {
        Ready,
        AdapterMissing,
        AdapterOff,
        Restarting,
    };
    Q_ENUM(state)

    using QObject::QObject;
    ~stackwatch() override;

    virtual state current() const = 0;

signals:
    void changed(stackwatch::state now);
};
