/*
 * Builds the mailbox open-file dialog and the two pickers the wizard calls, each replaceable by a
 * function kept in a static hook. NameFiltersFromPairs turns the pipe-separated filter string into
 * name filters, whose texts the dialog then shows unchanged; accept lets a selected folder be the
 * result; PickSourceFile and PickSaveFolder call the hook when one is set and run a dialog
 * otherwise.
 */
#include "wizard/PickFileDialog.h"

#include <QComboBox>
#include <QFileInfo>

namespace mendora {

namespace {

FilePicker& FileHook()
{
    static FilePicker hook;
    return hook;
}

FolderPicker& FolderHook()
{
    static FolderPicker hook;
    return hook;
}

} // namespace

QStringList NameFiltersFromPairs(const QString& pairs)
{
    QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList filters;
    // Takes parts two at a time; e.g. "Mail|*.dbx;*.mbx||" splits into "Mail", "*.dbx;*.mbx", "",
    // "" and gives the single entry "Mail (*.dbx *.mbx)", then the empty third part ends the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        if (text.isEmpty())
            break; // the closing "||"
        QString patterns = parts[i + 1];
        // Qt name filters separate patterns with spaces, not semicolons.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString tail = QLatin1Char('(') + patterns + QLatin1Char(')');
        filters << (text.endsWith(tail) ? text : text + QLatin1Char(' ') + tail);
    }
    return filters;
}

bool IsMailboxPath(const QString& path)
{
    const QString upper = path.toUpper();
    return upper.contains(QLatin1String(".DBX")) || upper.contains(QLatin1String(".MBX"));
}

CPickFileDialog::CPickFileDialog(QWidget* owner) : QFileDialog(owner)
{
    setObjectName(QStringLiteral("CPickFileDialog"));
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::ReadOnly, false);
    // The program's own dialog keeps the filter texts exactly as given.
    setOption(QFileDialog::DontUseNativeDialog, true);
    const QStringList filters = NameFiltersFromPairs(QString::fromLatin1(kMailboxFilter));
    setNameFilters(filters);
    selectNameFilter(filters.first());
    // The dialog tidies the white space of the filters it is given; its list shows our texts.
    // (It filters by its own copy, so only what the list shows changes.)
    if (auto* types = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < types->count() && i < filters.size(); ++i)
            types->setItemText(i, filters[i]);
    }
}

QStringList CPickFileDialog::FilterTexts() const
{
    QStringList texts;
    if (auto* types = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < types->count(); ++i)
            texts << types->itemText(i);
    }
    return texts;
}

void CPickFileDialog::accept()
{
    // The file dialog itself would go into a folder opened this way; here it is the choice.
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && QFileInfo(chosen.first()).isDir()) {
        m_chosenFolder = chosen.first();
        QDialog::accept();
        return;
    }
    // Cleared so that a folder from an earlier accept cannot shadow the file chosen now.
    m_chosenFolder.clear();
    QFileDialog::accept();
}

QString CPickFileDialog::ChosenPath() const
{
    // A chosen folder wins; otherwise the first selected file, or an empty string when nothing is
    // selected.
    if (!m_chosenFolder.isEmpty())
        return m_chosenFolder;
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

std::optional<QString> PickSourceFile(QWidget* owner)
{
    // The hook's answer is returned as it is, nullopt included; from the dialog an empty path
    // counts as a cancel.
    if (FileHook())
        return FileHook()(owner);
    CPickFileDialog dialog(owner);
    if (dialog.exec() != QDialog::Accepted || dialog.ChosenPath().isEmpty())
        return std::nullopt;
    return dialog.ChosenPath();
}

void SetFilePicker(FilePicker picker)
{
    FileHook() = std::move(picker);
}

std::optional<QString> PickSaveFolder(QWidget* owner)
{
    if (FolderHook())
        return FolderHook()(owner);
    QFileDialog dialog(owner, QStringLiteral("Select Folder"));
    dialog.setObjectName(QStringLiteral("SelectFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Please Select Folder to save  emails"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void SetFolderPicker(FolderPicker picker)
{
    FolderHook() = std::move(picker);
}

} // namespace mendora
