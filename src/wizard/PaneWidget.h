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
    // Draws the banner at the top left corner, at its natural size, over the fill.
    void SetBannerShown(bool shown);
    bool BannerShown() const { return m_banner; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    bool m_banner = false;
};

} // namespace mendora
