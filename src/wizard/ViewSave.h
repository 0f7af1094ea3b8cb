// The save progress page (step 4).
#pragma once

#include "views/SingleView.h"
#include "wizard/PaneWidget.h"

namespace mendora {

class CViewSave : public CPaneWidget, public CSingleView<CViewSave> {
    Q_OBJECT

public:
    explicit CViewSave(QWidget* parent = nullptr);
    void Finish();
    void Back();
    bool IsFinishVisible() const { return m_finishVisible; }

private:
    bool m_finishVisible = false;
};

} // namespace mendora
