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
        anchors.top: home.topArea.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // As many columns as tiles of some 190 pixels fit, at least two, sharing the width: the
        // tiles are laid out for the screen rather than cut off or scaled down.
        readonly property int columns: Math.max(2, Math.floor((width - scrollRoom) / 190))
        // The scroll bar runs beside the tiles, not over their buttons.
        readonly property int scrollRoom: 10
        cellWidth: Math.floor((width - scrollRoom) / columns)
        // Two fingers over each other beside the value, and a line for the icon and caption.
        cellHeight: Math.max(112, home.finger + 64)
        // Tiles scrolled out of the view are not drawn over the buttons above it.
        clip: true
        focus: true
        model: typeof appModel !== "undefined" ? appModel : []
        // Always shown while there are more tiles below, so the grid says it scrolls.
        ScrollBar.vertical: ScrollBar {
            objectName: "gridScrollBar"
            policy: gridView.contentHeight > gridView.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        delegate: Item {
            id: tile
            width: gridView.cellWidth
            height: gridView.cellHeight
            visible: visibleItem
            Component.onCompleted: console.log("completed " + objectName)

            Rectangle {
                id: rect
                anchors.fill: parent
                anchors.margins: 3
                anchors.rightMargin: 5
                anchors.bottomMargin: 5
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

            Text {
                id: myValue
                objectName: "value"
                color: "white"
                font.bold: true
                font.pixelSize: Math.round(gridView.cellHeight * 0.46)
                anchors.horizontalCenter: rect.horizontalCenter
                anchors.top: rect.top
                anchors.topMargin: 2
                // A value wider than its room (between the buttons on a tile that has them) is
                // drawn smaller instead of running under a button or out of the tile.
                width: writable ? rect.width - 2 * (minus.width + 4) : rect.width - 8
                height: rect.height - captionRow.height - 6
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
                text: value
            }

            Row {
                id: captionRow
                anchors.left: rect.left
                anchors.leftMargin: 4
                anchors.right: rect.right
                anchors.bottom: rect.bottom
                anchors.bottomMargin: 2
                height: 36
                spacing: 4

                Image {
                    id: myIcon
                    width: 32
                    height: 32
                    anchors.verticalCenter: parent.verticalCenter
                    source: icon
                    smooth: true
                }

                Text {
                    id: myCaption
                    width: parent.width - myIcon.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    color: "white"
                    font.bold: true
                    // Two lines at most, then cut short: a long strap name never leaves the tile.
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    text: name
                }
            }

            RoundButton {
                id: minus
                objectName: minusName
                text: "-"
                width: home.finger
                height: home.finger
                anchors.left: rect.left
                anchors.leftMargin: 2
                anchors.verticalCenter: myValue.verticalCenter
                visible: writable
                onClicked: home.minus_clicked(objectName)
            }

            RoundButton {
                objectName: plusName
                text: "+"
                width: home.finger
                height: home.finger
                anchors.right: rect.right
                anchors.rightMargin: 2
                anchors.verticalCenter: myValue.verticalCenter
                visible: writable
                onClicked: home.plus_clicked(objectName)
            }
        }
    }
}
