/*
 * Command-line commands that search a file for mailboxes, recover each one found and then list the
 * result or save it. CarveFile does the shared work: it opens the file, scans it while a
 * percentage line runs, and then runs one CDbxRecovery per found mailbox into a catalogue, with a
 * bar on a CProgressBoard. ScanCarve prints the mailboxes and their rows as text or JSON, and
 * SaveCarve writes each mailbox's rows in scope into its own place. Ctrl+C goes to
 * OnCarveInterrupt, which sets g_stop and asks the engine in g_engine, if any, to stop running and
 * saving; the commands point g_engine at an engine only while that engine runs or saves.
 */
#include "cli/CarveCommands.h"

#include "catalogue/Catalogue.h"
#include "catalogue/StoreSave.h"
#include "cli/JsonWriter.h"
#include "cli/MailboxCheck.h"
#include "cli/ProgressBoard.h"
#include "dbx/Carve.h"
#include "dbx/DbxRecovery.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace mendora::cli {

namespace {

constexpr std::string_view kCarveDone = "Carving done";

// The search's stop flag and the engine at work, for the interrupt.
std::atomic<bool> g_stop{false};
// Null whenever no engine is at work, so the handler then only sets g_stop.
std::atomic<CDbxRecovery*> g_engine{nullptr};

extern "C" void OnCarveInterrupt(int)
{
    g_stop.store(true);
    if (CDbxRecovery* e = g_engine.load()) {
        e->RequestAbort();
        e->RequestSaveStop();
    }
}

// Decimal gigabytes to two places: 1500000000 bytes gives "1.50".
std::string Gigabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e9);
    return text;
}

// The search's progress on standard error, in bytes of the file, when it is a terminal.
class CSearchLine {
public:
    explicit CSearchLine(bool enabled) : m_enabled(enabled) {}
    // Draws only when the whole percentage changes, so a long scan writes about a hundred lines at
    // most; a total of zero counts as 100. For example, 536870912 done of 2147483648 gives 25.
    void Show(std::uint64_t done, std::uint64_t total)
    {
        if (!m_enabled)
            return;
        const int position = total ? static_cast<int>(done * 100 / total) : 100;
        if (position == m_position)
            return;
        m_position = position;
        // Built by appending: GCC 12 at -O3 warns, wrongly, that the copies of a chain of
        // "literal" + std::string may overlap (-Wrestrict).
        std::string line = "\r";
        line += BarText(position);
        line += " searching ";
        line += Gigabytes(done);
        line += " of ";
        line += Gigabytes(total);
        line += " GB";
        std::fputs(line.c_str(), stderr);
        m_drawn = true;
    }
    void End()
    {
        // A newline only after something was drawn, so that whatever follows starts on a fresh
        // line and a disabled line prints nothing.
        if (m_drawn)
            std::fputs("\n", stderr);
        m_drawn = false;
    }

private:
    bool m_enabled;
    bool m_drawn = false;
    int m_position = -1;
};

// One mailbox found in the file, and what its run recovered.
struct Found {
    // Each Found is kept behind a unique_ptr in CarveOutcome, so the engine's address, stored in
    // g_engine while it runs, stays put as the vector grows.
    CarvedMailbox mailbox;
    CDbxRecovery engine;
    CCatalogue catalogue;
    std::string status;
};

struct CarveOutcome {
    bool opened = false;
    bool stopped = false;
    std::uint64_t length = 0;
    std::vector<std::unique_ptr<Found>> mailboxes;
};

