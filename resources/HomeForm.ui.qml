import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Material 2.12
import QtGraphicalEffects 1.12

Page {
    id: page
    title: qsTr("Kestrun")

    property alias start: start
    property alias stop: stop
    property alias row: row

    Item {
        id: topBar
        width: parent.width
        height: 120

        Row {
            id: row
            anchors.horizontalCenter: parent.horizontalCenter
            height: 100
            spacing: 5
            padding: 5

            Rectangle {
                width: 50
                height: 100
                color: Material.backgroundColor

                Image {
                    id: treadmill_connection
                    width: 48
                    height: 48
                    source: "icons/icons/bluetooth-icon.png"
                    enabled: typeof rootItem !== "undefined" && rootItem.device
                    smooth: true
                }
                ColorOverlay {
                    anchors.fill: treadmill_connection
                    source: treadmill_connection
                    color: treadmill_connection.enabled ? "#00000000" : "#B0D3d3d3"
                }
                Image {
                    id: treadmill_signal
                    anchors.top: treadmill_connection.bottom
                    width: 24
                    height: 24
                    source: typeof rootItem !== "undefined" ? rootItem.signal : ""
                    smooth: true
                }
            }

            Rectangle {
                width: 120
                height: 100
                color: Material.backgroundColor

                RoundButton {
                    id: start
                    width: 120
                    height: 96
                    text: qsTr("Start")
                    icon.source: "icons/icons/start.png"
                    icon.width: 46
                    icon.height: 46
                    icon.color: "transparent"
                }
            }

            Rectangle {
                width: 120
                height: 100
                color: Material.backgroundColor

                RoundButton {
                    id: stop
                    width: 120
                    height: 96
                    text: qsTr("Stop")
                    icon.source: "icons/icons/stop.png"
                    icon.width: 46
                    icon.height: 46
                    icon.color: "transparent"
                }
            }

            Rectangle {
                width: 50
                height: 100
                color: Material.backgroundColor

                Image {
                    id: treadmill_zwift
                    width: 48
                    height: 48
                    source: "icons/icons/zwift-on.png"
                    enabled: typeof rootItem !== "undefined" && rootItem.zwift
                    smooth: true
                }
                ColorOverlay {
                    anchors.fill: treadmill_zwift
                    source: treadmill_zwift
                    color: treadmill_zwift.enabled ? "#00000000" : "#B0D3d3d3"
                }
                // Shown while several applications ride PaceRelay at once.
                Label {
                    id: applications
                    anchors.top: treadmill_zwift.bottom
                    anchors.horizontalCenter: treadmill_zwift.horizontalCenter
                    visible: typeof rootItem !== "undefined" && rootItem.applications > 1
                    text: typeof rootItem !== "undefined" ? rootItem.applications : ""
                }
            }
        }

        Label {
            id: info
            text: typeof rootItem !== "undefined" ? rootItem.info : ""
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: row.bottom
            anchors.topMargin: 10
        }
    }
}
