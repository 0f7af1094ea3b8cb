/*
 * Builds the folder pane out of a caption bar and a checkable tree, which is filled from a flat
 * list of FolderNode entries under a single "All folders" root. Each node keeps its mailbox
 * number, name, counts and bracketed suffix in item data roles, and its visible text is rebuilt
 * from the name and suffix whenever counts or a note change. m_settingChecks is raised while the
 * code itself changes items, so the itemChanged and currentChanged handlers do not take those
 * changes for user actions. A check box the user changes spreads down its subtree, then SumUp
 * recomputes the folder-only nodes and the root from the mailboxes below them.
 */
#include "views/ItemTreeView.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <utility>

namespace mendora {

namespace {

// Side of the square close button in pixels; resizeEvent centres it vertically and keeps it 2
// pixels in from the bar's right edge.
constexpr int kCloseSize = 15;

// What a node of the tree keeps besides its text.
constexpr int kMailboxRole = Qt::UserRole;     // its mailbox's number; kNoMailbox, kAllNode
constexpr int kNameRole = Qt::UserRole + 1;    // its name
constexpr int kSuffixRole = Qt::UserRole + 2;  // what follows the name in brackets
constexpr int kExistingRole = Qt::UserRole + 3; // a mailbox's counts
constexpr int kDeletedRole = Qt::UserRole + 4;
constexpr int kNoteRole = Qt::UserRole + 5;     // set: the suffix is a note, not the counts
// Both markers are negative, so MailboxOf(item) >= 0 is the test for a node that holds a real
// mailbox.
constexpr int kNoMailbox = -1;
constexpr int kAllNode = -2;

int MailboxOf(const QTreeWidgetItem* item)
{
    return item->data(0, kMailboxRole).toInt();
}

QString CountsText(std::size_t existing, std::size_t deleted)
{
    // For example CountsText(12, 3) gives "12 existing, 3 deleted", which UpdateText then puts in
    // brackets after the name.
    return QStringLiteral("%1 existing, %2 deleted").arg(existing).arg(deleted);
}

// Calls fn for the item and every item inside it.
void ForSubtree(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& fn)
{
    // Pre-order and depth first: a node is visited before its children, and the recursion is as
    // deep as the tree.
    fn(item);
    for (int i = 0; i < item->childCount(); ++i)
        ForSubtree(item->child(i), fn);
}

// A small cross, drawn in the caption's text colour.
QIcon CloseGlyph(const QColor& color)
{
    // The 9x9 pixmap matches the icon size set on the button; drawing from 1.5 to 7.5 keeps the
    // antialiased 1.6-pixel pen inside it.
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
    // Theme 2 matches CItemTreeView's default m_theme, so the button has the flat hover look until
    // ApplyTheme says otherwise.
    SetTheme(2);
}

void CCaptionBar::SetColors(const QColor& background, const QColor& border, const QColor& text)
{
    m_background = background;
    m_border = border;
    m_textColor = text;
    // The cross is redrawn from the text colour, so it follows palette changes passed on by
    // ApplySystemColors.
    m_close->setIcon(CloseGlyph(text));
    update();
}

void CCaptionBar::SetTheme(int theme)
{
    // Office 2000 draws the button raised on hover, the later looks fill it flat.
    if (theme == 0) {
        // An empty style sheet leaves the auto-raised button to the platform style.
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
    // For a bar of kCaptionHeight 19 pixels, y = (19 - 15) / 2 = 2.
    const int y = (height() - kCloseSize) / 2;
    m_close->setGeometry(width() - kCloseSize - 2, y, kCloseSize, kCloseSize);
}

void CCaptionBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);
    p.setPen(m_border);
    // Shrinking by one pixel keeps the outline's right and bottom edges inside the widget.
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
    // While the tree is empty clicks and key releases do nothing, and a click does not take the
    // focus.
    m_tree->installEventFilter(this);
    // Mouse events arrive at the viewport while key events arrive at the tree itself, so both are
    // filtered.
    m_tree->viewport()->installEventFilter(this);
    // itemChanged fires for every data change, including setData for counts and setCheckState
    // while filling, which is why those paths raise m_settingChecks.
    connect(m_tree, &QTreeWidget::itemChanged, this, &CItemTreeView::OnItemChanged);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { OnCurrentChanged(current); });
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
    // Read before clearing, so ColumnWanted(0) is emitted only when a filled tree becomes empty;
    // clearing an empty tree emits nothing.
    const bool had = HasFolders();
    // The vector holds pointers to items the tree owns; it is emptied together with the tree, so
    // MailboxItem never hands out a deleted item.
    m_mailboxItems.clear();
    m_tree->clear();
    m_tree->setFocusPolicy(Qt::TabFocus);
    if (had)
        emit ColumnWanted(0);
}

