/*
 * Builds the preview of a list row. PreviewRow asks the engine provider for the engine of the
 * row's mailbox and has that engine extract the message at the row's locator into its temp folder.
 * It then fills the header pane from the row's cells and hands the file to ShowMessagePreview.
 * ShowMessagePreview parses the file, fills the attachment strip and picks a layout. It then shows
 * either the text body in the text view, or writes the HTML body to the private folder and points
 * the page view at a numbered byte copy of the message. One process-wide builder keeps the folder,
 * counter, provider and reporter from one preview to the next.
 */
#include "views/PreviewBuilder.h"

#include "catalogue/MimeService.h"
#include "dbx/DbxRecovery.h"
#include "dbx/TempFolder.h"
#include "msgbox/StyledMessageBox.h"
#include "views/AttachView.h"
#include "views/Htm.h"
#include "views/MessageListCtrl.h"
#include "views/PreviewLayouts.h"
#include "views/PreviewUpperView.h"
#include "views/RtfView.h"

#include <QFile>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace mendora {

namespace {

// Columns of the message list that PreviewRow reads; the locator column holds the decimal text
// that ParseLocator reads.
constexpr int kFromColumn = 2;
constexpr int kToColumn = 3;
constexpr int kSubjectColumn = 4;
constexpr int kLocatorColumn = 7;

// lstat does not follow a symbolic link, so a link counts as present even when its target is gone.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes whatever is at path (a link itself, never what it points to); true when nothing is
// left there.
bool Remove(const std::string& path)
{
    ::unlink(path.c_str());
    // The result comes from checking again rather than from unlink's return, so a directory at
    // path, which unlink cannot remove, makes Remove return false.
    return !Exists(path);
}

// Either writes every byte or fails: a short write advances and continues, EINTR retries, and any
// other error returns false after part of the data may already be written.
bool WriteAllTo(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The reporter used until SetErrorReporter installs another, and again whenever SetErrorReporter
// is given an empty function.
void DefaultReporter(const QString& text)
{
    ProgramMessageBox(text, MbOk | MbIconExclamation);
}

} // namespace

CPreviewBuilder& CPreviewBuilder::Instance()
{
    // Never deleted, so no destructor runs at exit; the private folder goes away only through
    // ReleaseFiles.
    static CPreviewBuilder* builder = new CPreviewBuilder; // lives for the process
    return *builder;
}

CPreviewBuilder::CPreviewBuilder() : m_reportError(DefaultReporter) {}

CPreviewBuilder::~CPreviewBuilder() = default;

void CPreviewBuilder::SetEngineProvider(EngineProvider provider)
{
    m_engine = std::move(provider);
}

void CPreviewBuilder::SetErrorReporter(ErrorReporter reporter)
{
    m_reportError = reporter ? std::move(reporter) : ErrorReporter(DefaultReporter);
}

std::string CPreviewBuilder::PreviewFolder()
{
    // The folder is made on the first call and reused until ReleaseFiles; the next call after that
    // makes a new one.
    if (!m_folder)
        m_folder = std::make_unique<CTempFolder>();
    return m_folder->Path();
}

void CPreviewBuilder::ReleaseFiles()
{
    m_folder.reset();
}

std::uint32_t CPreviewBuilder::ParseLocator(const QString& text)
{
    // from_chars must consume everything left after trimming: " 123 " gives 123, while "12a",
    // "-5", "+5", an empty text and "4294967296" (one past the uint32 maximum) all give 0. Parsing
    // into 64 bits lets the range check reject values just above the uint32 maximum, and longer
    // numbers make from_chars itself fail.
    const QByteArray digits = text.trimmed().toLatin1();
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    if (ec != std::errc() || end != digits.constData() + digits.size()
        || value > std::numeric_limits<std::uint32_t>::max())
        return 0;
    return static_cast<std::uint32_t>(value);
}

// A click stops the page view and removes the old file before extraction; a key does neither and
// uses a different file name.
void CPreviewBuilder::OnClick(int row)
{
    PreviewRow(row, "dd2.gg", true);
}

void CPreviewBuilder::OnKey(int row)
{
    PreviewRow(row, "dd2.eml", false);
}

void CPreviewBuilder::PreviewRow(int row, const char* fileName, bool stopAndDelete)
{
    CDispImfoView* list = CDispImfoView::Instance();
    if (!list)
        return;
    // With no provider, no engine for the row's mailbox, or an engine without a temp folder, the
    // preview stays as it was.
    const std::shared_ptr<const CDbxRecovery> engine = m_engine ? m_engine(list->RowMailbox(row)) : nullptr;
    if (!engine || engine->TempFolder().empty())
        return;

    const std::uint32_t offset = ParseLocator(list->CellText(row, kLocatorColumn));
    // The name is appended with no separator added, so the temp folder is expected to end in one.
    const std::string path = engine->TempFolder() + fileName;
    // Any load in the page view is stopped before the file at path is removed, so extraction
    // writes a fresh file.
    if (stopAndDelete) {
        if (CHtm* page = CHtm::Instance())
            page->StopIfLoading();
        Remove(path);
    }
    try {
        // A false return ends the preview silently, leaving the previous header and body. Only
        // exceptions derived from std::exception are reported, with the path and the exception's
        // text.
        if (!engine->ExtractMessageTextTo(path, offset, TextForm::Repaired))
            return;
    } catch (const std::exception& error) {
        m_reportError(QStringLiteral("An error occurred while accessing %1: %2")
                          .arg(QString::fromStdString(path), QString::fromLocal8Bit(error.what())));
        return;
    }
    // The header fields come from the list's cells, not from the extracted message, and are set
    // only after a successful extraction.
    if (CPreviewUpperView* header = CPreviewUpperView::Instance()) {
        header->SetHeaderFields(list->CellText(row, kFromColumn), list->CellText(row, kToColumn),
                                list->CellText(row, kSubjectColumn));
        header->SetCopyNote(list->CopyNote(row));
    }
    ShowMessagePreview(path);
}

std::optional<std::string> CPreviewBuilder::WriteHtmlBody(const std::string& folder,
                                                          const std::string& html)
{
    // When temss.html cannot be removed (a directory of that name, for instance), 0temss.html is
    // tried, so the body is written only under a name that is free.
    std::string target = folder + "temss.html";
    if (!Remove(target)) {
        target = folder + "0temss.html";
        if (!Remove(target))
            return std::nullopt; // neither name can be freed: the body is not written
    }
    const int fd = CreateOutputFile(target);
    if (fd < 0)
        return std::nullopt;
    // UTF-16 little-endian code units, no byte-order mark.
    const QString text = QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size()));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()) * 2);
    // Each code unit is written low byte first: é (U+00E9) becomes E9 00 and € (U+20AC) becomes AC
    // 20, while a character beyond U+FFFF is already two surrogate units in the QString and takes
    // four bytes.
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    const bool ok = WriteAllTo(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return target;
}

