/*
 * Builds a labelled button for an action when a tool bar asks for its widget, and leaves other
 * containers to show the action in their own way. The button takes its icon and text from the
 * action, and indents the text only while painting.
 */
#include "toolbuttonaction.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolBar>
#include <QToolButton>

namespace HKV {

ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    // The button indents every line of its label, so that an account's host lines up with its
    // name below the icon's edge.
    class SettingsNavigationButton : public QToolButton
    {
    public:
        using QToolButton::QToolButton;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QStyleOptionToolButton option;
            initStyleOption(&option);
            QStylePainter painter(this);
            painter.drawComplexControl(QStyle::CC_ToolButton, option);
        }

        // Changes the option's copy of the text, not the button's: "Ann\nhost" is drawn as "
        // Ann\n  host". An empty text stays empty, so that an icon alone gets no stray blanks.
        void initStyleOption(QStyleOptionToolButton *option) const override
        {
            QToolButton::initStyleOption(option);
            if (!option->text.isEmpty()) {
                option->text.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
                option->text.prepend(QStringLiteral("  "));
            }
        }
    };

    if (!qobject_cast<QToolBar *>(parent))
        return nullptr;

    auto *button = new SettingsNavigationButton(parent);
    // The name is fixed from the text at creation; a later setText() on the action does not rename
    // the button.
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    return button;
}

} // namespace HKV
