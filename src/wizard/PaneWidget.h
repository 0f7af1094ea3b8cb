// A page filled with one colour, the common ground of the wizard's pages.
#pragma once

#include <QColor>
#include <QWidget>

namespace mendora {

namespace wizardcolours {
inline const QColor kPage{126, 185, 240};
inline const QColor kStrip{216, 231, 252};
} // namespace wizardcolours

class CPaneWidget : public QWidget {
    Q_OBJECT

public:
    explicit CPaneWidget(QWidget* parent = nullptr);
    void SetFill(const QColor& fill);
    QColor Fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
};

} // namespace mendora
