#pragma once

#include <QBluetoothUuid>
#include <QDBusObjectPath>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// Names and container types of BlueZ's D-Bus API, shared by the BlueZ backend's classes.
namespace bluezdbus {
extern const QString service;
extern const QString objectManager;
extern const QString properties;
extern const QString adapter;
extern const QString device;
extern const QString advertisingManager;
extern const QString advertisement;
extern const QString gattManager;
extern const QString gattService;
extern const QString gattCharacteristic;
extern const QString gattDescriptor;

using interfacemap = QMap<QString, QVariantMap>;
using objectmap = QMap<QDBusObjectPath, interfacemap>;

// Registers the container types with Qt D-Bus; safe to call more than once.
void registerTypes();
// "dev_11_22_33_44_55_66" at the end of a device path, as an address text.
QString addressOfDevicePath(const QString &path);
// A UUID as BlueZ writes it: lower case, without braces.
QString uuidText(const QBluetoothUuid &uuid);
// The pieces of an object's introspection data: a child node, an interface.
QString introspectNode(const QString &name);
QString introspectInterface(const QString &name);
} // namespace bluezdbus

Q_DECLARE_METATYPE(bluezdbus::interfacemap)
Q_DECLARE_METATYPE(bluezdbus::objectmap)
