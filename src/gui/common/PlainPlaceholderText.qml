import QtQuick

// Has the placeholder of a text field or area drawn as plain text. The style draws it in an
// automatic format, which reads markup; a hint may be a server's text, shown as it is.
QtObject {
    required property Item editor

    Component.onCompleted: {
        for (let i = 0; i < editor.children.length; ++i) {
            const child = editor.children[i];
            if (child.toString().startsWith("QQuickPlaceholderText"))
                child.textFormat = Text.PlainText;
        }
    }
}
