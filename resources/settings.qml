import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Material 2.12
import QtQuick.Layouts 1.12
import Qt.labs.settings 1.0

Pane {
    id: settingsPane
    // 9 mm on this screen: the least height a field the finger must find is given.
    readonly property int finger: typeof rootItem !== "undefined" ? rootItem.touchTarget : 48

    Settings {
        id: settings
        property bool bike_heartrate_service: false
        property int bike_resistance_offset: 4
        property int bike_resistance_gain: 1
        property bool miles_unit: false
        property bool bike_cadence_sensor: false
        property string heart_strap: ""
        property string max_speed: ""
        property string max_incline: ""
        property string max_resistance: ""
        property string allow_central: ""
        property bool full_ftms: false
        property bool running_speed_cadence: false
        property bool cycling_power: false
    }

    // Longer than a small screen is high: it scrolls.
    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Always shown while there is more below, so the page says it scrolls.
        ScrollBar.vertical: ScrollBar {
            objectName: "settingsScrollBar"
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: column
            // Clear of the scroll bar.
            width: scroller.width - 12

            Label {
                text: qsTr("Reboot the app in order to apply the settings")
                color: Material.color(Material.Red)
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
            }

            Label {
                text: qsTr("General Options")
                color: Material.color(Material.Grey)
                Layout.fillWidth: true
            }

            Switch {
                id: milesSwitch
                text: qsTr("Use Miles unit in UI")
                checked: settings.miles_unit
                onClicked: settings.miles_unit = checked
                Layout.fillWidth: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: qsTr("Heart Strap:")
                    Layout.preferredWidth: 150
                }
                TextField {
                    id: heartStrapTextField
                    Layout.preferredHeight: Math.max(implicitHeight, settingsPane.finger)
                    text: settings.heart_strap
                    placeholderText: qsTr("name, address or any")
                    Layout.fillWidth: true
                    // -heart-strap, when given, wins over it.
                    onAccepted: settings.heart_strap = text.trim()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: qsTr("Max. speed (km/h):")
                    Layout.preferredWidth: 150
                }
                TextField {
                    id: maxSpeedTextField
                    Layout.preferredHeight: Math.max(implicitHeight, settingsPane.finger)
                    text: settings.max_speed
                    placeholderText: qsTr("none")
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    Layout.fillWidth: true
                    // What a training application, a program or a track may ask for; the command
                    // line wins over it.
                    onAccepted: settings.max_speed = text.trim()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: qsTr("Max. incline (%):")
                    Layout.preferredWidth: 150
                }
                TextField {
                    id: maxInclineTextField
                    Layout.preferredHeight: Math.max(implicitHeight, settingsPane.finger)
                    text: settings.max_incline
                    placeholderText: qsTr("none")
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    Layout.fillWidth: true
                    // What a training application, a program or a track may ask for; the command
                    // line wins over it.
                    onAccepted: settings.max_incline = text.trim()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: qsTr("Max. resistance:")
                    Layout.preferredWidth: 150
                }
                TextField {
                    id: maxResistanceTextField
                    Layout.preferredHeight: Math.max(implicitHeight, settingsPane.finger)
                    text: settings.max_resistance
                    placeholderText: qsTr("none")
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    Layout.fillWidth: true
                    // What a training application, a program or a track may ask for; the command
                    // line wins over it.
                    onAccepted: settings.max_resistance = text.trim()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: qsTr("Allowed centrals:")
                    Layout.preferredWidth: 150
                }
                TextField {
                    id: allowCentralTextField
                    Layout.preferredHeight: Math.max(implicitHeight, settingsPane.finger)
                    text: settings.allow_central
                    placeholderText: qsTr("any; or addresses, comma-separated")
                    Layout.fillWidth: true
                    // The only centrals that may write the control points; the command line wins
                    // over it.
                    onAccepted: settings.allow_central = text.trim()
                }
            }

            Switch {
                id: fullFtmsSwitch
                text: qsTr("Complete FTMS profile (standard clients)")
                checked: settings.full_ftms
                onClicked: settings.full_ftms = checked
                Layout.fillWidth: true
            }

            Switch {
                id: runningSpeedSwitch
                text: qsTr("Running Speed and Cadence for watches (treadmill)")
                checked: settings.running_speed_cadence
                onClicked: settings.running_speed_cadence = checked
                Layout.fillWidth: true
            }

            Label {
                text: qsTr("Bike Bridge Options")
                color: Material.color(Material.Grey)
                Layout.fillWidth: true
            }

            Switch {
                id: cadenceSensorSwitch
                text: qsTr("Cadence Sensor (Peloton compatibility)")
                checked: settings.bike_cadence_sensor
                onClicked: settings.bike_cadence_sensor = checked
                Layout.fillWidth: true
            }

            Switch {
                id: cyclingPowerSwitch
                text: qsTr("Cycling Power for bike computers")
                checked: settings.cycling_power
                onClicked: settings.cycling_power = checked
                Layout.fillWidth: true
            }

            Switch {
                id: heartRateServiceSwitch
                text: qsTr("Heart Rate service outside FTMS")
                checked: settings.bike_heartrate_service
                onClicked: settings.bike_heartrate_service = checked
                Layout.fillWidth: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: qsTr("Zwift Resistance Offset:")
                    Layout.preferredWidth: 150
                }
                TextField {
                    id: bikeResistanceOffsetTextField
                    Layout.preferredHeight: Math.max(implicitHeight, settingsPane.finger)
                    text: settings.bike_resistance_offset
                    horizontalAlignment: Text.AlignRight
                    Layout.preferredWidth: 60
                    inputMethodHints: Qt.ImhDigitsOnly
                    // The value ends up in 8 bits, so only what fits is accepted.
                    validator: IntValidator { bottom: 0; top: 255 }
                    onAccepted: settings.bike_resistance_offset = parseInt(text, 10)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: qsTr("Zwift Resistance Gain:")
                    Layout.preferredWidth: 150
                }
                TextField {
                    id: bikeResistanceGainTextField
                    Layout.preferredHeight: Math.max(implicitHeight, settingsPane.finger)
                    text: settings.bike_resistance_gain
                    horizontalAlignment: Text.AlignRight
                    Layout.preferredWidth: 60
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: IntValidator { bottom: 0; top: 255 }
                    onAccepted: settings.bike_resistance_gain = parseInt(text, 10)
                }
            }
        }
    }
}
