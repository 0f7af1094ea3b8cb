// The preview of the message a user selects in the message list. The row's locator (its first
// block offset, kept in the list's hidden last column) is copied out of the mailbox again by the
// engine of the row's mailbox into its temp folder, and the preview area is filled from that copy: the header
// pane, the attachment strip, and the HTML body in the page view or the plain text in the text
// view. UI thread only; a preview during a run is safe, since extraction only uses positioned
// reads.
//
// The page view is given a numbered byte copy of the message ("<n>dddd.mhtml") and the HTML
// body goes to "temss.html" as UTF-16LE, both in a private folder (mode 0700) of this process,
// which ReleaseFiles removes.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mendora {

class CDbxRecovery;
class CTempFolder;

class CPreviewBuilder : public QObject {
    Q_OBJECT

public:
    // The engine that reads the given mailbox of the current scan (RecoveredMessage::mailbox),
    // or null when there is none.
    using EngineProvider = std::function<std::shared_ptr<const CDbxRecovery>(std::uint32_t mailbox)>;
    // How a read or write error during the copy is shown to the user.
    using ErrorReporter = std::function<void(const QString& text)>;

    static CPreviewBuilder& Instance();

    void SetEngineProvider(EngineProvider provider);
    void SetErrorReporter(ErrorReporter reporter);

    // A left click in the list: previews the row that holds the selection mark (-1: none),
    // through "dd2.gg".
    void OnClick(int row);
    // A key released in the list: the same through "dd2.eml".
    void OnKey(int row);

    // Fills the preview area from the message file at path. Leaves it as it was when the file
    // is not a message.
    void ShowMessagePreview(const std::string& path);

    // Numbers the .mhtml copies: the next copy is called PreviewCounter() + "dddd.mhtml".
    std::uint32_t PreviewCounter() const { return m_counter; }
    // The private folder of the copies, with a trailing separator (made on first use; empty if
    // it cannot be made).
    std::string PreviewFolder();
    // Removes the private folder and everything in it (at exit).
    void ReleaseFiles();

    // The locator a column-7 text names: decimal, empty = 0; anything that is not an offset
    // in a mailbox gives 0.
    static std::uint32_t ParseLocator(const QString& text);

private:
    CPreviewBuilder();
    ~CPreviewBuilder() override;

    void PreviewRow(int row, const char* fileName, bool stopAndDelete);
    std::optional<std::string> WriteHtmlBody(const std::string& folder, const std::string& html);
    bool CopyMessage(const std::string& from, const std::string& to);

    EngineProvider m_engine;
    ErrorReporter m_reportError;
    std::unique_ptr<CTempFolder> m_folder;
    std::uint32_t m_counter = 0;
};

} // namespace mendora
