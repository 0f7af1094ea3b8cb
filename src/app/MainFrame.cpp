/*
 * Builds and runs the recovery wizard's main window. Create must follow construction: it builds
 * the nested splitters of the client area, then the status bar, then the menus and toolbar,
 * restores two saved bar-state profiles and applies the theme. Every command is a QAction kept in
 * m_actions under its command id. Repair and Save are routed to whichever wizard page the current
 * step shows, and that step also sets the outer splitter's row heights. Closing asks first, then
 * saves bar state and theme, releases engines and temp folders, and ends the process through a
 * replaceable terminator.
 */
#include "app/MainFrame.h"

#include "app/AboutDialog.h"
#include "app/AppSettings.h"
#include "app/Artwork.h"
#include "app/CommandIds.h"
#include "app/CustomizeDialog.h"
#include "app/PathDrop.h"
#include "views/StaticSplitter.h"
#include "app/Themes.h"
#include "dbx/DbxRecovery.h"
#include "dbx/TempFolder.h"
#include "msgbox/StyledMessageBox.h"
#include "views/AttachView.h"
#include "views/Htm.h"
#include "views/ItemTreeView.h"
#include "views/MessageListCtrl.h"
#include "views/MessageListModel.h"
#include "views/PreviewBuilder.h"
#include "views/PreviewLayouts.h"
#include "views/PreviewUpperView.h"
#include "views/RtfView.h"
#include "wizard/FindMailboxesDialog.h"
#include "wizard/ViewBottom.h"
#include "wizard/ViewSave.h"
#include "wizard/ViewSelSaveOpp.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QMenuBar>
#include <QSettings>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace mendora {

namespace {

// The frame Instance returns; the constructor sets it and only the same frame's destructor clears
// it.
CMainFrame* g_frame = nullptr;

CMainFrame::ProcessTerminator& Terminator()
{
    // Flushes every C stream and then ends the process with _Exit, which runs no atexit handlers
    // and no static destructors. SetProcessTerminator can replace it.
    static CMainFrame::ProcessTerminator terminator = [](int exitCode) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    };
    return terminator;
}

CMainFrame::DocumentOpener& Opener()
{
    // Hands the file to the desktop's handler for its type and returns what openUrl reports.
    static CMainFrame::DocumentOpener opener = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}

QString HelpFileName()
{
    // HelpPath joins this to the folder that was current when Create ran, not to the executable's
    // folder.
    return QStringLiteral("Mendora for Outlook Express.chm");
}

} // namespace

CMainFrame::CMainFrame()
{
    m_theme = settings::ReadTheme();
    m_step = StepSelectFile;
    g_frame = this;
    IWizardHost::SetInstance(this);
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(ProductName());
    setWindowIcon(artwork::ProgramIcon());
    // A change of the system colours reaches the application, not its top-level windows.
    qApp->installEventFilter(this);
}

CMainFrame::~CMainFrame()
{
    if (g_frame == this)
        g_frame = nullptr;
    if (IWizardHost::Instance() == this)
        IWizardHost::SetInstance(nullptr);
    // Detaches the preview area that CreateClientArea registered.
    SetPreviewArea(nullptr);
}

CMainFrame* CMainFrame::Instance()
{
    return g_frame;
}

void CMainFrame::SetProcessTerminator(ProcessTerminator terminator)
{
    // The terminator is a function-local static shared by all frames, so every later close uses
    // the new one.
    Terminator() = std::move(terminator);
}

void CMainFrame::SetDocumentOpener(DocumentOpener opener)
{
    Opener() = std::move(opener);
}

