#pragma once

#include "requestlimits.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QList>
#include <QLowEnergyAdvertisingData>
#include <QLowEnergyAdvertisingParameters>
#include <QLowEnergyServiceData>
#include <QString>

// What a training application sees of PaceRelay before any value flows: the GATT databases of the
// three profiles (treadmill, FTMS indoor bike, cycling cadence sensor), the Heart Rate service they
// share, and the advertising record. Only this subset is published; the stack adds Generic Access
// and Generic Attribute on its own.
class fitnessprofile
{
public:
    // 16-bit SIG assigned numbers used on the air.
    enum uuid16 : quint16 {
        FitnessMachineService = 0x1826,
        CyclingSpeedAndCadenceService = 0x1816,
        HeartRateService = 0x180D,
        FitnessMachineFeature = 0x2ACC,
        TreadmillData = 0x2ACD,
        IndoorBikeData = 0x2AD2,
        SupportedResistanceLevelRange = 0x2AD6,
        FitnessMachineControlPoint = 0x2AD9,
        TrainingStatus = 0x2AD3,
        SupportedSpeedRange = 0x2AD4,
        SupportedInclinationRange = 0x2AD5,
        FitnessMachineStatus = 0x2ADA,
        CscFeature = 0x2A5C,
        CscMeasurement = 0x2A5B,
        SensorLocation = 0x2A5D,
        ScControlPoint = 0x2A55,
        HeartRateMeasurement = 0x2A37,
        ClientCharacteristicConfiguration = 0x2902,
    };

    static QBluetoothUuid uuid(uuid16 id) { return QBluetoothUuid(quint16(id)); }
    static QString localName();

    // Fitness Machine service with Treadmill Data.
    static QLowEnergyServiceData treadmillService();
    // Fitness Machine service with Indoor Bike Data and an indicating control point.
    static QLowEnergyServiceData bikeService();
    // Cycling Speed and Cadence service, crank data only.
    static QLowEnergyServiceData cadenceService();
    static QLowEnergyServiceData heartRateService();

    // The complete profiles (-full-ftms), as the standard describes a treadmill and an indoor bike:
    // features that match the data, target-setting features, the supported ranges (the machine's,
    // lowered to the user's limits), Training Status, Fitness Machine Status, and a control point
    // that indicates.
    static QLowEnergyServiceData fullTreadmillService(const requestlimits &limits);
    static QLowEnergyServiceData fullBikeService(const requestlimits &limits);
    // The service with its control point taking writes only over an encrypted link with a paired
    // central (-require-pairing).
    static QLowEnergyServiceData pairedWrites(QLowEnergyServiceData service);
    // Fitness Machine Type bits of the FTMS Service Data.
    enum machinetype : quint16 { TreadmillType = 0x0001, IndoorBikeType = 0x0020 };
    // The advertising record of the complete profile: the same items, and the FTMS Service Data
    // (flags 01, machine available; the machine type), still in one record of 31 bytes.
    static QLowEnergyAdvertisingData fullAdvertising(const QList<QBluetoothUuid> &services, machinetype type);
    // The Service Data of that record: the service UUID, flags, type (little-endian).
    static QByteArray ftmsServiceData(machinetype type);

    // The advertising record, naming these services.
    static QLowEnergyAdvertisingData advertising(const QList<QBluetoothUuid> &services);
    static QLowEnergyAdvertisingParameters advertisingParameters();
    // What tells a bridge from a machine, besides its name: PaceRelay's scan response carries
    // manufacturer-specific data under 0xFFFF (the identifier the SIG keeps for no company) with
    // the two bytes "KR". The scan response is the advertising record with the marker added;
    // one given raw (the complete profile's) is the name and the marker, which fits where the
    // whole record and the marker would not.
    enum : quint16 { RelayMarkerCompany = 0xFFFF };
    static QByteArray relayMarker();
    static QLowEnergyAdvertisingData scanResponse(const QLowEnergyAdvertisingData &advertising);
    // A PaceRelay, this process's own or another bridge's: by its name or its marker.
    static bool isRelay(const QBluetoothDeviceInfo &device);
};