// Searches the file and recovers every mailbox found in it.
CarveOutcome CarveFile(const std::string& path, TextForm form)
{
    CarveOutcome out;
    CSourceFile file;
    // On failure the error is reported here and opened stays false, which is how both commands
    // learn to return 1.
    if (!file.Open(path)) {
        CannotOpen(path, file.OpenError());
        return out;
    }
    out.opened = true;
    out.length = file.Length();
    const bool terminal = ::isatty(STDERR_FILENO) == 1;

    // A stop left over from an earlier call would otherwise end this search at once.
    g_stop.store(false);
    // The handler stays in place through the scan and every recovery, and goes back to the default
    // at the end of this function.
    std::signal(SIGINT, OnCarveInterrupt);
    CCarveScan scan;
    {
        CSearchLine line(terminal);
        // Scan returns false when g_stop ended it; the line object lives in this block so End runs
        // before the board draws.
        out.stopped = !scan.Scan(file, &g_stop, [&](std::uint64_t done, std::uint64_t total) {
            line.Show(done, total);
        });
        line.End();
    }
    std::vector<CarvedMailbox> found;
    // A stopped scan yields no mailboxes, so nothing is recovered.
    if (!out.stopped)
        found = scan.Mailboxes(file);
    // The scan is replaced by a fresh one, so what it held is let go before the recoveries run.
    scan = CCarveScan();

    // The board's overall bar counts the bytes of all found mailboxes.
    std::uint64_t total = 0;
    for (const CarvedMailbox& m : found)
        total += m.length;
    CProgressBoard board(terminal, found.size(), total);
    // An interrupt ends the loop, and mailboxes not reached are not in the outcome at all.
    for (std::size_t k = 0; k < found.size() && !g_stop.load(); ++k) {
        auto f = std::make_unique<Found>();
        f->mailbox = found[k];
        f->engine.SetTextForm(form);
        // The engine reads the mailbox through its pieces of the file, not as one stretch of it.
        f->engine.SetSourceView(f->mailbox.pieces, f->mailbox.length);
        const std::size_t bar = board.Start("mailbox " + std::to_string(k + 1) + " at " +
                                                std::to_string(f->mailbox.position),
                                            f->mailbox.length);
        CBarObserver observer(board, bar);
        g_engine.store(&f->engine);
        // The engine is published before this check: an interrupt that came earlier, while
        // g_engine was still null, is caught here and the run aborts.
        if (g_stop.load())
            f->engine.RequestAbort();
        {
            CCatalogueSink sink(f->catalogue);
            f->engine.Run(path, observer, sink);
        }
        g_engine.store(nullptr);
        board.Done(bar);
        f->status = observer.Status();
        out.mailboxes.push_back(std::move(f));
    }
    board.End();
    // Stopped covers an interrupt during the scan and one during any recovery.
    out.stopped = out.stopped || g_stop.load();
    std::signal(SIGINT, SIG_DFL);
    return out;
}

std::string FinalStatus(const CarveOutcome& outcome)
{
    return std::string(outcome.stopped ? texts::kUserAborted : kCarveDone);
}

// How far the message's first block sits from where the mailbox's own offsets put it: firstBlock
// 4096 at source position 1052672 gives a shift of 1048576.
std::int64_t ShiftOf(const Found& f, const RecoveredMessage& row)
{
    return f.engine.SourcePosition(row.firstBlock) - static_cast<std::int64_t>(row.firstBlock);
}

std::uint64_t PositionOf(const Found& f, const RecoveredMessage& row)
{
    const std::int64_t p = f.engine.SourcePosition(row.firstBlock);
    // Source positions that are not positive are shown as 0.
    return p > 0 ? static_cast<std::uint64_t>(p) : 0;
}

// The pieces the file holds (not the missing stretch in front of a mailbox found without its
// file header).
std::vector<SourcePiece> HeldPieces(const CarvedMailbox& m)
{
    std::vector<SourcePiece> held;
    for (const SourcePiece& p : m.pieces)
        if (!p.missing)
            held.push_back(p);
    return held;
}

std::string PiecesText(const CarvedMailbox& m)
{
    std::string out;
    for (const SourcePiece& p : HeldPieces(m))
        out += (out.empty() ? "" : ", ") + std::to_string(p.from) + ":" + std::to_string(p.shift);
    return out;
}

std::string RightAligned(const std::string& text, std::size_t width)
{
    // Pads on the left to the width without cutting: "7" at width 3 gives "  7".
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

} // namespace

