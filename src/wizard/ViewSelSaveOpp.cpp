/*
 * Builds the step 3 page, which has two framed groups of radio buttons (format and scope), a check
 * box for keeping copies, and Back and Save buttons, all placed at fixed offsets around the page's
 * vertical middle. Each button group carries the enum values as ids, and Format and Scope read
 * those ids back. Next and Back act only while the host is on step 3. Next hands the page's
 * choices to the save page, and Back returns the host to step 2.
 */
#include "wizard/ViewSelSaveOpp.h"

#include "wizard/ViewSave.h"
#include "wizard/WizardArtwork.h"
#include "wizard/WizardControls.h"
#include "wizard/WizardHost.h"
#include "wizard/WizardStep.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>

#include <algorithm>

namespace mendora {

namespace {

// A plain one-pixel box; it is black because the box takes its line colour from the WindowText
// role.
QFrame* BlackFrame(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    frame->setPalette(pal);
    frame->setFont(WizardFont());
    return frame;
}

} // namespace

CViewSelSaveOpp::CViewSelSaveOpp(QWidget* parent)
    : CPaneWidget(parent), CSingleView<CViewSelSaveOpp>(this)
{
    setObjectName(QStringLiteral("CViewSelSaveOpp"));
    SetFill(wizardcolours::kPage);
    SetBannerShown(true);
    setFont(WizardFont());

    m_formatFrame = BlackFrame(this);
    NameControl(m_formatFrame, "FormatFrame", wizardids::kStatic);
    m_formatFrame->setWindowTitle(QStringLiteral("Save Option")); // a frame does not draw it
    m_scopeFrame = BlackFrame(this);
    NameControl(m_scopeFrame, "ScopeFrame", wizardids::kStatic);

    const QColor page = wizardcolours::kPage;
    m_asDbx = new CWizardRadio(QStringLiteral("Save as DBX"), page, this);
    NameControl(m_asDbx, "SaveAsDbx", wizardids::kRadio);
    m_asEml = new CWizardRadio(QStringLiteral("Save as EML ( Outlook Express )"), page, this);
    NameControl(m_asEml, "SaveAsEml", wizardids::kRadio);
    m_asMbox = new CWizardRadio(QStringLiteral("Save as MBOX ( Thunderbird )"), page, this);
    NameControl(m_asMbox, "SaveAsMbox", wizardids::kRadio);
    m_selected = new CWizardRadio(QStringLiteral("Save all selected emails"), page, this);
    NameControl(m_selected, "SaveSelected", wizardids::kRadio);
    m_all = new CWizardRadio(QStringLiteral("Save all"), page, this);
    NameControl(m_all, "SaveAll", wizardids::kRadio);
    m_allButDeleted = new CWizardRadio(QStringLiteral("Save all but deleted"), page, this);
    NameControl(m_allButDeleted, "SaveAllButDeleted", wizardids::kRadio);
    m_allButExisting = new CWizardRadio(QStringLiteral("Save all but existing"), page, this);
    NameControl(m_allButExisting, "SaveAllButExisting", wizardids::kRadio);
    // Only the format buttons are tab stops.
    for (CWizardRadio* radio : {m_selected, m_all, m_allButDeleted, m_allButExisting})
        radio->setFocusPolicy(Qt::ClickFocus);

    // Each button's id is its enum value, so checkedId casts straight back in Format and Scope;
    // for example, checking m_asMbox makes checkedId equal int(SaveFormat::SaveAsMbox).
    m_formatGroup = new QButtonGroup(this);
    m_formatGroup->addButton(m_asDbx, int(SaveFormat::SaveAsDbx));
    m_formatGroup->addButton(m_asEml, int(SaveFormat::SaveAsEml));
    m_formatGroup->addButton(m_asMbox, int(SaveFormat::SaveAsMbox));
    m_scopeGroup = new QButtonGroup(this);
    m_scopeGroup->addButton(m_selected, int(SaveScope::SaveSelected));
    m_scopeGroup->addButton(m_all, int(SaveScope::SaveAll));
    m_scopeGroup->addButton(m_allButDeleted, int(SaveScope::SaveAllButDeleted));
    m_scopeGroup->addButton(m_allButExisting, int(SaveScope::SaveAllButExisting));
    // One button of each group is checked from the start, so Format and Scope have a real id to
    // cast; with nothing checked, checkedId would be -1.
    m_asDbx->setChecked(true);
    m_selected->setChecked(true);

    // Unchecked at first: the copies are left out, as the command line's save of a store leaves
    // them out. Like the radio buttons it keeps its state from one save to the next.
    m_keepCopies = new QCheckBox(
        QStringLiteral("Keep deleted messages that are copies of mail the store still holds"), this);
    NameControl(m_keepCopies, "KeepCopies", wizardids::kStatic);
    m_keepCopies->setFont(WizardFont());
    m_keepCopies->setFocusPolicy(Qt::ClickFocus);
    // The frame's theme is a style sheet, which would give the box a background of its own.
    m_keepCopies->setStyleSheet(QStringLiteral("QCheckBox { background: %1; color: black; }").arg(page.name()));
    // The box stays hidden until ShowKeepCopies(true), and while it is hidden KeepCopies reports
    // false whatever its check state is.
    m_keepCopies->hide();
    // Without deleted messages in the scope there is nothing for it to keep.
    connect(m_scopeGroup, &QButtonGroup::idToggled, this, [this] {
        // The slot runs on every toggle, on or off, and reads the scope that results; disabling
        // the box leaves its check state as it was.
        m_keepCopies->setEnabled(Scope() != SaveScope::SaveAllButDeleted);
    });

    m_back = new CWizardButton(QStringLiteral("Back"), wizardart::ImageBack, this);
    NameControl(m_back, "BackButton", wizardids::kBack);
    m_save = new CWizardButton(QStringLiteral("Save"), wizardart::ImageNext, this);
    NameControl(m_save, "SaveButton", wizardids::kNext);
    connect(m_back, &QPushButton::clicked, this, &CViewSelSaveOpp::Back);
    connect(m_save, &QPushButton::clicked, this, &CViewSelSaveOpp::Next);

    LayoutControls();
}

bool CViewSelSaveOpp::IsSaveVisible() const
{
    // isHidden tests the button's own hidden flag, so the answer does not depend on whether the
    // page itself is showing.
    return !m_save->isHidden();
}

SaveFormat CViewSelSaveOpp::Format() const
{
    return static_cast<SaveFormat>(m_formatGroup->checkedId());
}

SaveScope CViewSelSaveOpp::Scope() const
{
    return static_cast<SaveScope>(m_scopeGroup->checkedId());
}

void CViewSelSaveOpp::ShowKeepCopies(bool shown)
{
    m_keepCopies->setVisible(shown);
}

bool CViewSelSaveOpp::KeepCopies() const
{
    return !m_keepCopies->isHidden() && m_keepCopies->isChecked();
}

void CViewSelSaveOpp::resizeEvent(QResizeEvent* event)
{
    CPaneWidget::resizeEvent(event);
    LayoutControls();
}

void CViewSelSaveOpp::LayoutControls()
{
    const int cx = width();
    const int cy = height();
    // Everything is placed relative to the middle row. With a height of 600, h is 300, the format
    // frame spans y 200 to 290, the scope frame spans 310 to 440, and the check box sits at 450.
    const int h = cy / 2;
    m_formatFrame->setGeometry(100, h - 100, 400, 90);
    m_scopeFrame->setGeometry(100, h + 10, 400, 130);
    m_asDbx->setGeometry(120, h - 90, 300, 18);
    m_asEml->setGeometry(120, h - 62, 300, 18);
    m_asMbox->setGeometry(120, h - 34, 300, 18);
    m_selected->setGeometry(120, h + 18, 300, 18);
    m_all->setGeometry(120, h + 46, 300, 18);
    m_allButDeleted->setGeometry(120, h + 74, 300, 18);
    m_allButExisting->setGeometry(120, h + 102, 300, 18);
    // The box is as wide as its text but leaves 220 px of the page free and is never negative;
    // with cx 500 and a hint of 400 it gets 280.
    m_keepCopies->setGeometry(120, h + 150, std::max(0, std::min(cx - 220, m_keepCopies->sizeHint().width())), 18);
    // Both buttons are pinned 40 px above the bottom right edge, 80 px wide with 20 px between
    // them.
    m_back->setGeometry(cx - 190, cy - 40, 80, 30);
    m_save->setGeometry(cx - 90, cy - 40, 80, 30);
}

void CViewSelSaveOpp::Next()
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host || host->Step() != StepSaveOptions)
        return;
    // The choices are read while step 3 is still current and are passed by value, because
    // StartSave may send the user back here if the folder prompt is cancelled.
    const SaveFormat format = Format();
    const SaveScope scope = Scope();
    const bool keepCopies = KeepCopies();
    // The frame's rows take the heights of step 4 before the save starts asking for a folder.
    host->SetStep(StepSaveProgress);
    host->ApplyStepRowHeights();
    // When no save page exists the step still changes, but no save starts.
    if (CViewSave* save = CViewSave::Instance())
        save->StartSave(format, scope, keepCopies);
}

void CViewSelSaveOpp::Back()
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host || host->Step() != StepSaveOptions)
        return;
    host->SetStep(StepScan);
    host->ApplyStepRowHeights();
}

} // namespace mendora
