#include "wizard/ViewSave.h"

#include "wizard/WizardHost.h"
#include "wizard/WizardStep.h"

namespace mendora {

CViewSave::CViewSave(QWidget* parent) : CPaneWidget(parent), CSingleView<CViewSave>(this)
{
    setObjectName(QStringLiteral("CViewSave"));
}

void CViewSave::Finish()
{
}

void CViewSave::Back()
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host || host->Step() != StepSaveProgress)
        return;
    host->SetStep(StepSaveOptions);
    host->ApplyStepRowHeights();
}

} // namespace mendora