bool CMainFrame::Create()
{
    CreateClientArea();
    // Each part is checked as soon as it is built, and a failure returns false with the window
    // only partly built.
    if (!m_outer)
        return false;
    CreateStatusBar();
    if (!m_status)
        return false;
    CreateCommandBars();
    if (!m_toolbar)
        return false;
    // LoadCommandBars returns false without touching anything when the profile holds nothing, so
    // the defaults from CreateCommandBars stay.
    LoadCommandBars(settings::BarStateProfile());
    ApplyTheme(m_theme);

    LoadToolbarImages();
    // Large icons with text under them are forced here, and they last only if the second profile
    // stores no options of its own.
    CommandBarOptions options = m_options;
    options.largeIcons = true;
    options.textUnderIcons = true;
    SetOptions(options);
    LoadCommandBars(settings::SecondBarStateProfile());

    m_status->AddProductPane(ProductName());

    // Taken once, with a trailing slash added so that HelpPath can append a file name: "/home/u"
    // becomes "/home/u/".
    m_startDirectory = QDir::currentPath();
    if (!m_startDirectory.endsWith(QLatin1Char('/')))
        m_startDirectory += QLatin1Char('/');
    // A file or folder dropped anywhere on the window is opened.
    new CPathDrop(this);
    return true;
}

// --- client area ---------------------------------------------------------------------------

void CMainFrame::CreateClientArea()
{
    // top-down: the outer splitter and its wizard pages first
    m_outer = new CStaticSplitter(Qt::Vertical, 4, this);
    m_outer->setObjectName(QStringLiteral("OuterSplitter"));
    m_viewBottom = new CViewBottom;
    m_viewOptions = new CViewSelSaveOpp;
    m_viewSave = new CViewSave;
    m_outer->SetPane(RowWizardPane, m_viewBottom);
    m_outer->SetPane(RowSaveOptions, m_viewOptions);
    m_outer->SetPane(RowSaveProgress, m_viewSave);
    // Only the wizard pane starts with a height; ApplyStepRowHeights later sets all four rows from
    // the step.
    m_outer->SetPaneSize(RowBrowsing, 0);
    m_outer->SetPaneSize(RowWizardPane, 200);
    m_outer->SetPaneSize(RowSaveOptions, 0);
    m_outer->SetPaneSize(RowSaveProgress, 0);

    // the browsing area and its caption band
    m_browsing = new CStaticSplitter(Qt::Vertical, 2);
    m_browsing->setObjectName(QStringLiteral("BrowsingSplitter"));
    m_outer->SetPane(RowBrowsing, m_browsing);
    m_caption = new CCaptionBand;
    m_caption->SetCaption(QString(), artwork::ProgramIcon());
    m_browsing->SetPane(0, m_caption);

    // the folder tree beside the list and preview
    m_treeList = new CStaticSplitter(Qt::Horizontal, 2);
    m_treeList->setObjectName(QStringLiteral("TreeListSplitter"));
    m_browsing->SetPane(1, m_treeList);
    m_tree = new CItemTreeView;
    m_treeList->SetPane(0, m_tree);
    // The tree column starts at width 0, and the ColumnWanted handler opens it.
    m_treeList->SetPaneSize(0, 0);

    m_listPreview = new CStaticSplitter(Qt::Vertical, 2);
    m_listPreview->setObjectName(QStringLiteral("ListPreviewSplitter"));
    m_treeList->SetPane(1, m_listPreview);
    m_list = new CDispImfoView;
    m_listPreview->SetPane(0, m_list);
    m_listPreview->SetPaneSize(0, 200);

    m_preview = new CStaticSplitter(Qt::Vertical, 4);
    m_preview->setObjectName(QStringLiteral("PreviewSplitter"));
    m_listPreview->SetPane(1, m_preview);
    m_header = new CPreviewUpperView;
    m_attachments = new CAttachView1;
    m_html = new CHtm;
    m_text = new CRtfView;
    m_preview->SetPane(0, m_header);
    m_preview->SetPane(1, m_attachments);
    m_preview->SetPane(2, m_html);
    m_preview->SetPane(3, m_text);
    m_preview->SetPaneSize(0, 50);
    m_preview->SetPaneSize(1, 50);
    m_preview->SetPaneSize(2, 0);
    m_preview->SetPaneSize(3, 0);
    SetPreviewArea(m_preview);

    m_browsing->SetPaneSize(0, CCaptionBand::kHeight);

    setCentralWidget(m_outer);
    // Set only once every pane exists, because resizeEvent and ApplyStepRowHeights use m_outer and
    // m_viewBottom and return early until then.
    m_clientCreated = true;
    for (CStaticSplitter* splitter : {m_outer, m_browsing, m_treeList, m_listPreview, m_preview})
        splitter->RecalcLayout();
    // m_treeList and m_listPreview are left out of SetFixed.
    m_outer->SetFixed(true);
    m_browsing->SetFixed(true);
    m_preview->SetFixed(true);
    m_tree->TreeControl()->setFocus(Qt::OtherFocusReason);

    ConnectFolderTree();

    // Previews copy messages out with the wizard pane's engine, while there is one.
    CPreviewBuilder::Instance().SetEngineProvider([](std::uint32_t mailbox) -> std::shared_ptr<const CDbxRecovery> {
        // Called with a mailbox index; it returns null when there is no wizard pane, so previews
        // have to cope with having no engine.
        CViewBottom* pane = CViewBottom::Instance();
        return pane ? pane->SharedEngine(mailbox) : nullptr;
    });
}

