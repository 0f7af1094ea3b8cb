#include "wizard/ViewBottom.h"

#include "dbx/DbxRecovery.h"
#include "wizard/WizardHost.h"
#include "wizard/WizardStep.h"

namespace mendora {

CViewBottom::CViewBottom(QWidget* parent) : CPaneWidget(parent), CSingleView<CViewBottom>(this)
{
    setObjectName(QStringLiteral("CViewBottom"));
    SetFill(wizardcolours::kPage);
}

CViewBottom::~CViewBottom() = default;

void CViewBottom::StepChanged(int step)
{
    SetFill(step == StepSelectFile ? wizardcolours::kPage : wizardcolours::kStrip);
}

void CViewBottom::Next()
{
}

void CViewBottom::Back()
{
    IWizardHost* host = IWizardHost::Instance();
    if (!host || host->Step() != StepScan)
        return;
    host->SetStep(StepSelectFile);
    ReleaseEngine();
    host->ApplyStepRowHeights();
}

void CViewBottom::SetEngine(std::unique_ptr<CDbxRecovery> engine)
{
    m_engine = std::move(engine);
}

void CViewBottom::ReleaseEngine()
{
    m_engine.reset();
}

} // namespace mendora