bool CItemTreeView::HasFolders() const
{
    return m_tree->topLevelItemCount() > 0;
}

void CItemTreeView::ShowFolders(const std::vector<FolderNode>& nodes)
{
    // Clear emits ColumnWanted(0) first if the tree was filled; the width of the new fill follows
    // at the end.
    Clear();
    // Raised for the whole fill, so the setCheckState and setData calls below do not reach
    // OnItemChanged.
    m_settingChecks = true;
    const auto make = [](QTreeWidgetItem* parent, const QString& name, int mailbox) {
        auto* item = new QTreeWidgetItem(parent);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
        item->setData(0, kMailboxRole, mailbox);
        item->setData(0, kNameRole, name);
        item->setText(0, name);
        return item;
    };
    QTreeWidgetItem* all = make(nullptr, kAllFolders, kAllNode);
    m_tree->addTopLevelItem(all);
    std::vector<QTreeWidgetItem*> items;
    for (const FolderNode& node : nodes) {
        // A parent index must name an earlier node; a negative, forward or out-of-range index puts
        // the node directly under "All folders". For example, nodes A(-1), B(0), C(5) place B
        // inside A and C under the root.
        QTreeWidgetItem* parent =
            node.parent >= 0 && static_cast<std::size_t>(node.parent) < items.size() ? items[node.parent] : all;
        // Every negative mailbox number becomes kNoMailbox, so no FolderNode can pass itself off
        // as the kAllNode root.
        QTreeWidgetItem* item = make(parent, node.name, node.mailbox >= 0 ? node.mailbox : kNoMailbox);
        items.push_back(item);
        if (node.mailbox >= 0) {
            // The vector grows to the highest mailbox number plus one, with null slots for numbers
            // that have no node. A duplicate number replaces the earlier pointer: that node stays
            // in the tree but no longer receives counts.
            if (static_cast<std::size_t>(node.mailbox) >= m_mailboxItems.size())
                m_mailboxItems.resize(static_cast<std::size_t>(node.mailbox) + 1, nullptr);
            m_mailboxItems[static_cast<std::size_t>(node.mailbox)] = item;
        }
    }
    // The new items have no count data yet, so the equality check in SetMailboxCounts does not
    // skip them; each gets "0 existing, 0 deleted" and the root its totals.
    for (std::uint32_t m = 0; m < m_mailboxItems.size(); ++m)
        SetMailboxCounts(m, 0, 0);
    m_tree->expandAll();
    m_settingChecks = false;
    m_tree->setFocusPolicy(Qt::StrongFocus);
    // The flag is already lowered, so choosing the root here reaches OnCurrentChanged and emits
    // FoldersChosen(true, {}).
    m_tree->setCurrentItem(all);
    // Emitted after expandAll and the count suffixes, so the width is measured on the final texts.
    emit ColumnWanted(WantedWidth());
}

QTreeWidgetItem* CItemTreeView::MailboxItem(std::uint32_t mailbox) const
{
    return mailbox < m_mailboxItems.size() ? m_mailboxItems[mailbox] : nullptr;
}

