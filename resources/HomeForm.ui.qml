import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Material 2.12
import QtQuick.Layouts 1.12
import QtGraphicalEffects 1.12

Page {
    id: page
    title: qsTr("Kestrun")

    property alias start: start
    property alias stop: stop
    property alias row: row
    // Everything above the tiles, which start under it.
    property alias topArea: topBar
    // 9 mm on this screen, from the controller; its own guess until the controller is there.
    readonly property int finger: typeof rootItem !== "undefined" ? rootItem.touchTarget : 48

    Column {
        id: topBar
        width: parent.width
        topPadding: 4
        bottomPadding: 4
        spacing: 2

        RowLayout {
            id: row
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 5

            Item {
                Layout.preferredWidth: 48
                Layout.preferredHeight: 64

                Image {
                    id: treadmill_connection
                    width: 40
                    height: 40
                    anchors.horizontalCenter: parent.horizontalCenter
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
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 24
                    height: 24
                    source: typeof rootItem !== "undefined" ? rootItem.signal : ""
                    smooth: true
                }
            }

            RoundButton {
                id: start
                Layout.preferredWidth: Math.max(120, page.finger)
                Layout.preferredHeight: Math.max(64, page.finger)
                text: qsTr("Start")
                icon.source: "icons/icons/start.png"
                icon.width: 40
                icon.height: 40
                icon.color: "transparent"
            }

            RoundButton {
                id: stop
                Layout.preferredWidth: Math.max(120, page.finger)
                Layout.preferredHeight: Math.max(64, page.finger)
                text: qsTr("Stop")
                icon.source: "icons/icons/stop.png"
                icon.width: 40
                icon.height: 40
                icon.color: "transparent"
            }

            Item {
                Layout.preferredWidth: 48
                Layout.preferredHeight: 64

                Image {
                    id: treadmill_zwift
                    width: 40
                    height: 40
                    anchors.horizontalCenter: parent.horizontalCenter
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
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: typeof rootItem !== "undefined" ? rootItem.info : ""
        }

        // Where the training program stands, while there is one: as many pieces on a line as fit.
        Flow {
            id: programProgress
            objectName: "programProgress"
            width: parent.width - 16
            x: 8
            spacing: 12
            visible: typeof rootItem !== "undefined" && rootItem.programRow !== ""

            Label {
                objectName: "programRow"
                font.bold: true
                text: typeof rootItem !== "undefined" ? qsTr("Row ") + rootItem.programRow : ""
            }
            Label {
                objectName: "programRowLeft"
                text: typeof rootItem !== "undefined" ? qsTr("row left ") + rootItem.programRowLeft : ""
            }
            Label {
                objectName: "programLeft"
                text: typeof rootItem !== "undefined" ? qsTr("program left ") + rootItem.programLeft : ""
            }
            Label {
                objectName: "programNext"
                visible: text !== ""
                text: typeof rootItem !== "undefined" && rootItem.programNext !== ""
                      ? qsTr("next ") + rootItem.programNext : ""
            }
            Label {
                objectName: "programDistanceLeft"
                visible: text !== ""
                text: typeof rootItem !== "undefined" && rootItem.programDistanceLeft !== ""
                      ? rootItem.programDistanceLeft + qsTr(" to go") : ""
            }
        }
    }
}
