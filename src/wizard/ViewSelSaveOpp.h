// The save options page (step 3): in which form (a .dbx mailbox, .eml files or one mbox file) and
// which of the recovered messages to save.
#pragma once

#include "catalogue/SaveWriters.h"
#include "views/SingleView.h"
#include "wizard/PaneWidget.h"

class QButtonGroup;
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
    CWizardButton* m_back;
    CWizardButton* m_save;
};

} // namespace mendora
