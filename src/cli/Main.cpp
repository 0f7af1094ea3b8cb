// mendora-cli: the command-line twin of the desktop program. It runs the same recovery run and
// prints the same rows in the same order, writes one message as a preview would, or saves the
// recovered messages with the same writers as the desktop program's save.
#include "catalogue/Catalogue.h"
#include "catalogue/Copies.h"
#include "catalogue/MimeService.h"
#include "catalogue/SaveWithoutCopies.h"
#include "catalogue/SaveWriters.h"
#include "catalogue/StoreSave.h"
#include "cli/CarveCommands.h"
#include "cli/FindCommand.h"
#include "cli/JsonWriter.h"
#include "cli/MailboxCheck.h"
#include "cli/StoreCommands.h"
#include "dbx/DbxHeader.h"
#include "dbx/DbxRecovery.h"
#include "dbx/RecoveryWorker.h"
#include "dbx/SourceFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <malloc.h>
#include <unistd.h>
#include <vector>

#ifndef MENDORA_VERSION
#define MENDORA_VERSION "0.0.0"
#endif

namespace mendora::cli {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  mendora-cli scan MAILBOX [--json] [--raw]\n"
    "  mendora-cli scan STORE [--json] [--raw]\n"
    "  mendora-cli extract MAILBOX OFFSET [-o FILE] [--raw]\n"
    "  mendora-cli save MAILBOX --format eml|dbx|mbox\n"
    "                  [--scope all|all-but-deleted|all-but-existing] --out DIR [--raw]\n"
    "                  [--skip-copies]\n"
    "  mendora-cli save STORE --format mbox|eml|dbx\n"
    "                  [--scope all|all-but-deleted|all-but-existing] --out DIR [--raw]\n"
    "                  [--keep-copies]\n"
    "  mendora-cli scan --carve FILE [--json] [--raw]\n"
    "  mendora-cli save --carve FILE --format eml|mbox\n"
    "                  [--scope all|all-but-deleted|all-but-existing] --out DIR [--raw]\n"
    "  mendora-cli find DIR [--json]\n"
    "  mendora-cli --help | --version\n"
    "\n"
    "scan     recovers the messages of MAILBOX (.dbx): those its index lists and the\n"
    "         deleted or orphaned ones still in the file, and prints one row each,\n"
    "         newest first; --json prints one JSON document instead of a table.\n"
    "extract  writes the message whose first data block is at OFFSET (decimal, as in\n"
    "         the scan's offset column) to FILE, or to standard output.\n"
    "save     recovers the messages of MAILBOX as scan does and saves those of the\n"
    "         scope (default all) into DIR: one mbox file named after the mailbox\n"
    "         (for Thunderbird and most other mail clients), one .eml file per\n"
    "         message, or one new .dbx mailbox. DIR is created when missing; no\n"
    "         existing file is replaced.\n"
    "\n"
    "STORE is an Outlook Express store: a folder of .dbx mailboxes with Folders.dbx,\n"
    "which names the folders and nests them. scan lists each mailbox with its folder\n"
    "and its counts (--json: and its rows). save writes the folder tree into DIR,\n"
    "each folder under its name in the mail client; the deleted messages of a folder\n"
    "go into its subfolder \"Recovered deleted\". mbox: one file per folder, its\n"
    "subfolders in \"<name>.sbd\", as Thunderbird keeps them. Mailboxes no folder\n"
    "names are saved at the top under their file names.\n"
    "\n"
    "--carve searches FILE, any file or disk image (its unallocated space, a mailbox\n"
    "cut out of one with bytes missing or added in front), for the data blocks of\n"
    "mailboxes at every byte position, and recovers each mailbox found: a mailbox in\n"
    "pieces is put together where its blocks or its index say so. Each row tells the\n"
    "position in FILE of the message's first block and the shift of its mailbox\n"
    "(position less offset). save writes one mbox file, or one folder of .eml files,\n"
    "per mailbox found.\n"
    "\n"
    "find     searches the folder tree DIR (an old disk mounted, say) for stores and\n"
    "         loose mailboxes by their file signatures, whatever their names, at any\n"
    "         depth, without following symbolic links, and lists each with its path,\n"
    "         its mailboxes and their size in bytes as it is found.\n"
    "\n"
    "Deleted messages come repaired: cleaned of what the mail client wrote into their\n"
    "blocks, with what was lost marked, and the deleted messages whose blocks later\n"
    "mail partly took over are listed too (found by \"deep\"). --raw gives every\n"
    "message exactly as stored instead (each zero byte of a deleted message as '_')\n"
    "and lists only what the index and the chain rebuild find.\n"
    "\n"
    "A deleted message that is a copy of mail the store (or the mailbox) still holds,\n"
    "as Outlook Express leaves one when it moves a message to another folder or to\n"
    "Deleted Items, is marked \"copy_of\" in scan --json. A save of a store leaves\n"
    "such copies out (--keep-copies keeps them); a save of one mailbox keeps them\n"
    "unless --skip-copies. Saving again into a DIR that holds some of the messages\n"
    "writes only what is not there yet.\n"
    "\n"
    "The mailbox is only ever read. Exit status: 0 done, 1 nothing could be read or\n"
    "written, 2 usage error.\n";

int Usage()
{
    std::cerr << kUsage;
    return 2;
}

std::atomic<CDbxRecovery*> g_engine{nullptr};

extern "C" void OnInterrupt(int)
{
    // Stop the run at its next polling point; what was found is still printed.
    if (CDbxRecovery* e = g_engine.load()) {
        e->RequestAbort();
        e->RequestSaveStop();
    }
}

// Prints the progress bar to standard error when it is a terminal.
// Status texts arrive from the thread that fills the catalogue, everything else from the run's
// worker, so the two share a lock.
class CConsoleObserver : public IRecoveryObserver {
public:
    explicit CConsoleObserver(bool bar) : m_bar(bar) {}
    std::string finalStatus; // read once the run and the catalogue are done
    bool openFailed = false;