void CMainFrame::ConnectFolderTree()
{
    // A node chosen in the tree chooses the mailboxes whose rows the list shows; the tree says
    // how many rows each mailbox has.
    connect(m_tree, &CItemTreeView::FoldersChosen, m_list,
            [this](bool all, const std::vector<std::uint32_t>& mailboxes) {
                // With all set, every mailbox is shown and the vector is not read.
                if (all)
                    m_list->Model().ShowAllMailboxes();
                else
                    m_list->Model().ShowMailboxes(mailboxes);
            });
    connect(&m_list->Model(), &CMessageListModel::CountsChanged, m_tree, [this] {
        // Asks the list model for the counts of each mailbox index from 0 up to the tree's
        // MailboxCount.
        for (std::uint32_t m = 0; m < m_tree->MailboxCount(); ++m) {
            const CMessageListModel::Counts counts = m_list->Model().MailboxCounts(m);
            m_tree->SetMailboxCounts(m, counts.existing, counts.deleted);
        }
    });
    // The tree's column opens wide enough to read a filled tree (at most two fifths of the
    // browsing area), and goes back to what it was when the tree is emptied.
    connect(m_tree, &CItemTreeView::ColumnWanted, this, [this](int width) {
        if (width > 0) {
            // The previous width is kept so that an emptied tree (width 0 or less) restores it.
            // For example, in a 1000-pixel area the cap is 400: a request of 300 gives max(before,
            // 300), and a request of 600 gives max(before, 400). So the column never ends up
            // narrower than it was.
            m_treeColumnBefore = m_treeList->IdealSize(0);
            const int most = m_treeList->width() * 2 / 5;
            m_treeList->SetPaneSize(0, std::max(m_treeColumnBefore, std::min(width, most)));
        } else {
            m_treeList->SetPaneSize(0, m_treeColumnBefore);
        }
        m_treeList->RecalcLayout();
    });
}

void CMainFrame::ApplyStepRowHeights()
{
    // Resizes and ApplyTheme can call this before the client area exists.
    if (!m_clientCreated)
        return;
    const std::array<int, 4> rows = StepRowHeights(m_step, height());
    for (int row = 0; row < 4; ++row)
        m_outer->SetPaneSize(row, rows[static_cast<std::size_t>(row)], 0);
    m_outer->RecalcLayout();
    m_viewBottom->StepChanged(m_step);
}

void CMainFrame::ClearCaptionBand()
{
    if (m_caption)
        m_caption->Clear();
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_clientCreated) {
        // The frame layout is activated first, so the central area has its new size before the row
        // heights are worked out from height().
        if (QLayout* frameLayout = layout())
            frameLayout->activate();
        ApplyStepRowHeights();
    }
}

