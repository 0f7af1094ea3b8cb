// The controls the wizard's pages are made of, and the command and control ids they share.
#pragma once

#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

class QColor;
class QWidget;

namespace mendora {

namespace wizardids {
constexpr int kNext = 32810;   // the forward button: Scan, Save, Finish (and the save page's bar)
constexpr int kBack = 32813;
constexpr int kStop = 32814;
constexpr int kBrowse = 32812;
constexpr int kPathBox = 32809;
constexpr int kPrompt = 32844;
constexpr int kTextField = 32837; // counters and the scan strip's status line
constexpr int kRadio = 32824;
constexpr int kStatic = 32842;    // frames and static texts
} // namespace wizardids

// The one font of every page control: the default font of a list view.
QFont WizardFont();

// Names a control for whoever looks for it: its object name and its control id.
void NameControl(QWidget* control, const char* name, int id);

// A themed push button with its 24 x 24 picture left of the text (image 0: none).
class CWizardButton : public QPushButton {
    Q_OBJECT
public:
    CWizardButton(const QString& text, int image, QWidget* parent);
    int Image() const { return m_image; }

private:
    int m_image;
};

// A read-only text field without border, in given colours. Long texts keep their beginning
// in view.
class CTextField : public QLineEdit {
    Q_OBJECT
public:
    CTextField(const QColor& text, const QColor& background, QWidget* parent);
    void SetText(const QString& text);
};

// A radio button on a page: black text on a red text background over the page colour.
class CWizardRadio : public QRadioButton {
    Q_OBJECT
public:
    static inline const QColor kTextBackground{255, 0, 0};
    CWizardRadio(const QString& text, const QColor& page, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_page;
};

} // namespace mendora
