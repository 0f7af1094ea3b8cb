// The folder pane: a caption bar reading "Recoverd Folder" over a tree with check boxes. After a
// scan of one mailbox the tree stays empty and the pane takes no input of its own. A scan of
// several mailboxes (a store, the mailboxes found in a disk image) fills it: an "All folders"
// node over the folders, named and nested as the mail client had them, each mailbox's with its
// counts of existing and deleted messages. Choosing a node chooses the mailboxes whose rows the
// list shows; the check boxes choose the mailboxes a save writes.
#pragma once

#include "views/SingleView.h"

#include <QColor>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;

namespace mendora {

// A caption bar: centred text on a flat face with a border, and a small close button at its
// right end whose click is passed on as the bar's command.
class CCaptionBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kControlId = 1001;

    explicit CCaptionBar(const QString& text, QWidget* parent = nullptr);

    QString Text() const { return m_text; }
    void SetColors(const QColor& background, const QColor& border, const QColor& text);
    QColor Background() const { return m_background; }
    QColor TextColor() const { return m_textColor; }
    QToolButton* CloseButton() const { return m_close; }
    // The look of the close button by paint theme.
    void SetTheme(int theme);

signals:
    void CloseClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    QColor m_background;
    QColor m_border;
    QColor m_textColor;
    QToolButton* m_close;
};

// A folder of the tree.
struct FolderNode {
    QString name;
    int parent = -1;  // the node it is in, which comes earlier in the list; -1: at the top
    int mailbox = -1; // the mailbox it holds, by number; -1 for a folder that holds others only
};

class CItemTreeView : public QWidget, public CSingleView<CItemTreeView> {
    Q_OBJECT

public:
    static constexpr int kTreeControlId = 1000;
    static constexpr int kCaptionHeight = 19;
    static inline const QString kAllFolders = QStringLiteral("All folders");

    explicit CItemTreeView(QWidget* parent = nullptr);

    QTreeWidget* TreeControl() const { return m_tree; }
    CCaptionBar* Caption() const { return m_caption; }
    // The area inside the 1-pixel frame, which holds the caption and the tree.
    QWidget* ClientArea() const { return m_client; }

    // The frame by paint theme: themes 0 and 1 a sunken edge, themes 2 and 3 one flat colour.
    void ApplyTheme(int theme, const QColor& flatBorder);
    int Theme() const { return m_theme; }
    // Deletes every node.
    void Clear();

    // Fills the tree with "All folders" holding the nodes, every check box set, everything
    // expanded and "All folders" chosen; then asks for a column wide enough to read them.
    void ShowFolders(const std::vector<FolderNode>& nodes);
    bool HasFolders() const;
    // What a mailbox's node says after its name.
    void SetMailboxCounts(std::uint32_t mailbox, std::size_t existing, std::size_t deleted);
    // A note in place of the counts (why the mailbox could not be read).
    void SetMailboxNote(std::uint32_t mailbox, const QString& note);
    // Mailbox numbers below this may have a node.
    std::uint32_t MailboxCount() const { return static_cast<std::uint32_t>(m_mailboxItems.size()); }
    // The node of a mailbox; null when there is none.
    QTreeWidgetItem* MailboxItem(std::uint32_t mailbox) const;
    // Whether each of the first count mailboxes has its check box set.
    std::vector<bool> CheckedMailboxes(std::size_t count) const;
    // The width of the tree's column that shows every node whole.
    int WantedWidth() const;

signals:
    // A node was chosen: all (the "All folders" node), or the mailboxes of the node: its own,
    // or for a folder that holds others only, those of the folders inside it.
    void FoldersChosen(bool all, const std::vector<std::uint32_t>& mailboxes);
    // The tree was filled (width: the column that shows it whole) or emptied (width 0).
    void ColumnWanted(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplySystemColors();
    void UpdateText(QTreeWidgetItem* item);
    void OnItemChanged(QTreeWidgetItem* item);
    void OnCurrentChanged(QTreeWidgetItem* item);
    // A folder's check box that holds others only, and "All folders", sum up those inside.
    Qt::CheckState SumUp(QTreeWidgetItem* item);

    QWidget* m_client;
    CCaptionBar* m_caption;
    QTreeWidget* m_tree;
    int m_theme = 2;
    QColor m_flatBorder;
    std::vector<QTreeWidgetItem*> m_mailboxItems; // by mailbox number
    bool m_settingChecks = false;
};

} // namespace mendora