// Returns 1 only when the file cannot be opened; an interrupted search still prints what it has
// and returns 0.
int ScanCarve(const std::string& path, bool json, TextForm form)
{
    const CarveOutcome outcome = CarveFile(path, form);
    if (!outcome.opened)
        return 1;
    std::string out;
    // The buffer is written and emptied whenever it passes 60000 bytes, so a file with many rows
    // does not build its whole listing in memory.
    const auto flush = [&] {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    };
    std::size_t rows = 0;
    if (json) {
        // One JSON object: the file, its length and the final status, then the mailboxes and then
        // the rows of all of them, each row tagged with its mailbox's number from 1.
        out = "{\"file\": " + JsonString(path) + ", \"length\": " + std::to_string(outcome.length) +
              ", \"status\": " + JsonString(FinalStatus(outcome)) + ", \"mailboxes\": [";
        for (std::size_t k = 0; k < outcome.mailboxes.size(); ++k) {
            const Found& f = *outcome.mailboxes[k];
            const std::vector<SourcePiece> pieces = HeldPieces(f.mailbox);
            out += (k ? ",\n  " : "\n  ") + std::string("{\"mailbox\": ") + std::to_string(k + 1) +
                   ", \"position\": " + std::to_string(f.mailbox.position) + ", \"shift\": " +
                   std::to_string(pieces.front().shift) + ", \"length\": " +
                   std::to_string(f.mailbox.length) + ", \"header\": " + (f.mailbox.header ? "true" : "false") +
                   ", \"blocks\": " + std::to_string(f.mailbox.blocks) + ", \"pieces\": [";
            for (std::size_t i = 0; i < pieces.size(); ++i)
                out += (i ? ", " : "") + std::string("{\"from\": ") + std::to_string(pieces[i].from) +
                       ", \"shift\": " + std::to_string(pieces[i].shift) + "}";
            out += "], \"status\": " + JsonString(f.status) + "}";
        }
        // An empty mailbox list closes as "[]" without a newline inside.
        out += outcome.mailboxes.empty() ? "], \"rows\": [" : "\n], \"rows\": [";
        for (std::size_t k = 0; k < outcome.mailboxes.size(); ++k) {
            const Found& f = *outcome.mailboxes[k];
            f.catalogue.ForEachRow([&](const RecoveredMessage& r) {
                // The row counter picks the separator: no comma before the first row.
                out += rows++ ? ",\n  " : "\n  ";
                out += CarvedRowJson(r, k + 1, PositionOf(f, r), ShiftOf(f, r));
                if (out.size() > 60000)
                    flush();
            });
        }
        out += rows ? "\n]}\n" : "]}\n";
    } else {
        // Text form: a summary line for each mailbox, then one table of all rows with mailbox
        // numbers from 1.
        out = "File            :  " + path + "\nMailboxes found :  " +
              std::to_string(outcome.mailboxes.size()) + "\n";
        for (std::size_t k = 0; k < outcome.mailboxes.size(); ++k) {
            const Found& f = *outcome.mailboxes[k];
            out += "  " + RightAligned(std::to_string(k + 1), 3) + "  at " + std::to_string(f.mailbox.position) +
                   ", pieces (offset:shift) " + PiecesText(f.mailbox) +
                   (f.mailbox.header ? ", file header found" : ", no file header") + ", " +
                   std::to_string(f.catalogue.RowCount()) + " messages\n";
        }
        out += "\n" + FitColumn("Position", 14) + "  " + FitColumn("Shift", 12) + "  Mbox  " +
               FitColumn("Status", 8) + "  " + FitColumn("Date", 20) + "  " + FitColumn("From", 28) +
               "  " + FitColumn("To", 28) + "  @  Subject\n";
        for (std::size_t k = 0; k < outcome.mailboxes.size(); ++k) {
            const Found& f = *outcome.mailboxes[k];
            f.catalogue.ForEachRow([&](const RecoveredMessage& r) {
                ++rows;
                out += FitColumn(std::to_string(PositionOf(f, r)), 14) + "  " +
                       FitColumn(std::to_string(ShiftOf(f, r)), 12) + "  " +
                       FitColumn(std::to_string(k + 1), 4) + "  " + FitColumn(MessageStatusText(r.status), 8) +
                       "  " + FitColumn(r.date, 20) + "  " + FitColumn(r.from, 28) + "  " +
                       FitColumn(r.to, 28) + "  " + (r.hasAttachment ? "@" : " ") + "  " +
                       FitColumn(r.subject, 60);
                // The padded last columns leave trailing spaces, which are dropped; the line
                // always holds text before them.
                while (out.back() == ' ')
                    out.pop_back();
                out += "\n";
                if (out.size() > 60000)
                    flush();
            });
        }
        // The row total across all mailboxes, then whether the run finished or was stopped.
        out += std::string(CCatalogue::kCounterPrefix) + std::to_string(rows) + "\n" +
               FinalStatus(outcome) + "\n";
    }
    flush();
    std::fflush(stdout);
    return 0;
}

