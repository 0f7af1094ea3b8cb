/*
 * Draws the preview header as seven single-line labels placed by hand in two rows: From and To
 * fill the top half, and Subject with the optional copy note fills the bottom half.
 * SetHeaderFields and SetCopyNote change only text and visibility. LayoutControls runs on every
 * resize and whenever the note changes, and computes each label's rectangle from the pane's
 * current size.
 */
#include "views/PreviewUpperView.h"

#include "views/MessageListModel.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace mendora {

CTransparentStatic::CTransparentStatic(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(false);
    // Plain text format keeps header strings taken from a recovered message from being read as
    // rich text.
    setTextFormat(Qt::PlainText);
    setMinimumSize(0, 0);
    // The ignored size policy and zero minimum let LayoutControls' setGeometry alone decide the
    // size, so long values are clipped rather than widening the pane.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
}

CPreviewUpperView::CPreviewUpperView(QWidget* parent)
    : QWidget(parent), CSingleView<CPreviewUpperView>(this),
      m_fromLabel(new CTransparentStatic(QStringLiteral("From"), this)),
      m_fromValue(new CTransparentStatic(QString(), this)),
      m_toLabel(new CTransparentStatic(QStringLiteral("To"), this)),
      m_toValue(new CTransparentStatic(QString(), this)),
      m_subjectLabel(new CTransparentStatic(QStringLiteral("Subject"), this)),
      m_subjectValue(new CTransparentStatic(QString(), this)),
      m_copyNote(new CTransparentStatic(QString(), this))
{
    setObjectName(QStringLiteral("CPreviewUpperView"));
    // Declared opaque because paintEvent fills its whole dirty area with the Base colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_fromValue->setObjectName(QStringLiteral("FromValue"));
    m_toValue->setObjectName(QStringLiteral("ToValue"));
    m_subjectValue->setObjectName(QStringLiteral("SubjectValue"));

    QFont valueFont(QStringLiteral("Arial"));
    valueFont.setPixelSize(16);
    valueFont.setWeight(QFont::Normal);
    valueFont.setItalic(false);
    valueFont.setUnderline(false);
    for (CTransparentStatic* value : {m_fromValue, m_toValue, m_subjectValue})
        value->setFont(valueFont);

    m_copyNote->setObjectName(QStringLiteral("CopyNote"));
    m_copyNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont noteFont = m_copyNote->font();
    noteFont.setItalic(true);
    m_copyNote->setFont(noteFont);
    QPalette notePal = m_copyNote->palette();
    // The note takes the list model's copy shade, computed from this pane's palette.
    notePal.setColor(QPalette::WindowText, CMessageListModel::CopyColour(palette()));
    m_copyNote->setPalette(notePal);
    // Stays hidden until SetCopyNote is given non-empty text.
    m_copyNote->hide();
}

void CPreviewUpperView::SetHeaderFields(const QString& from, const QString& to, const QString& subject)
{
    m_fromValue->setText(from);
    m_toValue->setText(to);
    m_subjectValue->setText(subject);
}

void CPreviewUpperView::SetCopyNote(const QString& note)
{
    m_copyNote->setText(note);
    m_copyNote->setVisible(!note.isEmpty());
    // Layout runs again because the note's width, and so the subject's, depends on the note's
    // text.
    LayoutControls();
}

void CPreviewUpperView::resizeEvent(QResizeEvent*)
{
    LayoutControls();
}

void CPreviewUpperView::LayoutControls()
{
    const int cx = width();
    const int cy = height();
    const int h = cy / 2;
    const int m = cx / 2;
    // The note takes the end of the subject's line, at most half of it; the subject the rest.
    const int note = m_copyNote->isVisibleTo(this)
                         ? std::min(m_copyNote->fontMetrics().horizontalAdvance(m_copyNote->text()) + 12, cx / 2)
                         : 0;
    // Example: in a 600 by 50 pane, h is 25 and m is 300. A note whose text is 100 pixels wide
    // takes 112 pixels, under the cap of 300, so the subject value spans 80 to 488 and the note
    // spans 488 to 600. isVisibleTo reads the note's own flag, so the width is right even while
    // the pane is hidden.
    m_fromLabel->setGeometry(0, 0, 80, h);
    m_fromValue->setGeometry(80, 0, m - 80, h);
    m_toLabel->setGeometry(m, 0, 80, h);
    m_toValue->setGeometry(m + 50, 0, cx - m - 50, h);
    m_subjectLabel->setGeometry(0, h, 80, cy - h);
    m_subjectValue->setGeometry(80, h, cx - 80 - note, cy - h);
    m_copyNote->setGeometry(cx - note, h, note, cy - h);
}

void CPreviewUpperView::paintEvent(QPaintEvent* event)
{
    // Only the dirty rectangle is filled; the labels draw their text over it.
    QPainter(this).fillRect(event->rect(), palette().color(QPalette::Base));
}

} // namespace mendora
