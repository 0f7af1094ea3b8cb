// The folder pane: a caption bar reading "Recoverd Folder" over a tree with check boxes. The
// recovered messages are listed only in the message list, so the tree stays empty; the pane
// takes no input of its own.
#pragma once

#include "views/SingleView.h"

#include <QColor>
#include <QWidget>

class QTreeWidget;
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

class CItemTreeView : public QWidget, public CSingleView<CItemTreeView> {
    Q_OBJECT

public:
    static constexpr int kTreeControlId = 1000;
    static constexpr int kCaptionHeight = 19;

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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplySystemColors();

    QWidget* m_client;
    CCaptionBar* m_caption;
    QTreeWidget* m_tree;
    int m_theme = 2;
    QColor m_flatBorder;
};

} // namespace mendora
