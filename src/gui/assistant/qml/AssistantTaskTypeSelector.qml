import QtQuick
import QtQuick.Controls

import brackwind.desktopclient 1.0 as BW
import Style

// The task types to switch between. Shown once the server offers more than one, so that the
// one-shot tasks stay reachable beside the chat; hidden, it makes no buttons.
ScrollView {
    id: selector
    objectName: "assistantTaskTypeSelector"

    required property BW.AssistantController assistantController
    required property bool canUseAssistant
    property int typeCount: assistantController.taskTypes.rowCount()

    visible: typeCount > 1
    clip: visible
    ScrollBar.vertical.policy: ScrollBar.AlwaysOff

    Connections {
        target: selector.assistantController.taskTypes
        function onModelReset() {
            selector.typeCount = selector.assistantController.taskTypes.rowCount();
        }
    }

    Row {
        spacing: Style.wizardFooterSpacing

        Repeater {
            model: selector.visible ? selector.assistantController.taskTypes : null

            AssistantTaskTypeDelegate {
                assistantController: selector.assistantController
                canUseAssistant: selector.canUseAssistant
                leftPadding: Style.wizardSectionSpacing
                rightPadding: Style.wizardSectionSpacing
            }
        }
    }
}
