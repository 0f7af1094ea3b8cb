// The save options page (step 3).
#pragma once

#include "views/SingleView.h"
#include "wizard/PaneWidget.h"

namespace mendora {

class CViewSelSaveOpp : public CPaneWidget, public CSingleView<CViewSelSaveOpp> {
    Q_OBJECT

public:
    explicit CViewSelSaveOpp(QWidget* parent = nullptr);
    void Next();
    void Back();
    bool IsSaveVisible() const { return m_saveVisible; }

private:
    bool m_saveVisible = false;
};

} // namespace mendora
