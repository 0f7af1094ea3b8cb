#include "views/ItemTreeView.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QToolButton>
#include <QTreeWidget>

namespace mendora {

namespace {

constexpr int kCloseSize = 15;

// A small cross, drawn in the caption's text colour.
QIcon CloseGlyph(const QColor& color)
{
    QPixmap pixmap(9, 9);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(color, 1.6));
    p.setRenderHint(QPainter::Antialiasing);
    p.drawLine(QPointF(1.5, 1.5), QPointF(7.5, 7.5));
    p.drawLine(QPointF(7.5, 1.5), QPointF(1.5, 7.5));
    return QIcon(pixmap);
}

} // namespace

// --- caption bar -----------------------------------------------------------------------------

CCaptionBar::CCaptionBar(const QString& text, QWidget* parent)
    : QWidget(parent), m_text(text), m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("CaptionBar"));
    setProperty("controlId", kControlId);
    m_close->setObjectName(QStringLiteral("CaptionClose"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setIconSize(QSize(9, 9));
    connect(m_close, &QToolButton::clicked, this, &CCaptionBar::CloseClicked);
    SetTheme(2);
}

void CCaptionBar::SetColors(const QColor& background, const QColor& border, const QColor& text)
{
    m_background = background;
    m_border = border;
    m_textColor = text;
    m_close->setIcon(CloseGlyph(text));
    update();
}

void CCaptionBar::SetTheme(int theme)
{
    // Office 2000 draws the button raised on hover, the later looks fill it flat.
    if (theme == 0) {
        m_close->setStyleSheet(QString());
        return;
    }
    m_close->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid transparent; background: transparent; }"
        "QToolButton:hover { border: 1px solid #316ac5; background: #c1d2ee; }"
        "QToolButton:pressed { border: 1px solid #316ac5; background: #98b5e2; }"));
}

void CCaptionBar::resizeEvent(QResizeEvent*)
{
    const int y = (height() - kCloseSize) / 2;
    m_close->setGeometry(width() - kCloseSize - 2, y, kCloseSize, kCloseSize);
}

void CCaptionBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);
    p.setPen(m_border);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(m_textColor);
    p.setFont(QApplication::font());
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

// --- the view --------------------------------------------------------------------------------

CItemTreeView::CItemTreeView(QWidget* parent)
    : QWidget(parent), CSingleView<CItemTreeView>(this), m_client(new QWidget(this)),
      m_caption(new CCaptionBar(QStringLiteral("Recoverd Folder"), m_client)),
      m_tree(new QTreeWidget(m_client))
{
    setObjectName(QStringLiteral("CItemTreeView"));
    // The caption's close button does nothing.
    connect(m_caption, &CCaptionBar::CloseClicked, this, [] {});

    m_tree->setObjectName(QStringLiteral("FolderTree"));
    m_tree->setProperty("controlId", kTreeControlId);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true); // expand buttons and lines at the root
    m_tree->setItemsExpandable(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setColumnCount(1);
    m_tree->setFocusPolicy(Qt::TabFocus); // the frame may give it the focus; a click does not
    // Clicks and key releases do nothing, and a click does not take the focus.
    m_tree->installEventFilter(this);
    m_tree->viewport()->installEventFilter(this);
    ApplySystemColors();
}

void CItemTreeView::ApplySystemColors()
{
    const QPalette pal = QApplication::palette();
    m_caption->SetColors(pal.color(QPalette::Button), pal.color(QPalette::Button),
                         pal.color(QPalette::ButtonText));
}

void CItemTreeView::ApplyTheme(int theme, const QColor& flatBorder)
{
    m_theme = theme;
    m_flatBorder = flatBorder;
    m_caption->SetTheme(theme);
    update();
}

void CItemTreeView::Clear()
{
    m_tree->clear();
}

void CItemTreeView::resizeEvent(QResizeEvent*)
{
    // The client area is the window less one pixel on every side.
    const int w = width();
    const int h = height();
    m_client->setGeometry(1, 1, qMax(0, w - 2), qMax(0, h - 2));
    m_caption->setGeometry(0, 0, w - 2, kCaptionHeight);
    m_tree->setGeometry(0, kCaptionHeight, w, h - kCaptionHeight);
}

void CItemTreeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    if (m_theme <= 1) {
        const QPalette pal = QApplication::palette();
        p.setPen(pal.color(QPalette::Dark)); // shadow: top and left
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(pal.color(QPalette::Light)); // highlight: bottom and right
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    } else {
        p.setPen(m_flatBorder.isValid() ? m_flatBorder : QApplication::palette().color(QPalette::Dark));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void CItemTreeView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        ApplySystemColors();
}

bool CItemTreeView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree || watched == m_tree->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyRelease:
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace mendora
