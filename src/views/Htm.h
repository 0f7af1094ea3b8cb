// The page view of the preview area: shows the wizard's progress and completed pages and the
// HTML body of a previewed message.
#pragma once

#include "views/SingleView.h"

#include <QString>
#include <QWidget>

namespace mendora {

class CHtm : public QWidget, public CSingleView<CHtm> {
    Q_OBJECT

public:
    explicit CHtm(QWidget* parent = nullptr);
    ~CHtm() override;

    // True while a page is still loading.
    bool IsLoading() const;
    // Stops the current load, if one is in progress.
    void StopIfLoading();
    // Stops any load in progress, then shows the local file at path; bypassCache forbids
    // answering from the cache.
    void ShowDocument(const QString& path, bool bypassCache);
    // The file last shown.
    QString CurrentPath() const { return m_path; }

private:
    QString m_path;
};

} // namespace mendora
