// The preview area's layouts: which of its four rows (0 header, 1 attachments, 2 page view,
// 3 plain text) are shown, and how high. Each sets the rows' ideal heights and lays the area
// out again; a row at 0 is hidden, and a row asking for more than is left takes what is left.
#pragma once

namespace mendora {

class CStaticSplitter;

namespace preview {
constexpr int kHeaderRow = 0;
constexpr int kAttachmentsRow = 1;
constexpr int kPageRow = 2;
constexpr int kTextRow = 3;

constexpr int kHeaderHeight = 50;
constexpr int kAttachmentsHeight = 35;
constexpr int kBodyHeight = 3000;
} // namespace preview

// The preview area the layouts act on (the main frame registers its splitter; null detaches).
void SetPreviewArea(CStaticSplitter* area);
CStaticSplitter* PreviewArea();

void LayoutHeader();
void LayoutHeaderWithAttachments();
void LayoutHtmlBody();
void LayoutTextBody();
void LayoutPageOnly();

} // namespace mendora
