import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Material 2.12
import QtGraphicalEffects 1.12

HomeForm {
    id: home
    objectName: "home"

    signal start_clicked()
    signal stop_clicked()
    signal plus_clicked(string name)
    signal minus_clicked(string name)

    start.onClicked: start_clicked()
    stop.onClicked: stop_clicked()

    Component.onCompleted: console.log("completed")

    GridView {
        id: gridView
        objectName: "gridview"
        anchors.fill: parent
        anchors.topMargin: 150
        // Half of what is left after whole columns, so the columns sit in the middle.
        anchors.leftMargin: (parent.width % 175) / 2
        cellWidth: 175
        cellHeight: 130
        focus: true
        model: typeof appModel !== "undefined" ? appModel : []

        delegate: Item {
            id: tile
            width: 170
            height: 125
            visible: visibleItem
            Component.onCompleted: console.log("completed " + objectName)

            Rectangle {
                id: rect
                width: 168
                height: 123
                radius: 3
                border.width: 1
                border.color: "purple"
                color: Material.backgroundColor
            }

            DropShadow {
                anchors.fill: rect
                cached: true
                horizontalOffset: 3
                verticalOffset: 3
                radius: 8.0
                samples: 16
                color: Material.color(Material.Purple)
                source: rect
            }

            // The line a value takes at its full size, so the icon and caption stay put when a
            // wide value is drawn smaller.
            FontMetrics {
                id: valueMetrics
                font.bold: true
                font.pointSize: 48
            }

            Text {
                id: myValue
                objectName: "value"
                color: "white"
                font.bold: true
                font.pointSize: 48
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                // A value wider than its room (between the buttons on a tile that has them) is
                // drawn smaller instead of running under a button or out of the tile.
                width: writable ? parent.width - 2 * 52 : parent.width - 4
                height: valueMetrics.height
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                fontSizeMode: Text.HorizontalFit
                minimumPointSize: 12
                text: value
            }

            Image {
                id: myIcon
                x: 5
                anchors.top: myValue.bottom
                width: 48
                height: 48
                source: icon
                smooth: true
            }

            Text {
                id: myCaption
                x: 55
                anchors.top: myIcon.top
                anchors.topMargin: 20
                color: "white"
                font.bold: true
                text: name
            }

            RoundButton {
                objectName: minusName
                text: "-"
                width: 48
                height: 48
                anchors.left: parent.left
                anchors.leftMargin: 2
                anchors.top: myValue.top
                visible: writable
                onClicked: home.minus_clicked(objectName)
            }

            RoundButton {
                objectName: plusName
                text: "+"
                width: 48
                height: 48
                anchors.right: parent.right
                anchors.rightMargin: 2
                anchors.top: myValue.top
                visible: writable
                onClicked: home.plus_clicked(objectName)
            }
        }
    }
}