int SaveCarve(const std::string& path, SaveFormat format, SaveScope scope, const std::string& dir,
              TextForm form)
{
    {
        // The file is tried before the destination is made and the long search starts, so an
        // unreadable file fails at once.
        CSourceFile probe;
        if (!probe.Open(path))
            return CannotOpen(path, probe.OpenError());
    }
    std::string error;
    // The destination is made or checked before the search, for the same reason.
    if (!MakeSaveFolder(dir, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    CarveOutcome outcome = CarveFile(path, form);
    if (!outcome.opened)
        return 1;

    int status = 0;
    std::string out = "File            :  " + path + "\nMailboxes found :  " +
                      std::to_string(outcome.mailboxes.size()) + "\n";
    // CarveFile put the default handler back, so it is installed again for the saves.
    std::signal(SIGINT, OnCarveInterrupt);
    for (std::size_t k = 0; k < outcome.mailboxes.size(); ++k) {
        Found& f = *outcome.mailboxes[k];
        std::vector<RecoveredMessage> rows = f.catalogue.Rows();
        std::reverse(rows.begin(), rows.end()); // oldest first, as the mailbox holds them
        rows = RowsInScope(rows, scope);
        out += "\nMailbox         :  " + std::to_string(k + 1) + " at " + std::to_string(f.mailbox.position) +
               " (pieces, offset:shift: " + PiecesText(f.mailbox) + ")\n";
        // A mailbox with no rows in scope, or any mailbox after an interrupt, is listed with a
        // count of 0 and nothing is made for it.
        if (rows.empty() || g_stop.load()) {
            out += std::string(CCatalogue::kCounterPrefix) + "0\n";
            continue;
        }
        SaveRequest request;
        // A place that cannot be made fails this mailbox only; the others are still saved and the
        // command returns 1.
        if (!MakeCarvedSaveRequest(path, k + 1, f.mailbox.position, format, dir, form, request, error)) {
            std::cerr << error << "\n";
            status = 1;
            continue;
        }
        // While this engine saves, an interrupt reaches it through RequestSaveStop.
        g_engine.store(&f.engine);
        const SaveResult result = SaveMessages(f.engine, rows, request);
        g_engine.store(nullptr);
        const SaveProgress& c = result.counts;
        out += std::string(CCatalogue::kCounterPrefix) + std::to_string(c.written) + "\n" +
               "Existing        :  " + std::to_string(c.existing) + "\n" +
               "Deleted         :  " + std::to_string(c.deleted) + "\n" +
               "Skipped         :  " + std::to_string(c.skipped) + "\n" +
               "Saved to        :  " + result.destination + "\n";
        if (result.stopped)
            out += std::string(savetexts::kStopped) + "\n";
        // The error goes both into the report and to standard error, and makes the command return
        // 1.
        if (!result.Ok()) {
            out += result.error + "\n";
            std::cerr << result.error << "\n";
            status = 1;
        }
    }
    std::signal(SIGINT, SIG_DFL);
    // The last line tells whether the search and recoveries ran to the end or were stopped.
    out += FinalStatus(outcome) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return status;
}

} // namespace mendora::cli