bool CPreviewBuilder::CopyMessage(const std::string& from, const std::string& to)
{
    // Copies the bytes as they are, in 64 KiB chunks; a read error or a failed write returns
    // false, and the output is closed either way.
    QFile source(QString::fromStdString(from));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    Remove(to); // replaces a file of that name, never writing through a link
    const int fd = CreateOutputFile(to);
    if (fd < 0)
        return false;
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        // A read of 0 is end of file, so an empty source gives an empty copy and true.
        if (n == 0)
            break;
        if (!WriteAllTo(fd, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

void CPreviewBuilder::ShowMessagePreview(const std::string& path)
{
    // A file that does not parse as a message leaves every view as it was.
    const std::optional<CMimeMessage> message = OpenMimeMessage(path);
    if (!message)
        return;

    // Attachments, listed in reverse order of the message's parts.
    if (CAttachView1* strip = CAttachView1::Instance()) {
        const std::vector<std::string> names = message->AttachmentFileNames();
        strip->ClearAttachments();
        bool listed = false;
        for (const std::string& name : names) {
            if (name.empty())
                continue;
            strip->AddAttachment(QString::fromStdString(name));
            listed = true;
        }
        // The attachments row opens only when at least one non-empty name was listed; empty names
        // are skipped.
        if (listed)
            LayoutHeaderWithAttachments();
        else
            LayoutHeader();
    }

    const std::string text = message->TextBody();
    const std::string html = message->HTMLBody();
    // With no HTML body, the text body goes to the text view even when it is empty, and no file is
    // written.
    if (html.empty()) {
        LayoutTextBody();
        if (CRtfView* view = CRtfView::Instance())
            view->SetBodyText(QString::fromStdString(text));
        return;
    }

    const std::string folder = PreviewFolder();
    // Without a private folder, the header layout already chosen stays and the body rows keep
    // their previous state.
    if (folder.empty())
        return;
    WriteHtmlBody(folder, html);
    LayoutHtmlBody();
    CHtm* page = CHtm::Instance();
    if (page)
        page->StopIfLoading();
    // Copy names follow the counter. With m_counter 5, the page gets 5dddd.mhtml after 4dddd.mhtml
    // is removed, so each preview removes the copy of the one before. On the first preview,
    // m_counter - 1 wraps to 4294967295, a name never written.
    const std::string copy = folder + std::to_string(m_counter) + "dddd.mhtml";
    const std::string old = folder + std::to_string(m_counter - 1) + "dddd.mhtml";
    Remove(old);
    if (CopyMessage(path, copy) && page)
        page->ShowDocument(QString::fromStdString(copy), false);
    // The counter advances whether or not the copy succeeded, so a number is never used twice.
    ++m_counter;
}

} // namespace mendora
