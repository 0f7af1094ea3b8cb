#include "wizard/ViewSelSaveOpp.h"

#include "wizard/WizardHost.h"
#include "wizard/WizardStep.h"

namespace mendora {

CViewSelSaveOpp::CViewSelSaveOpp(QWidget* parent)
    : CPaneWidget(parent), CSingleView<CViewSelSaveOpp>(this)
{
    setObjectName(QStringLiteral("CViewSelSaveOpp"));
}

void CViewSelSaveOpp::Next()
{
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
