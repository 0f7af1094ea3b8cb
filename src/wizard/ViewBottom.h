// The wizard pane: the file-selection page in step 1, the scan strip in step 2. It owns the
// recovery engine of the current scan.
#pragma once

#include "views/SingleView.h"
#include "wizard/PaneWidget.h"

#include <memory>

namespace mendora {

class CDbxRecovery;

class CViewBottom : public CPaneWidget, public CSingleView<CViewBottom> {
    Q_OBJECT

public:
    explicit CViewBottom(QWidget* parent = nullptr);
    ~CViewBottom() override;

    void Next();
    void Back();
    bool IsSaveVisible() const { return m_saveVisible; }

    CDbxRecovery* Engine() const { return m_engine.get(); }
    void SetEngine(std::unique_ptr<CDbxRecovery> engine);
    // Destroys the engine, and with it its private temp folder.
    void ReleaseEngine();

    // Repaints for the current step (the step-1 page and the scan strip differ in colour).
    void StepChanged(int step);

private:
    std::unique_ptr<CDbxRecovery> m_engine;
    bool m_saveVisible = false;
};

} // namespace mendora