// --- status bar ----------------------------------------------------------------------------

void CMainFrame::CreateStatusBar()
{
    m_status = new CMainStatusBar(this);
    setStatusBar(m_status);
}

bool CMainFrame::event(QEvent* event)
{
    // Status tips from hovered actions go to the message pane, and the event is consumed so
    // QMainWindow does not show them too.
    if (event->type() == QEvent::StatusTip && m_status) {
        m_status->SetMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// --- command bars --------------------------------------------------------------------------

QAction* CMainFrame::MakeAction(int id, const QString& text, const QString& prompt)
{
    auto* action = new QAction(text, this);
    SetCommandId(action, id);
    if (!prompt.isEmpty())
        SetPrompt(action, prompt);
    // baseTip keeps the tooltip as it stood once the prompt was set. UpdateToolTips builds each
    // tip afresh from it, so a shortcut is never appended twice.
    action->setProperty("baseTip", action->toolTip());
    // Action(id) looks commands up in this map; a second action with the same id replaces the
    // first.
    m_actions.insert(id, action);
    addAction(action); // its shortcut works whatever bar shows it
    return action;
}

void CMainFrame::CreateCommandBars()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("Menu Bar"));
    bar->setWindowTitle(QStringLiteral("Menu Bar"));

    // menu 128
    auto* file = new CPersonalizedMenu(QStringLiteral("&File"), this);
    QAction* repair = MakeAction(cmd::kRepair, QStringLiteral("&Repair"), QStringLiteral("Repair\nRepair"));
    QAction* save = MakeAction(cmd::kSave, QStringLiteral("&Save"), QStringLiteral("Save\nSave"));
    QAction* exitAction = MakeAction(cmd::kExit, QStringLiteral("E&xit"),
                                     QStringLiteral("Quit the application; prompts to save documents\nExit"));
    QAction* find = MakeAction(cmd::kFindMailboxes, QStringLiteral("&Find mailboxes..."),
                               QStringLiteral("Search a folder tree for Outlook Express stores and mailboxes\nFind mailboxes"));
    file->addAction(repair);
    file->addAction(save);
    file->addAction(find);
    file->addSeparator();
    connect(find, &QAction::triggered, this, [this] { FindAndOpenMailboxes(this); });
    file->addAction(exitAction);
    connect(repair, &QAction::triggered, this, &CMainFrame::OnRepair);
    connect(save, &QAction::triggered, this, &CMainFrame::OnSave);
    // Exit goes through close, so it gets the same confirmation as the window's close button.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    auto* tools = new CPersonalizedMenu(QStringLiteral("&Tools"), this);
    QAction* toolbarAction = MakeAction(cmd::kToolbar, QStringLiteral("&Toolbar"),
                                        QStringLiteral("Show or hide the toolbar\nToggle ToolBar"));
    QAction* statusAction = MakeAction(cmd::kStatusBar, QStringLiteral("&Status Bar"),
                                       QStringLiteral("Show or hide the status bar\nToggle StatusBar"));
    toolbarAction->setCheckable(true);
    statusAction->setCheckable(true);
    tools->addAction(toolbarAction);
    tools->addAction(statusAction);
    tools->addSeparator();
    QMenu* themeMenu = tools->addMenu(QStringLiteral("Theme"));
    themeMenu->setObjectName(QStringLiteral("ThemeMenu"));
    m_themeGroup = new QActionGroup(this);
    // Exclusive, so checking one theme unchecks the others; ApplyTheme checks the item for the
    // theme in force.
    m_themeGroup->setExclusive(true);
    const std::pair<int, const char*> themeItems[] = {
        {cmd::kThemeOffice2000, "Office &2000 Theme"},
        {cmd::kThemeOfficeXP, "Office &XP Theme"},
        {cmd::kThemeOffice2003, "Office 200&3 Theme"},
        {cmd::kThemeWinXP, "Win XP Theme"},
    };
    for (const auto& [id, text] : themeItems) {
        QAction* item = MakeAction(id, QString::fromLatin1(text));
        item->setCheckable(true);
        m_themeGroup->addAction(item);
        themeMenu->addAction(item);
        connect(item, &QAction::triggered, this, &CMainFrame::OnThemeCommand);
    }

    auto* help = new CPersonalizedMenu(QStringLiteral("&Help"), this);
    QAction* helpAction = MakeAction(cmd::kHelp, QStringLiteral("Help"), QStringLiteral("Help\nHelp"));
    helpAction->setShortcut(QKeySequence(Qt::Key_F1));
    // With an application-wide context, F1 also works while another window of the program, such as
    // a dialog, has focus.
    helpAction->setShortcutContext(Qt::ApplicationShortcut);
    QAction* about = MakeAction(cmd::kAbout, QStringLiteral("&About Mendora for Outlook Express"),
                                QStringLiteral("Display program information, version number and copyright\nAbout"));
    help->addAction(helpAction);
    help->addSeparator();
    help->addAction(about);
    connect(helpAction, &QAction::triggered, this, &CMainFrame::OnHelp);
    connect(about, &QAction::triggered, this, &CMainFrame::OnAbout);

    QAction* customize = MakeAction(cmd::kCustomize, QStringLiteral("&Customize..."),
                                    QStringLiteral("Customize application appearance, toolbars, and menus\n&Customize..."));
    customize->setToolTip(QStringLiteral("Customize..."));
    connect(customize, &QAction::triggered, this, &CMainFrame::OnCustomize);

    const QSet<int> rare(std::begin(cmd::kRarelyUsed), std::end(cmd::kRarelyUsed));
    for (CPersonalizedMenu* menu : {file, tools, help}) {
        menu->SetRarelyUsed(rare);
        bar->addMenu(menu);
        m_menus.append(menu);
    }

    // toolbar 130, "Standard"
    m_toolbar = new QToolBar(QStringLiteral("Standard"), this);
    m_toolbar->setObjectName(QStringLiteral("Standard"));
    m_toolbar->addAction(repair);
    m_toolbar->addAction(save);
    m_toolbar->addAction(helpAction);
    m_optionsButton = new QToolButton(m_toolbar);
    m_optionsButton->setObjectName(QStringLiteral("ToolbarOptions"));
    m_optionsButton->setToolTip(QStringLiteral("Toolbar Options"));
    m_optionsButton->setIcon(QIcon(artwork::ChevronGlyph(true, QColor(0, 0, 0))));
    m_optionsButton->setIconSize(QSize(11, 11));
    m_optionsButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_optionsButton->setPopupMode(QToolButton::InstantPopup);
    m_optionsButton->setAutoRaise(true);
    m_optionsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_optionsButton->setFixedWidth(14);
    auto* optionsMenu = new QMenu(m_optionsButton);
    optionsMenu->setObjectName(QStringLiteral("ToolbarOptionsMenu"));
    QMenu* addRemove = optionsMenu->addMenu(QStringLiteral("&Add or Remove Buttons"));
    addRemove->addAction(customize);
    m_optionsButton->setMenu(optionsMenu);
    m_toolbar->addWidget(m_optionsButton);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    // These filters let eventFilter see the buttons' tooltip events; buttons added later get none.
    for (QAction* action : {repair, save, helpAction}) {
        if (QWidget* button = m_toolbar->widgetForAction(action))
            button->installEventFilter(this);
    }

    connect(toolbarAction, &QAction::toggled, m_toolbar, &QWidget::setVisible);
    connect(statusAction, &QAction::toggled, m_status, &QWidget::setVisible);
    // The checks are synced again each time the Tools menu opens, since the bars can be hidden by
    // other means.
    connect(tools, &QMenu::aboutToShow, this, [this, toolbarAction, statusAction] {
        toolbarAction->setChecked(!m_toolbar->isHidden());
        statusAction->setChecked(!m_status->isHidden());
    });
    // The actions start unchecked, so checking them emits toggled and shows both bars through the
    // connections above.
    toolbarAction->setChecked(true);
    statusAction->setChecked(true);

    // The defaults are applied to the menus and toolbar before any profile is loaded.
    SetOptions(m_options);
}

