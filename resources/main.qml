import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Material 2.12
import QtQuick.Dialogs 1.3
import QtQuick.Window 2.12

ApplicationWindow {
    id: window
    width: 640
    height: 480
    visible: true
    // On a screen with less room than that, with its title bar, the window fills the screen.
    Component.onCompleted: {
        if (width > Screen.desktopAvailableWidth || height + 40 > Screen.desktopAvailableHeight)
            visibility = Window.Maximized
    }
    objectName: "stack"
    title: qsTr("Stack")

    signal trainprogram_open_clicked(url name)

    // 9 mm on this screen, from the controller; its own guess until the controller is there.
    readonly property int finger: typeof rootItem !== "undefined" ? rootItem.touchTarget : 48

    Popup {
        id: popup
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        width: Math.min(380, window.width - 16)
        // Grows for a message on two lines, so the text stays inside the box.
        height: Math.max(50, implicitHeight)
        modal: true
        focus: true
        palette.text: "white"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0.0; to: 1.0 }
        }
        exit: Transition {
            NumberAnimation { property: "opacity"; from: 1.0; to: 0.0 }
        }
        Label {
            // As wide as the box's inside and wrapped there: a longer line would stick out.
            width: parent.width
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            text: typeof rootItem !== "undefined" ? rootItem.programStatus : ""
        }
    }

    header: ToolBar {
        contentHeight: toolButton.implicitHeight
        Material.primary: Material.Purple

        ToolButton {
            id: toolButton
            implicitWidth: Math.max(implicitContentWidth + leftPadding + rightPadding, window.finger)
            implicitHeight: Math.max(implicitContentHeight + topPadding + bottomPadding, window.finger)
            icon.source: "icons/icons/icon.png"
            // The images keep their own colours instead of the style's tint.
            icon.color: "transparent"
            text: stackView.depth > 1 ? "\u25C0" : "\u2630"
            font.pixelSize: Qt.application.font.pixelSize * 1.6
            onClicked: {
                if (stackView.depth > 1) {
                    stackView.pop()
                } else {
                    drawer.open()
                }
            }
        }

        Label {
            // A page without a title (the settings page) leaves the header empty.
            elide: Text.ElideRight
            text: stackView.currentItem && stackView.currentItem.title !== undefined ? stackView.currentItem.title : ""
            anchors.centerIn: parent
        }
    }

    Drawer {
        id: drawer
        width: window.width * 0.66
        height: window.height

        // Taller than a small screen with a big finger: it scrolls.
        Flickable {
            anchors.fill: parent
            contentHeight: entries.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: entries
                width: parent.width

                ItemDelegate {
                    text: qsTr("Settings")
                    width: parent.width
                    height: Math.max(implicitHeight, window.finger)
                    onClicked: {
                        stackView.push("settings.qml")
                        drawer.close()
                    }
                }
                ItemDelegate {
                    text: qsTr("Open GPX")
                    width: parent.width
                    height: Math.max(implicitHeight, window.finger)
                    onClicked: {
                        fileDialogTrainProgram.visible = true
                        drawer.close()
                    }
                }
                ItemDelegate {
                    text: qsTr("Open Train Program")
                    width: parent.width
                    height: Math.max(implicitHeight, window.finger)
                    onClicked: {
                        fileDialogTrainProgram.visible = true
                        drawer.close()
                    }
                }
                ItemDelegate {
                    text: qsTr("Export Workout")
                    width: parent.width
                    height: Math.max(implicitHeight, window.finger)
                    onClicked: {
                        rootItem.exportWorkout()
                        drawer.close()
                        popup.open()
                    }
                }
                ItemDelegate {
                    text: qsTr("Kestrun, by the Moorvale developers")
                    width: parent.width
                    height: Math.max(implicitHeight, window.finger)
                }
            }
        }
    }

    FileDialog {
        id: fileDialogTrainProgram
        title: "Please choose a file"
        folder: shortcuts.home
        onAccepted: {
            console.log("You chose: " + fileDialogTrainProgram.fileUrl)
            window.trainprogram_open_clicked(fileDialogTrainProgram.fileUrl)
            fileDialogTrainProgram.close()
            popup.open()
        }
        onRejected: {
            console.log("Canceled")
            fileDialogTrainProgram.close()
        }
    }

    StackView {
        id: stackView
        initialItem: "Home.qml"
        anchors.fill: parent
    }

    // A workout that did not reach the disk: above every page until it is tapped away.
    Rectangle {
        id: workoutBanner
        objectName: "workoutBanner"
        readonly property string text: typeof rootItem !== "undefined" ? rootItem.workoutFailure : ""
        visible: text !== ""
        z: 10
        anchors.top: parent.top
        width: parent.width
        height: workoutBannerText.implicitHeight + 16
        color: Material.color(Material.Red, Material.Shade800)
        Label {
            id: workoutBannerText
            objectName: "workoutBannerText"
            anchors.fill: parent
            anchors.margins: 8
            wrapMode: Text.Wrap
            color: "white"
            text: workoutBanner.text
        }
        MouseArea {
            anchors.fill: parent
            onClicked: rootItem.dismissWorkoutFailure()
        }
    }

    // Where the bridge stands with the adapter, the stack and the machine.
    Label {
        id: stackState
        objectName: "stackState"
        z: 10
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 4
        font.pixelSize: 12
        opacity: 0.8
        text: typeof rootItem !== "undefined" ? rootItem.stackState : ""
    }
}
