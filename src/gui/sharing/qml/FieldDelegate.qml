import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls

import brackwind.desktopclient
import brackwind.desktopclient.sharing
import Style
import "qrc:/qml/src/gui/tray"
import "qrc:/qml/src/gui/wizard/qml"

// The editor of one setting of a share, chosen by the setting's type.
Loader {
    id: instantiator

    required property var model

    readonly property bool optionalField: model.advanced === true && model.required !== true
    readonly property bool multilineField: typeof model.property === "string"
                                           && (model.property === "note-property"
                                               || model.property.endsWith("\\NoteProperty"))
    // What the server holds, as an editor shows it: an absent value reads as empty text.
    readonly property string valueText: model.value === undefined || model.value === null ? ""
                                                                                           : String(model.value)

    signal valueEdited(string propertyClass, string value)

    function labelText() {
        return model.required === true ? qsTr("%1 (required)").arg(model.label) : model.label;
    }

    function valueIsSet() {
        return valueText.length > 0;
    }

    function submit(value) {
        // Compared as the editor shows it, so that an absent value and an empty field, a number and
        // its digits, or a boolean and its text are the same value and nothing is sent for them.
        if (valueText === value)
            return;
        valueEdited(model.property, value);
    }

    function commit() {
        if (item && typeof item.commit === "function")
            item.commit();
    }

    // After the server refused a change the editor shows what it holds again.
    function resetToModel() {
        if (item && typeof item.resetToModel === "function")
            item.resetToModel();
    }

    // A strict calendar date: four-digit year, month and day, and a day the month has.
    function parseDay(text) {
        const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
        if (!match)
            return null;
        const year = Number(match[1]);
        const month = Number(match[2]);
        const day = Number(match[3]);
        const date = new Date(Date.UTC(year, month - 1, day));
        if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day)
            return null;
        return text;
    }

    // A bound may come as a date or as a date and time; its day is what limits the choice.
    function boundDay(bound) {
        if (bound === undefined || bound === null || String(bound).length === 0)
            return "";
        const text = String(bound);
        return parseDay(text.substring(0, 10)) !== null && (text.length === 10 || text.charAt(10) === "T")
               ? text.substring(0, 10) : null;
    }

    sourceComponent: {
        switch (model.type) {
        case PropertyModel.Boolean:
            return booleanComponent;
        case PropertyModel.Date:
            return dateComponent;
        case PropertyModel.Enum:
            return enumComponent;
        case PropertyModel.Password:
            return passwordComponent;
        case PropertyModel.String:
            return instantiator.multilineField ? multilineStringComponent : stringComponent;
        default:
            return unknownComponent;
        }
    }

    Component {
        id: booleanComponent

        PlainTextSwitchDelegate {
            objectName: "booleanFieldControl"

            // The server sends a switch's state as a boolean or as its text.
            readonly property bool serverValue: instantiator.model.value === true
                                                || instantiator.model.value === "true"

            function resetToModel() {
                checked = Qt.binding(() => serverValue);
            }

            background: null
            text: Style.plainActionText(instantiator.labelText())
            checked: serverValue
            onToggled: instantiator.submit(checked ? "true" : "false")
        }
    }

    component OptionalSwitch: SwitchDelegate {
        required property Item fieldRow

        objectName: "optionalFieldSwitch"
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        background: null
        visible: instantiator.optionalField
        checked: fieldRow.fieldEnabled
        onToggled: {
            fieldRow.fieldEnabled = checked;
            if (!checked)
                instantiator.submit("");
        }
    }

    // What the text editors share: the text shows the server's value until the user edits it,
    // and only an edited text is ever reported.
    component TextEditorColumn: ColumnLayout {
        property bool edited: false
        property Item input: null
        property string shownValue: instantiator.valueText
        property bool fieldEnabled: !instantiator.optionalField || instantiator.valueIsSet()

        function report(text) {
            if (!edited)
                return;
            // Sent once: the end of editing and a later commit must not send it twice.
            edited = false;
            instantiator.submit(text);
        }

        function resetToModel() {
            edited = false;
            fieldEnabled = Qt.binding(() => !instantiator.optionalField || instantiator.valueIsSet());
            if (input)
                input.text = Qt.binding(() => shownValue);
        }
    }

    Component {
        id: dateComponent

        TextEditorColumn {
            id: dateColumn

            function commit() {
                if (dateField.valid)
                    report(dateField.text);
            }

            input: dateField
            // A date may come with a time of day; the field edits the day.
            shownValue: {
                const day = instantiator.boundDay(instantiator.model.value);
                return day ? day : instantiator.valueText;
            }

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: instantiator.labelText()
                elide: Text.ElideRight
            }

            RowLayout {
                Layout.fillWidth: true

                WizardTextField {
                    id: dateField
                    objectName: "dateFieldControl"

                    readonly property var minimumDay: instantiator.boundDay(instantiator.model.minimum)
                    readonly property var maximumDay: instantiator.boundDay(instantiator.model.maximum)
                    readonly property var day: text.length > 0 ? instantiator.parseDay(text) : ""
                    // Both bounds are days the user may still choose.
                    readonly property bool withinMinimum: minimumDay === "" || text.length === 0
                                                          || (minimumDay !== null && day !== null && day >= minimumDay)
                    readonly property bool withinMaximum: maximumDay === "" || text.length === 0
                                                          || (maximumDay !== null && day !== null && day <= maximumDay)
                    readonly property bool valid: (instantiator.model.required !== true || text.length > 0)
                                                  && day !== null && withinMinimum && withinMaximum

                    Layout.fillWidth: true
                    enabled: dateColumn.fieldEnabled
                    text: dateColumn.shownValue
                    placeholderText: instantiator.model.placeholder ? instantiator.model.placeholder : "YYYY-MM-DD"
                    inputMethodHints: Qt.ImhDate
                    onTextEdited: dateColumn.edited = true
                    onEditingFinished: dateColumn.commit()
                }

                OptionalSwitch {
                    fieldRow: dateColumn
                }
            }

            EnforcedPlainTextLabel {
                objectName: "dateFieldError"
                Layout.fillWidth: true
                text: qsTr("Enter a valid date within the allowed range.")
                color: Style.wizardErrorText
                wrapMode: Text.Wrap
                visible: dateField.text.length > 0 && !dateField.valid
            }
        }
    }

    Component {
        id: enumComponent

        ColumnLayout {
            id: enumColumn

            property bool fieldEnabled: !instantiator.optionalField || instantiator.valueIsSet()
            readonly property var validValues: instantiator.model.validValues ? instantiator.model.validValues : []

            function resetToModel() {
                fieldEnabled = Qt.binding(() => !instantiator.optionalField || instantiator.valueIsSet());
                enumSelector.currentIndex = Qt.binding(() => validValues.indexOf(instantiator.model.value));
            }

            // The choices change in place when only the value changes: a new model would put the
            // list on its first row.
            function fillChoices() {
                choices.clear();
                for (let i = 0; i < validValues.length; ++i)
                    choices.append({
                                       "name": validValues[i],
                                       "isSelected": validValues[i] === instantiator.model.value
                                   });
                resetToModel();
            }

            function markChoices() {
                for (let i = 0; i < choices.count; ++i)
                    choices.setProperty(i, "isSelected", validValues[i] === instantiator.model.value);
            }

            onValidValuesChanged: fillChoices()
            Component.onCompleted: fillChoices()

            ListModel {
                id: choices
            }

            Connections {
                target: instantiator
                function onValueTextChanged() {
                    enumColumn.markChoices();
                }
            }

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: instantiator.labelText()
                elide: Text.ElideRight
            }

            RowLayout {
                Layout.fillWidth: true

                WizardComboBox {
                    id: enumSelector
                    objectName: "enumFieldControl"

                    Layout.fillWidth: true
                    enabled: enumColumn.fieldEnabled
                    model: choices
                    textRole: "name"
                    currentIndex: enumColumn.validValues.indexOf(instantiator.model.value)
                    onActivated: index => instantiator.submit(enumColumn.validValues[index])
                }

                OptionalSwitch {
                    fieldRow: enumColumn
                }
            }
        }
    }

    Component {
        id: passwordComponent

        TextEditorColumn {
            id: passwordColumn

            function commit() {
                if (instantiator.model.required !== true || passwordField.text.length > 0)
                    report(passwordField.text);
            }

            input: passwordField

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: instantiator.labelText()
                elide: Text.ElideRight
            }

            RowLayout {
                Layout.fillWidth: true

                WizardTextField {
                    id: passwordField
                    objectName: "passwordFieldControl"

                    Layout.fillWidth: true
                    enabled: passwordColumn.fieldEnabled
                    text: passwordColumn.shownValue
                    placeholderText: instantiator.model.placeholder ? instantiator.model.placeholder : ""
                    echoMode: TextInput.Password
                    onTextEdited: passwordColumn.edited = true
                    onEditingFinished: passwordColumn.commit()
                }

                OptionalSwitch {
                    fieldRow: passwordColumn
                }
            }
        }
    }

    // A text is long enough when it has the minimum length, and present when it must be.
    function textLengthValid(text) {
        const minimum = model.minimum;
        return (model.required !== true || text.length > 0)
                && (minimum === undefined || minimum === null || minimum === "" || Number(minimum) === 0
                    || text.length >= Number(minimum));
    }

    Component {
        id: stringComponent

        TextEditorColumn {
            id: stringColumn

            function commit() {
                if (stringField.valid)
                    report(stringField.text);
            }

            input: stringField

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: instantiator.labelText()
                elide: Text.ElideRight
            }

            RowLayout {
                Layout.fillWidth: true

                WizardTextField {
                    id: stringField
                    objectName: "optionalFieldControl"

                    readonly property bool valid: instantiator.textLengthValid(text)

                    Layout.fillWidth: true
                    enabled: stringColumn.fieldEnabled
                    text: stringColumn.shownValue
                    placeholderText: instantiator.model.placeholder ? instantiator.model.placeholder : ""
                    maximumLength: instantiator.model.maximum === undefined || instantiator.model.maximum === null
                                   ? 32767 : instantiator.model.maximum
                    onTextEdited: stringColumn.edited = true
                    onEditingFinished: stringColumn.commit()
                }

                OptionalSwitch {
                    fieldRow: stringColumn
                }
            }

            EnforcedPlainTextLabel {
                objectName: "lengthFieldError"
                Layout.fillWidth: true
                text: qsTr("This value is shorter than the minimum length.")
                color: Style.wizardErrorText
                wrapMode: Text.Wrap
                visible: stringField.text.length > 0 && !stringField.valid
            }
        }
    }

    Component {
        id: multilineStringComponent

        TextEditorColumn {
            id: multilineStringColumn

            function commit() {
                if (multilineField.valid)
                    report(multilineField.text);
            }

            input: multilineField

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: instantiator.labelText()
                elide: Text.ElideRight
            }

            RowLayout {
                Layout.fillWidth: true

                WizardTextArea {
                    id: multilineField
                    objectName: "multilineFieldControl"

                    readonly property bool valid: instantiator.textLengthValid(text)

                    Layout.fillWidth: true
                    enabled: multilineStringColumn.fieldEnabled
                    text: multilineStringColumn.shownValue
                    placeholderText: instantiator.model.placeholder ? instantiator.model.placeholder : ""
                    // A text area has no signal of its own for typing; only the user changes its
                    // text while it has the focus.
                    onTextChanged: {
                        if (activeFocus)
                            multilineStringColumn.edited = true;
                    }
                    onEditingFinished: multilineStringColumn.commit()
                }

                OptionalSwitch {
                    fieldRow: multilineStringColumn
                }
            }

            EnforcedPlainTextLabel {
                objectName: "lengthFieldError"
                Layout.fillWidth: true
                text: qsTr("This value is shorter than the minimum length.")
                color: Style.wizardErrorText
                wrapMode: Text.Wrap
                visible: multilineField.text.length > 0 && !multilineField.valid
            }
        }
    }

    Component {
        id: unknownComponent

        ColumnLayout {
            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: instantiator.labelText()
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                objectName: "unsupportedFieldNote"
                Layout.fillWidth: true
                text: qsTr("This setting is not supported by this version of the desktop client.")
                color: palette.placeholderText
                wrapMode: Text.Wrap
            }
        }
    }
}
