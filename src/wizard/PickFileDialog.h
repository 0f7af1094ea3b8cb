// Choosing the mailbox to repair: the open-file dialog with its filter, and the check that the
// chosen name is an Outlook Express mailbox. The dialog chooses a folder too (a whole store):
// a folder selected when the user presses Open is the choice, while a double click still goes
// into it.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mendora {

// The dialog's filter, as pairs of "text|patterns|" ended by an extra "|".
inline constexpr char kMailboxFilter[] =
    "Outlook Express File(*.dbx)|*.dbx|Outlook Express File(*.mbx)|*.mbx| All Files(*.*)|*.*||";

// The name filters a file dialog takes for such a "text|patterns|...||" string: one entry per
// pair, in order, each with its text unchanged (a text that already ends in its patterns in
// parentheses is the entry itself; otherwise the patterns are added in parentheses).
QStringList NameFiltersFromPairs(const QString& pairs);

// True when an upper-case copy of the full path contains ".DBX" or ".MBX" anywhere, folders
// included.
bool IsMailboxPath(const QString& path);

// The open-file dialog of Browse: open mode, no default extension or initial name, the name
// need not exist, one file only, no read-only check box, the mailbox filter with its first
// entry selected; a folder selected (or typed) and opened is chosen as it is.
class CPickFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit CPickFileDialog(QWidget* owner);
    // The entries of the dialog's file-type list as it shows them.
    QStringList FilterTexts() const;
    // The chosen file or folder, once the dialog has been accepted.
    QString ChosenPath() const;

public slots:
    void accept() override;

private:
    QString m_chosenFolder;
};

// Runs the dialog (or the picker a test put in its place): the chosen full path of a file or a
// folder, none when the user cancelled.
using FilePicker = std::function<std::optional<QString>(QWidget* owner)>;
std::optional<QString> PickSourceFile(QWidget* owner);
// An empty picker brings the dialog back.
void SetFilePicker(FilePicker picker);

// The folder a save goes to ("Select Folder"), none when the user cancelled; replaceable the
// same way.
using FolderPicker = std::function<std::optional<QString>(QWidget* owner)>;
std::optional<QString> PickSaveFolder(QWidget* owner);
void SetFolderPicker(FolderPicker picker);

} // namespace mendora