void CItemTreeView::SetMailboxCounts(std::uint32_t mailbox, std::size_t existing, std::size_t deleted)
{
    QTreeWidgetItem* item = MailboxItem(mailbox);
    if (!item)
        return;
    const QVariant e = QVariant::fromValue<qulonglong>(existing);
    const QVariant d = QVariant::fromValue<qulonglong>(deleted);
    // Unchanged counts return early, which skips relabelling and re-summing the root.
    if (item->data(0, kExistingRole) == e && item->data(0, kDeletedRole) == d)
        return;
    // std::exchange keeps the caller's flag, so a call made during ShowFolders leaves it raised
    // when it returns.
    const bool setting = std::exchange(m_settingChecks, true);
    item->setData(0, kExistingRole, e);
    item->setData(0, kDeletedRole, d);
    // Once a note is set, the counts are still stored and added to the root's totals, but the node
    // keeps showing the note.
    if (!item->data(0, kNoteRole).toBool())
        item->setData(0, kSuffixRole, CountsText(existing, deleted));
    UpdateText(item);
    // "All folders" says how many the mailboxes hold together.
    if (QTreeWidgetItem* all = m_tree->topLevelItem(0)) {
        // Recomputed over every mailbox on each call; a node with no stored counts adds 0.
        qulonglong sumExisting = 0, sumDeleted = 0;
        for (QTreeWidgetItem* m : m_mailboxItems)
            if (m) {
                sumExisting += m->data(0, kExistingRole).toULongLong();
                sumDeleted += m->data(0, kDeletedRole).toULongLong();
            }
        all->setData(0, kSuffixRole, CountsText(sumExisting, sumDeleted));
        UpdateText(all);
    }
    m_settingChecks = setting;
}

void CItemTreeView::SetMailboxNote(std::uint32_t mailbox, const QString& note)
{
    QTreeWidgetItem* item = MailboxItem(mailbox);
    if (!item)
        return;
    const bool setting = std::exchange(m_settingChecks, true);
    // The flag stays on the item until the tree is refilled, so later count updates do not replace
    // the note.
    item->setData(0, kNoteRole, true);
    item->setData(0, kSuffixRole, note);
    UpdateText(item);
    m_settingChecks = setting;
}

void CItemTreeView::UpdateText(QTreeWidgetItem* item)
{
    const QString name = item->data(0, kNameRole).toString();
    const QString suffix = item->data(0, kSuffixRole).toString();
    // For example, "Inbox" with suffix "12 existing, 3 deleted" reads "Inbox (12 existing, 3
    // deleted)".
    item->setText(0, suffix.isEmpty() ? name : name + QStringLiteral(" (") + suffix + QLatin1Char(')'));
}

std::vector<bool> CItemTreeView::CheckedMailboxes(std::size_t count) const
{
    // Numbers without a node, or at or past MailboxCount(), stay false: a count of 5 with three
    // mailbox slots gives five entries, the last two false.
    std::vector<bool> checked(count, false);
    for (std::size_t m = 0; m < count && m < m_mailboxItems.size(); ++m)
        checked[m] = m_mailboxItems[m] && m_mailboxItems[m]->checkState(0) == Qt::Checked;
    return checked;
}

int CItemTreeView::WantedWidth() const
{
    if (!HasFolders())
        return 0;
    const QFontMetrics metrics(m_tree->font());
    // Room taken by the check box and the gap before the text.
    const int check = m_tree->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_tree) +
                      m_tree->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_tree);
    int widest = 0;
    ForSubtree(m_tree->topLevelItem(0), [&](QTreeWidgetItem* item) {
        // The root counts as depth 1, its children as 2, and so on; with indentation 20, a
        // grandchild of the root starts 60 pixels in.
        int depth = 1; // the root is decorated too
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
            ++depth;
        widest = std::max(widest, depth * m_tree->indentation() + check + metrics.horizontalAdvance(item->text(0)));
    });
    // The frame of the view, the item's margins and room for a vertical scroll bar.
    return widest + 2 + 12 + m_tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_tree);
}

void CItemTreeView::OnItemChanged(QTreeWidgetItem* item)
{
    // This also catches the cascade below, whose setCheckState calls would otherwise re-enter this
    // slot.
    if (m_settingChecks)
        return;
    // A check box set or cleared by the user sets or clears every one inside it too.
    m_settingChecks = true;
    // A partially checked box the user clicks counts as checked, so its whole subtree becomes
    // checked.
    const Qt::CheckState state = item->checkState(0) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
    ForSubtree(item, [&](QTreeWidgetItem* i) { i->setCheckState(0, state); });
    // Recomputes every summary box from the root, not only the changed branch's ancestors.
    if (QTreeWidgetItem* all = m_tree->topLevelItem(0))
        SumUp(all);
    m_settingChecks = false;
}

