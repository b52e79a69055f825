import QtQuick
import QtQuick.Controls

import brackwind.desktopclient 1.0

// A date field that reads and writes its text in the user's short date format.
BWInputTextField {
    id: root

    signal userAcceptedDate()

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs

    function updateText() {
        text = backend.dateString;
    }

    validInput: backend.validDate
    inputMethodHints: Qt.ImhDate
    text: backend.dateString
    onTextChanged: backend.dateString = text
    onAccepted: {
        backend.dateString = text;
        root.userAcceptedDate();
    }

    DateFieldBackend {
        id: backend

        onDateStringChanged: {
            if (!root.activeFocus)
                root.updateText();
        }
    }
}
