/*
 * Keeps one process-wide pointer to the preview splitter and offers the layouts that set its rows'
 * ideal sizes and lay it out again. The pointer is a QPointer, so after the splitter is destroyed
 * every layout does nothing until SetPreviewArea is called again.
 */
#include "views/PreviewLayouts.h"

#include "views/StaticSplitter.h"

#include <QPointer>

namespace mendora {

namespace {

QPointer<CStaticSplitter>& Area()
{
    static QPointer<CStaticSplitter> area;
    return area;
}

// Sets only the ideal size, with minimum 0, and does not check the area; each caller checks Area()
// first.
void SetRow(int row, int height)
{
    Area()->SetPaneSize(row, height, 0);
}

// Every row but the attachments strip to 0.
void CollapsePreviewRows()
{
    SetRow(preview::kHeaderRow, 0);
    SetRow(preview::kPageRow, 0);
    SetRow(preview::kTextRow, 0);
}

} // namespace

void SetPreviewArea(CStaticSplitter* area)
{
    Area() = area;
}

CStaticSplitter* PreviewArea()
{
    return Area().data();
}

void LayoutHeader()
{
    if (!Area())
        return;
    SetRow(preview::kHeaderRow, preview::kHeaderHeight);
    SetRow(preview::kAttachmentsRow, 0);
    Area()->RecalcLayout();
}

void LayoutHeaderWithAttachments()
{
    if (!Area())
        return;
    SetRow(preview::kHeaderRow, preview::kHeaderHeight);
    SetRow(preview::kAttachmentsRow, preview::kAttachmentsHeight);
    Area()->RecalcLayout();
}

void LayoutHtmlBody()
{
    if (!Area())
        return;
    // The attachments row is not collapsed and keeps what LayoutHeader or
    // LayoutHeaderWithAttachments gave it. The text row is last, so it takes whatever the page row
    // leaves, usually nothing.
    CollapsePreviewRows();
    SetRow(preview::kHeaderRow, preview::kHeaderHeight);
    SetRow(preview::kPageRow, preview::kBodyHeight);
    Area()->RecalcLayout();
}

void LayoutTextBody()
{
    if (!Area())
        return;
    // The text row is the splitter's last row, so it takes all the room left whatever its ideal
    // size.
    CollapsePreviewRows();
    SetRow(preview::kHeaderRow, preview::kHeaderHeight);
    SetRow(preview::kTextRow, preview::kBodyHeight);
    Area()->RecalcLayout();
}

void LayoutPageOnly()
{
    if (!Area())
        return;
    CollapsePreviewRows();
    SetRow(preview::kAttachmentsRow, 0);
    SetRow(preview::kPageRow, preview::kBodyHeight);
    Area()->RecalcLayout();
}

} // namespace mendora