    void OnStatusText(std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        finalStatus = std::string(text);
        Draw();
    }
    void OnProgressPosition(int position) override
    {
        std::lock_guard lock(m_mutex);
        m_position = position;
        Draw();
    }
    // The run's one message box says that the mailbox could not be opened; the command says
    // so itself, with the reason.
    void OnMessageBox(std::string_view, std::string_view, unsigned) override
    {
        std::lock_guard lock(m_mutex);
        openFailed = true;
        EndBar();
    }
    void OnRunFinished() override
    {
        std::lock_guard lock(m_mutex);
        EndBar();
    }

private:
    void Draw()
    {
        if (!m_bar)
            return;
        constexpr int kWidth = 30;
        const int filled = m_position * kWidth / 100;
        std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%% ", m_position);
        line += pct + FitColumn(finalStatus, 62);
        std::fputs(line.c_str(), stderr);
        m_drawn = true;
    }
    void EndBar()
    {
        if (m_drawn)
            std::fputs("\n", stderr);
        m_drawn = false;
    }

    std::mutex m_mutex;
    bool m_bar;
    bool m_drawn = false;
    int m_position = 0;
};

void PrintJson(const std::string& mailbox, const std::string& status, const CCatalogue& catalogue,
               const CCopyFinder& copies)
{
    std::string out = "{\"mailbox\": " + JsonString(mailbox) + ", \"status\": " +
                      JsonString(status) + ", \"rows\": [";
    bool first = true;
    const std::size_t rows = catalogue.RowCount();
    std::size_t i = 0;
    catalogue.ForEachRow([&](const RecoveredMessage& r) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        const std::optional<CopyOrigin> origin = copies.CopyOf(0, ArrivalOfRow(rows, i++));
        out += origin ? WithCopyOf(RowJson(r), mailbox, origin->firstBlock) : RowJson(r);
        if (out.size() > 60000) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    out += first ? "]}\n" : "\n]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void PrintTable(const std::string& status, const CCatalogue& catalogue, const CCopyFinder& copies)
{
    std::string out = FitColumn("Offset", 10) + "  " + FitColumn("Status", 8) + "  " +
                      FitColumn("Date", 20) + "  " + FitColumn("From", 28) + "  " +
                      FitColumn("To", 28) + "  @  Subject\n";
    const std::size_t rows = catalogue.RowCount();
    std::size_t i = 0;
    catalogue.ForEachRow([&](const RecoveredMessage& r) {
        out += FitColumn(std::to_string(r.firstBlock), 10) + "  " +
               FitColumn(MessageStatusText(r.status), 8) + "  " + FitColumn(r.date, 20) + "  " +
               FitColumn(r.from, 28) + "  " + FitColumn(r.to, 28) + "  " +
               (r.hasAttachment ? "@" : " ") + "  " + FitColumn(r.subject, 60);
        // A copy says of which message, after the row's own texts.
        if (const std::optional<CopyOrigin> origin = copies.CopyOf(0, ArrivalOfRow(rows, i++)))
            out += "  copy of " + std::to_string(origin->firstBlock);
        while (out.back() == ' ')
            out.pop_back();
        out += "\n";
        if (out.size() > 60000) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    out += catalogue.CounterText() + "\n" + status + "\n";
    if (!copies.CopiesIn(0).empty())
        out += CopiesText(copies.CopiesIn(0).size(), "mailbox", {}) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// The recovery run of one mailbox into the catalogue, on its worker thread as the desktop
// program runs it. listener, when given, sees each row as the catalogue takes it in.
void RunRecovery(CDbxRecovery& engine, CCatalogue& catalogue, const std::string& mailbox,
                 CConsoleObserver& observer, ICommitListener* listener = nullptr)
{
    CCatalogueSink sink(catalogue, 0, listener);
    CRecoveryWorker worker;
    g_engine.store(&engine);
    std::signal(SIGINT, OnInterrupt);
    worker.Start(engine, mailbox, observer, sink);
    worker.Join();
    std::signal(SIGINT, SIG_DFL);
    g_engine.store(nullptr);
}

int Scan(const std::string& mailbox, bool json, TextForm form)
{
    std::error_code ec;
    if (std::filesystem::is_directory(mailbox, ec))
        return ScanStore(mailbox, json, form);
    if (!CheckMailbox(mailbox, "scanning"))
        return 1;
    CDbxRecovery engine;
    engine.SetTextForm(form);
    CCatalogue catalogue;
    CConsoleObserver observer(::isatty(STDERR_FILENO) == 1);
    int result = 0;
    // The deleted messages that are copies of the mailbox's own existing ones; a text as stored
    // holds the client's pointer words as bytes, so it is compared with nothing.
    CCopyFinder copies({mailbox});
    CCopyNotes notes(copies, 0);
    RunRecovery(engine, catalogue, mailbox, observer, form == TextForm::Repaired ? &notes : nullptr);
    if (observer.openFailed) // it went between the check and the run
        return CannotOpen(mailbox, engine.SourceOpenError());
    copies.Decide();
    if (json)
        PrintJson(mailbox, observer.finalStatus, catalogue, copies);
    else
        PrintTable(observer.finalStatus, catalogue, copies);
    std::fflush(stdout);
    return result;
}

bool ParseOffset(const std::string& text, std::uint32_t& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value, 10);
    return ec == std::errc() && p == end;
}

int Extract(const std::string& mailbox, std::uint32_t offset, const std::string& outFile,
            TextForm form)
{
    if (!CheckMailbox(mailbox, "reading"))
        return 1;
    CDbxRecovery engine;
    if (!engine.OpenSource(mailbox))
        return CannotOpen(mailbox, engine.SourceOpenError());
    if (form == TextForm::Repaired) {
        // Only a message with the zero-fill mark, or one that starts in a freed block, can come
        // out repaired; which form it takes depends on what the run lists, so the run comes first.
        bool mark = false;
        std::string stored;
        CDbxRecovery::CCopyContext context;
        const BlockHeader first = engine.BlockHeaderAt(offset);
        try {
            engine.CopyMessage(offset, context, stored, &mark);
        } catch (const std::exception&) {
        }
        if (mark || (first.selfOffset == offset && first.blockSize == FreedBlock::kBlockSize)) {
            CCatalogue catalogue;
            CConsoleObserver quiet(false);
            RunRecovery(engine, catalogue, mailbox, quiet);
            if (quiet.openFailed)
                return CannotOpen(mailbox, engine.SourceOpenError());
        }
    }
    const std::string path = outFile.empty() ? engine.TempFolder() + "dd2.eml" : outFile;
    try {
        if (!engine.ExtractMessageTextTo(path, offset, form)) {
            std::cerr << "No message at offset " << offset << ".\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (outFile.empty()) {
        std::ifstream in(path, std::ios::binary);
        std::cout << in.rdbuf();
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "write error\n";
            return 1;
        }
    }
    return 0;
}

bool ParseScope(const std::string& text, SaveScope& scope)
{
    if (text == "all")
        scope = SaveScope::SaveAll;
    else if (text == "all-but-deleted")
        scope = SaveScope::SaveAllButDeleted;
    else if (text == "all-but-existing")
        scope = SaveScope::SaveAllButExisting;
    else
        return false;
    return true;
}

// Recovers one mailbox and saves the rows of the scope into dir. 0, or 1 with the reason on
// standard error.
int SaveMailbox(const std::string& mailbox, SaveFormat format, SaveScope scope,
                const std::string& dir, const std::string& mailboxName, TextForm form,
                bool skipCopies)
{
    // A mailbox that cannot be read leaves no folder behind.
    if (!CheckMailbox(mailbox, "scanning"))
        return 1;
    std::string error;
    if (!MakeSaveFolder(dir, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    CDbxRecovery engine;
    engine.SetTextForm(form);
    CCatalogue catalogue;
    CConsoleObserver observer(::isatty(STDERR_FILENO) == 1);
    SaveRequest request;
    request.format = format;
    request.folder = dir;
    request.mailboxName = mailboxName;
    request.textForm = form;

    SaveResult result;
    std::size_t copiesLeftOut = 0;
    // The messages are written while the run goes on, each row as soon as the catalogue has it.
    // (A mailbox that cannot be opened takes the path below, which says so and writes nothing.)
    if (engine.OpenSource(mailbox) && skipCopies && form == TextForm::Repaired) {
        // The deleted messages wait until the mailbox's own existing ones are all known.
        CCopyFinder copies({mailbox});
        CSaveWithoutCopies save(engine, request, scope, catalogue, copies, 0);
        CCopyNotes notes(copies, 0, &save);
        if (save.Begin())
            RunRecovery(engine, catalogue, mailbox, observer, &notes);
        copies.Decide();
        g_engine.store(&engine);
        std::signal(SIGINT, OnInterrupt);
        result = save.Finish();
        std::signal(SIGINT, SIG_DFL);
        g_engine.store(nullptr);
        for (const auto& [origin, count] : save.LeftOut())
            copiesLeftOut += count;
    } else if (engine.IsSourceOpen()) {
        CStreamingSave save(engine, request, scope);
        if (save.Begin()) // else there is nothing to recover for: Finish says why
            RunRecovery(engine, catalogue, mailbox, observer, &save);
        result = save.Finish();
    } else {
        RunRecovery(engine, catalogue, mailbox, observer);
        if (observer.openFailed) // it went between the check and the run
            return CannotOpen(mailbox, engine.SourceOpenError());

        // Oldest first, so a saved mailbox keeps the order of the one it came from.
        std::vector<RecoveredMessage> rows = catalogue.Rows();
        std::reverse(rows.begin(), rows.end());
        rows = RowsInScope(rows, scope);

        g_engine.store(&engine);
        std::signal(SIGINT, OnInterrupt);
        result = SaveMessages(engine, rows, request);
        std::signal(SIGINT, SIG_DFL);
        g_engine.store(nullptr);
    }

    const SaveProgress& c = result.counts;
    std::string out = "Mailbox         :  " + mailbox + "\n" + std::string(CCatalogue::kCounterPrefix) +
                      std::to_string(c.written) + "\n" +
                      "Existing        :  " + std::to_string(c.existing) + "\n" +
                      "Deleted         :  " + std::to_string(c.deleted) + "\n" +
                      "Skipped         :  " + std::to_string(c.skipped) + "\n" +
                      "Saved to        :  " + result.destination + "\n";
    if (c.present > 0)
        out += "Already saved   :  " + std::to_string(c.present) + "\n";
    if (copiesLeftOut > 0)
        out += CopiesText(copiesLeftOut, "mailbox", {}) + "; not saved again\n";
    if (result.mailboxFull)
        out += std::string(savetexts::kMailboxFull) + "\n";
    if (result.stopped)
        out += std::string(savetexts::kStopped) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (!result.Ok()) {
        std::cerr << result.error << "\n";
        return 1;
    }
    return 0;
}

std::string MailboxStem(const std::filesystem::path& path)
{
    std::string stem = path.stem().string();
    return stem.empty() ? std::string("Recovered") : stem;
}

// copies: whether the deleted messages that are copies of mail still held are saved; by default
// a store's are left out and a mailbox's kept.
int Save(const std::string& mailbox, SaveFormat format, SaveScope scope, const std::string& dir,
         TextForm form, std::optional<bool> keepCopies)
{
    std::error_code ec;
    if (std::filesystem::is_directory(mailbox, ec))
        return SaveStore(mailbox, format, scope, dir, form, keepCopies.value_or(false));
    return SaveMailbox(mailbox, format, scope, dir, MailboxStem(mailbox), form,
                       !keepCopies.value_or(true));
}

} // namespace

int Main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    // GMime starts in the locale just set, and before the run's threads (see InitMimeService).
    InitMimeService();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "mendora-cli " << MENDORA_VERSION << "\n";
        return 0;
    }
    if (args.empty())
        return Usage();
    if (args[0] == "scan") {
        std::string mailbox;
        bool json = false;
        bool carve = false;
        TextForm form = TextForm::Repaired;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--json")
                json = true;
            else if (args[i] == "--carve")
                carve = true;
            else if (args[i] == "--raw")
                form = TextForm::AsStored;
            else if (mailbox.empty() && !args[i].starts_with("-"))
                mailbox = args[i];
            else
                return Usage();
        }
        if (mailbox.empty())
            return Usage();
        if (carve)
            return ScanCarve(mailbox, json, form);
        return Scan(mailbox, json, form);
    }
    if (args[0] == "find") {
        std::string dir;
        bool json = false;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--json")
                json = true;
            else if (dir.empty() && !args[i].empty() && !args[i].starts_with("-"))
                dir = args[i];
            else
                return Usage();
        }
        return dir.empty() ? Usage() : Find(dir, json);
    }
    if (args[0] == "extract") {
        std::vector<std::string> positional;
        std::string outFile;
        TextForm form = TextForm::Repaired;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--raw") {
                form = TextForm::AsStored;
            } else if (args[i] == "-o") {
                if (i + 1 >= args.size() || !outFile.empty())
                    return Usage();
                outFile = args[++i];
                if (outFile.empty())
                    return Usage();
            } else {
                positional.push_back(args[i]);
            }
        }
        std::uint32_t offset = 0;
        if (positional.size() != 2 || !ParseOffset(positional[1], offset))
            return Usage();
        return Extract(positional[0], offset, outFile, form);
    }
    if (args[0] == "save") {
        std::string mailbox, format, scopeText, out;
        TextForm form = TextForm::Repaired;
        bool carve = false;
        std::optional<bool> keepCopies;
        for (std::size_t i = 1; i < args.size(); ++i) {
            std::string* option = nullptr;
            if (args[i] == "--raw") {
                form = TextForm::AsStored;
                continue;
            }
            if (args[i] == "--keep-copies" || args[i] == "--skip-copies") {
                const bool keep = args[i] == "--keep-copies";
                if (keepCopies && *keepCopies != keep)
                    return Usage();
                keepCopies = keep;
                continue;
            }
            if (args[i] == "--carve") {
                carve = true;
                continue;
            }
            if (args[i] == "--format")
                option = &format;
            else if (args[i] == "--scope")
                option = &scopeText;
            else if (args[i] == "--out")
                option = &out;
            if (option) {
                if (i + 1 >= args.size() || !option->empty() || args[i + 1].empty())
                    return Usage();
                *option = args[++i];
            } else if (mailbox.empty() && !args[i].empty() && !args[i].starts_with("-")) {
                mailbox = args[i];
            } else {
                return Usage();
            }
        }
        SaveScope scope = SaveScope::SaveAll;
        if (mailbox.empty() || out.empty() || (format != "eml" && format != "dbx" && format != "mbox") ||
            (!scopeText.empty() && !ParseScope(scopeText, scope)))
            return Usage();
        if (carve) {
            if (format == "dbx" || keepCopies)
                return Usage();
            return SaveCarve(mailbox, format == "eml" ? SaveFormat::SaveAsEml : SaveFormat::SaveAsMbox,
                             scope, out, form);
        }
        return Save(mailbox,
                    format == "eml"    ? SaveFormat::SaveAsEml
                    : format == "mbox" ? SaveFormat::SaveAsMbox
                                       : SaveFormat::SaveAsDbx,
                    scope, out, form, keepCopies);
    }
    return Usage();
}

} // namespace mendora::cli

int main(int argc, char** argv)
{
    // The run hands each message's text from the thread that copies it out to those that parse
    // and write it, so the allocator's per-thread heaps grow and shrink by the megabyte many
    // thousand times a run. Keeping what they have (up to 64 MB a heap, the top of a heap grown
    // by 64 MB at a time) takes that churn and the zeroing of fresh pages out of a save. Set
    // before any thread starts.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    return mendora::cli::Main(argc, argv);
}
