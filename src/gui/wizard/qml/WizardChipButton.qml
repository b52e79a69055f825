import QtQuick

import Style

// A pill-shaped button.
WizardButton {
    implicitHeight: Style.wizardChipButtonHeight
    cornerRadius: Style.veryRoundedButtonRadius
}
