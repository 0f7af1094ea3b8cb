// The save options page (step 3): in which form (a .dbx mailbox, .eml files or one mbox file) and
// which of the recovered messages to save. The save of a store whose scan found deleted messages
// that are copies of mail it still holds leaves them out, unless the page's check box keeps them.
#pragma once

#include "catalogue/SaveWriters.h"
#include "views/SingleView.h"
#include "wizard/PaneWidget.h"

class QButtonGroup;
class QCheckBox;
class QFrame;

namespace mendora {

class CWizardButton;
class CWizardRadio;

class CViewSelSaveOpp : public CPaneWidget, public CSingleView<CViewSelSaveOpp> {
    Q_OBJECT

public:
    explicit CViewSelSaveOpp(QWidget* parent = nullptr);

    // Save: on to step 4, where the save starts with the checked choices. Step 3 only.
    void Next();
    // Back to the scan strip (step 2). Step 3 only.
    void Back();
    bool IsSaveVisible() const;

    SaveFormat Format() const;
    SaveScope Scope() const;
    // The check box that keeps the copies, shown only for the save of a store that holds some.
    void ShowKeepCopies(bool shown);
    // Whether the save keeps the copies: the box is shown and checked.
    bool KeepCopies() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutControls();

    QFrame* m_formatFrame;
    QFrame* m_scopeFrame;
    CWizardRadio* m_asDbx;
    CWizardRadio* m_asEml;
    CWizardRadio* m_asMbox;
    CWizardRadio* m_selected;
    CWizardRadio* m_all;
    CWizardRadio* m_allButDeleted;
    CWizardRadio* m_allButExisting;
    QButtonGroup* m_formatGroup;
    QButtonGroup* m_scopeGroup;
    QCheckBox* m_keepCopies;
    CWizardButton* m_back;
    CWizardButton* m_save;
};

} // namespace mendora
