/*
 * Makes the wizard's shared controls. A helper gives every control one font and tags it with a
 * name and a control id. A push button carries its painted picture as an icon. A read-only,
 * borderless line edit keeps fixed colours in every palette group. A radio button paints its own
 * page background and a red box behind its text.
 */
#include "wizard/WizardControls.h"

#include "wizard/WizardArtwork.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace mendora {

QFont WizardFont()
{
    // The font is the application's font for the QListView class.
    return QApplication::font("QListView");
}

void NameControl(QWidget* control, const char* name, int id)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setProperty("controlId", id);
}

CWizardButton::CWizardButton(const QString& text, int image, QWidget* parent)
    : QPushButton(text, parent), m_image(image)
{
    setFont(WizardFont());
    setProperty("image", image);
    // Image 0 gives a button with text only.
    if (image != 0) {
        setIcon(QIcon(wizardart::ButtonPicture(image)));
        setIconSize(QSize(wizardart::kButtonImageSize, wizardart::kButtonImageSize));
    }
    // With auto-default off, Enter does not press the button just because it has focus.
    setAutoDefault(false);
}

CTextField::CTextField(const QColor& text, const QColor& background, QWidget* parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
    setFont(WizardFont());
    setContextMenuPolicy(Qt::NoContextMenu);
    QPalette pal = palette();
    // All three colour groups get the same colours, so the field keeps them when the window is
    // inactive or the field is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, background);
        pal.setColor(group, QPalette::Window, background);
        pal.setColor(group, QPalette::Text, text);
    }
    setPalette(pal);
    setTextMargins(0, 0, 0, 0);
    // The frame's theme is a style sheet, which would give a line edit its own colours.
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; padding: 0px; margin: 0px; }")
                      .arg(background.name(), text.name()));
    setAutoFillBackground(true);
}

void CTextField::SetText(const QString& text)
{
    setText(text);
    // Moving the cursor to 0 scrolls a text too long for the field back to its beginning.
    setCursorPosition(0);
}

CWizardRadio::CWizardRadio(const QString& text, const QColor& page, QWidget* parent)
    : QRadioButton(text, parent), m_page(page)
{
    setFont(WizardFont());
    setAutoExclusive(false); // the page's button groups make each group exclusive
}

void CWizardRadio::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    // The page colour is filled first because the style draws only the indicator.
    p.fillRect(rect(), m_page);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString text = option.text;
    // With its text cleared, the style draws the indicator alone; the text is then drawn here in
    // black over the red box.
    option.text.clear();
    p.drawControl(QStyle::CE_RadioButton, option);

    option.text = text;
    const QRect contents = style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this);
    // The red box covers only the text's bounding rectangle, clipped to the contents area.
    const QRect bounds = p.fontMetrics().boundingRect(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text);
    p.fillRect(bounds.intersected(contents), kTextBackground);
    p.setPen(Qt::black);
    p.drawText(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame surrounds the text, widened by 1 px on each side.
        focus.rect = bounds.adjusted(-1, 0, 1, 0);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace mendora