void CMainFrame::LoadToolbarImages()
{
    Action(cmd::kRepair)->setIcon(artwork::StripIcon(artwork::ImageRepair));
    Action(cmd::kSave)->setIcon(artwork::StripIcon(artwork::ImageSave));
    Action(cmd::kHelp)->setIcon(artwork::StripIcon(artwork::ImageHelp));
}

void CMainFrame::SetOptions(const CommandBarOptions& options)
{
    m_options = options;
    for (CPersonalizedMenu* menu : m_menus) {
        // Menus are personalised only when full menus are not always wanted.
        menu->SetPersonalized(!options.alwaysShowFullMenus);
        menu->SetExpandAfterDelay(options.showFullMenusAfterDelay);
    }
    if (m_toolbar) {
        m_toolbar->setIconSize(options.largeIcons ? artwork::kLargeImage : artwork::kSmallImage);
        m_toolbar->setToolButtonStyle(options.textUnderIcons ? Qt::ToolButtonTextUnderIcon
                                                             : Qt::ToolButtonIconOnly);
    }
    UpdateToolTips();
}

void CMainFrame::UpdateToolTips()
{
    for (QAction* action : std::as_const(m_actions)) {
        QString tip = action->property("baseTip").toString();
        if (tip.isEmpty())
            continue;
        // For example, Help with F1 gets the tip "Help (F1)".
        if (m_options.shortcutsInTips && !action->shortcut().isEmpty())
            tip += QStringLiteral(" (%1)").arg(action->shortcut().toString(QKeySequence::NativeText));
        action->setToolTip(tip);
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // The constructor put this filter on the application. m_applyingTheme keeps a palette change
    // that arrives during ApplyTheme from starting it again, and m_toolbar holds the theme back
    // until the bars exist. Returning false still delivers the event.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        if (!m_applyingTheme && m_toolbar)
            ApplyTheme(m_theme);
        return false;
    }
    // Because the filter sits on the application, it sees the tooltip events of every widget, so
    // with screen tips off no tooltip shows anywhere.
    if (event->type() == QEvent::ToolTip && !m_options.screenTips)
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::SaveCommandBars(const QString& profile) const
{
    QSettings store(settings::CompanyKey(), settings::ApplicationKey());
    // The old group is removed first, so keys no longer written do not linger.
    store.remove(profile);
    store.beginGroup(profile);
    // restoreState is given the same kBarStateVersion and rejects a state saved under any other
    // version.
    store.setValue(QStringLiteral("Layout"), saveState(kBarStateVersion));
    store.setValue(QStringLiteral("ToolbarVisible"), !m_toolbar->isHidden());
    store.setValue(QStringLiteral("StatusBarVisible"), !m_status->isHidden());
    store.beginGroup(QStringLiteral("Options"));
    store.setValue(QStringLiteral("AlwaysShowFullMenus"), m_options.alwaysShowFullMenus);
    store.setValue(QStringLiteral("ShowFullMenusAfterDelay"), m_options.showFullMenusAfterDelay);
    store.setValue(QStringLiteral("LargeIcons"), m_options.largeIcons);
    store.setValue(QStringLiteral("TextUnderIcons"), m_options.textUnderIcons);
    store.setValue(QStringLiteral("ScreenTips"), m_options.screenTips);
    store.setValue(QStringLiteral("ShortcutsInTips"), m_options.shortcutsInTips);
    store.endGroup();
    store.beginGroup(QStringLiteral("Shortcuts"));
    // Every action is written, with an empty string when it has no shortcut, under its command id
    // in decimal; LoadCommandBars reads the ids back with toInt.
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        store.setValue(QString::number(it.key()), it.value()->shortcut().toString(QKeySequence::PortableText));
    store.endGroup();
    store.endGroup();
    store.sync();
}

bool CMainFrame::LoadCommandBars(const QString& profile)
{
    QSettings store(settings::CompanyKey(), settings::ApplicationKey());
    store.beginGroup(profile);
    if (store.childKeys().isEmpty() && store.childGroups().isEmpty())
        return false;

    // A missing Layout gives an empty array, which restoreState refuses, and the layout stays as
    // it was.
    restoreState(store.value(QStringLiteral("Layout")).toByteArray(), kBarStateVersion);
    const bool toolbarVisible = store.value(QStringLiteral("ToolbarVisible"), true).toBool();
    const bool statusVisible = store.value(QStringLiteral("StatusBarVisible"), true).toBool();
    m_toolbar->setVisible(toolbarVisible);
    m_status->setVisible(statusVisible);
    Action(cmd::kToolbar)->setChecked(toolbarVisible);
    Action(cmd::kStatusBar)->setChecked(statusVisible);

    // Any option missing from the store keeps its current value.
    CommandBarOptions options = m_options;
    store.beginGroup(QStringLiteral("Options"));
    options.alwaysShowFullMenus = store.value(QStringLiteral("AlwaysShowFullMenus"), options.alwaysShowFullMenus).toBool();
    options.showFullMenusAfterDelay = store.value(QStringLiteral("ShowFullMenusAfterDelay"), options.showFullMenusAfterDelay).toBool();
    options.largeIcons = store.value(QStringLiteral("LargeIcons"), options.largeIcons).toBool();
    options.textUnderIcons = store.value(QStringLiteral("TextUnderIcons"), options.textUnderIcons).toBool();
    options.screenTips = store.value(QStringLiteral("ScreenTips"), options.screenTips).toBool();
    options.shortcutsInTips = store.value(QStringLiteral("ShortcutsInTips"), options.shortcutsInTips).toBool();
    store.endGroup();

    store.beginGroup(QStringLiteral("Shortcuts"));
    for (const QString& key : store.childKeys()) {
        // Keys that name no known action are skipped.
        if (QAction* action = Action(key.toInt()))
            action->setShortcut(QKeySequence(store.value(key).toString(), QKeySequence::PortableText));
    }
    store.endGroup();
    // Applied last, so the tooltips include the shortcuts just loaded.
    SetOptions(options);
    return true;
}

// --- theme ---------------------------------------------------------------------------------

void CMainFrame::ApplyTheme(int theme)
{
    m_applyingTheme = true;
    // The theme is clamped first, so everything below works with a valid theme, and that is also
    // the value closeEvent saves.
    m_theme = ClampTheme(theme);
    m_dialogTheme = DialogControlTheme(m_theme);
    setStyleSheet(ThemeStyleSheet(m_theme));

    const ThemeLook look = LookOf(m_theme);
    // The null checks let this run for panes that are not yet built.
    for (CStaticSplitter* splitter : {m_outer, m_browsing, m_treeList, m_listPreview, m_preview}) {
        if (splitter)
            splitter->SetFaceColor(look.face);
    }
    if (m_caption)
        m_caption->ApplyTheme(m_theme);
    if (m_tree)
        m_tree->ApplyTheme(m_theme, look.paneBorder);
    if (QAction* item = Action(ThemeCommand(m_theme)))
        item->setChecked(true);

    // every bar and pane at once, then the layout again from the frame down
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
    // Repainted at once only while the window is visible.
    if (isVisible())
        repaint();
    if (QLayout* frameLayout = layout())
        frameLayout->activate();
    for (CStaticSplitter* splitter : {m_outer, m_browsing, m_treeList, m_listPreview, m_preview}) {
        if (splitter)
            splitter->RecalcLayout();
    }
    // Re-applied after the layouts are recalculated, because those recalculations can change the
    // height the row heights come from.
    ApplyStepRowHeights();
    m_applyingTheme = false;
}

void CMainFrame::OnThemeCommand()
{
    // A negative result means the sender's id maps to no theme, and nothing changes.
    const int theme = ThemeFromCommand(CommandIdOf(qobject_cast<QAction*>(sender())));
    if (theme >= 0)
        ApplyTheme(theme);
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The same palette change can also come through the application filter, so the theme may be
    // applied twice; both paths share the same guards.
    if (event->type() == QEvent::ApplicationPaletteChange && !m_applyingTheme && m_toolbar)
        ApplyTheme(m_theme);
}

// --- commands ------------------------------------------------------------------------------

void CMainFrame::RouteNext(bool fromMenuRepair)
{
    // Each test reads the step afresh, so one command acts on one page only.
    if (fromMenuRepair && m_step == StepSelectFile)
        m_viewBottom->Next();
    // Save does nothing at the select-file step. At later steps Repair and Save act alike, each
    // only when the page shows its finish or save control.
    if (m_step == StepSaveProgress && m_viewSave->IsFinishVisible())
        m_viewSave->Finish();
    if (m_step == StepSaveOptions && m_viewOptions->IsSaveVisible())
        m_viewOptions->Next();
    if (m_step == StepScan && m_viewBottom->IsSaveVisible())
        m_viewBottom->Next();
}

void CMainFrame::OnRepair()
{
    RouteNext(true);
}

void CMainFrame::OnSave()
{
    RouteNext(false);
}

QString CMainFrame::HelpPath() const
{
    // For example, started in "/home/u/", this gives "/home/u/Mendora for Outlook Express.chm".
    return m_startDirectory + HelpFileName();
}

void CMainFrame::OnHelp()
{
    const QString path = HelpPath();
    if (!QFileInfo::exists(path)) {
        ProgramMessageBox(QStringLiteral("Mendora for Outlook Express.chm file not exist, please reinstall software "),
                          MbOk | MbIconExclamation);
        return;
    }
    // Whatever the opener returns is not looked at.
    Opener()(path);
}

void CMainFrame::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CMainFrame::OnCustomize()
{
    CCustomizeDialog customize(this);
    customize.exec();
}

// --- exit ----------------------------------------------------------------------------------

void CMainFrame::UnwindWizard()
{
    // Backs out one page at a time from the current step, the latest page first, down to the file
    // selection.
    switch (m_step) {
    case StepScan:
        m_viewBottom->Back();
        break;
    case StepSaveOptions:
        m_viewOptions->Back();
        m_viewBottom->Back();
        break;
    case StepSaveProgress:
        m_viewSave->Back();
        m_viewOptions->Back();
        m_viewBottom->Back();
        break;
    default:
        break;
    }
}

void CMainFrame::BringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Ignored first, so any answer but Yes leaves the window open. On Yes the process ends through
    // the terminator and the event is never accepted.
    event->ignore();
    if (ProgramMessageBox(QStringLiteral("Do you really want to exit"), MbYesNo | MbIconQuestion) != IdYes)
        return;

    // The bar state is written and synced before the end, since the default terminator runs no
    // destructors.
    SaveCommandBars(settings::BarStateProfile());
    settings::WriteTheme(m_theme);
    // The stop is requested before the pages are unwound and the engine released.
    if (CDbxRecovery* engine = m_viewBottom->Engine())
        engine->RequestSaveStop();
    UnwindWizard();
    // Whatever engine is left goes now, and its private temp folder with it.
    m_viewBottom->ReleaseEngine();
    CPreviewBuilder::Instance().ReleaseFiles();
    // A worker that has not yet seen its stop flag still holds its engine, and the process
    // ends without waiting for it: its private folder goes now.
    CTempFolder::RemoveAllNow();
    // With the default terminator nothing after this runs, and no destructors of the window or its
    // panes are called.
    Terminator()(0);
}

} // namespace mendora