Qt::CheckState CItemTreeView::SumUp(QTreeWidgetItem* item)
{
    // Over the mailboxes at and inside the item: some set, some clear.
    bool someSet = false, someClear = false;
    // Only a mailbox's own box counts here; a folder-only or root box is output only.
    if (MailboxOf(item) >= 0)
        (item->checkState(0) == Qt::Checked ? someSet : someClear) = true;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        const Qt::CheckState inside = SumUp(child);
        // A mailbox's own box says only whether it is saved; what is inside it counts apart.
        bool childSet = inside != Qt::Unchecked, childClear = inside != Qt::Checked;
        if (MailboxOf(child) >= 0) {
            childSet = childSet || child->checkState(0) == Qt::Checked;
            childClear = childClear || child->checkState(0) != Qt::Checked;
        }
        someSet = someSet || childSet;
        someClear = someClear || childClear;
    }
    // A folder with two mailboxes, one checked, sums to PartiallyChecked; a folder with no
    // mailboxes below sums to Unchecked.
    const Qt::CheckState sum = someSet && someClear ? Qt::PartiallyChecked : someSet ? Qt::Checked : Qt::Unchecked;
    // Only folder-only nodes and the root are written; a mailbox's box stays the user's choice.
    if (MailboxOf(item) < 0)
        item->setCheckState(0, sum);
    return sum;
}

void CItemTreeView::OnCurrentChanged(QTreeWidgetItem* item)
{
    if (!item || m_settingChecks)
        return;
    const int mailbox = MailboxOf(item);
    if (mailbox == kAllNode) {
        emit FoldersChosen(true, {});
        return;
    }
    std::vector<std::uint32_t> mailboxes;
    if (mailbox >= 0) {
        mailboxes.push_back(static_cast<std::uint32_t>(mailbox));
    } else {
        // The folder's own number is negative, so only the mailboxes inside it are collected, in
        // pre-order.
        ForSubtree(item, [&](QTreeWidgetItem* i) {
            if (MailboxOf(i) >= 0)
                mailboxes.push_back(static_cast<std::uint32_t>(MailboxOf(i)));
        });
    }
    // A folder with no mailboxes below sends false with an empty list, unlike the root's true.
    emit FoldersChosen(false, mailboxes);
}

void CItemTreeView::resizeEvent(QResizeEvent*)
{
    // The client area is the window less one pixel on every side.
    const int w = width();
    const int h = height();
    // For a 200x300 pane the client area is (1, 1, 198, 298); the caption and tree are positioned
    // within it.
    m_client->setGeometry(1, 1, qMax(0, w - 2), qMax(0, h - 2));
    m_caption->setGeometry(0, 0, w - 2, kCaptionHeight);
    m_tree->setGeometry(0, kCaptionHeight, w, h - kCaptionHeight);
}

void CItemTreeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    // Themes 0 and 1 draw a sunken edge in the one-pixel margin left around the client area; other
    // themes draw one flat rectangle.
    if (m_theme <= 1) {
        const QPalette pal = QApplication::palette();
        p.setPen(pal.color(QPalette::Dark)); // shadow: top and left
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(pal.color(QPalette::Light)); // highlight: bottom and right
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    } else {
        // An invalid flat border colour, such as the default, falls back to the palette's Dark.
        p.setPen(m_flatBorder.isValid() ? m_flatBorder : QApplication::palette().color(QPalette::Dark));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void CItemTreeView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Only the caption's colours follow the palette here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        ApplySystemColors();
}

bool CItemTreeView::eventFilter(QObject* watched, QEvent* event)
{
    // The filter acts only while no folders are shown; key presses still pass, only releases are
    // swallowed.
    if ((watched == m_tree || watched == m_tree->viewport()) && !HasFolders()) {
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
