/*
 * Runs the find command: it searches a folder tree through FindMailboxes and hands it a printer
 * observer that writes each found place to stdout as it arrives. When stderr is a terminal, the
 * printer also keeps a progress line there. The head (table header or JSON opening) goes out at
 * most once: when progress reports a folder read, at the first place found, or after the search
 * opened the folder. A folder that cannot be opened therefore prints only the error. A SIGINT
 * handler sets a stop flag given to the search, and the summary or JSON tail closes the output
 * afterwards.
 */
#include "cli/FindCommand.h"

#include "cli/JsonWriter.h"
#include "dbx/FindMailboxes.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>
#include <utility>

namespace mendora::cli {

namespace {

// Set by the SIGINT handler and passed to FindMailboxes; the handler does nothing but this atomic
// store.
std::atomic<bool> g_stop{false};

extern "C" void OnFindInterrupt(int)
{
    // What was found so far is still printed.
    g_stop.store(true);
}

std::string RightAligned(const std::string& text, std::size_t width)
{
    // Pads on the left, counting bytes; text as wide as width or wider comes back unchanged, e.g.
    // "42" at width 9 gets seven spaces.
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::string Plural(std::uint64_t n, const char* one, const char* many)
{
    // E.g. Plural(1, "file", "files") gives "1 file", Plural(0, ...) gives "0 files".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string PlaceJson(const FoundPlace& place)
{
    std::string out = "{\"kind\": ";
    // Any kind other than Store is written as "mailbox".
    out += place.kind == FoundPlace::Kind::Store ? "\"store\"" : "\"mailbox\"";
    out += ", \"path\": " + JsonString(place.path);
    out += ", \"folder_list\": ";
    out += place.hasFolderList ? "true" : "false";
    out += ", \"size\": " + std::to_string(place.size) + ", \"mailboxes\": [";
    for (std::size_t i = 0; i < place.mailboxes.size(); ++i) {
        // A comma before every entry but the first.
        out += i ? ", " : "";
        out += "{\"file\": " + JsonString(place.mailboxes[i].file) +
               ", \"size\": " + std::to_string(place.mailboxes[i].size) + "}";
    }
    return out + "]}";
}

std::string PlaceLines(const FoundPlace& place)
{
    const bool store = place.kind == FoundPlace::Kind::Store;
    // Kind fitted to 7, mailbox count right-aligned in 9, bytes in 12, then the path; these widths
    // match the header built in Find.
    std::string out = FitColumn(store ? "store" : "mailbox", 7) + "  " +
                      RightAligned(std::to_string(place.mailboxes.size()), 9) + "  " +
                      RightAligned(std::to_string(place.size), 12) + "  " + place.path + "\n";
    if (store) {
        std::string names;
        for (const FoundMailbox& m : place.mailboxes)
            names += (names.empty() ? "" : ", ") + m.file;
        if (place.hasFolderList)
            names += " (and the folder list)";
        // 34 spaces is 7+2+9+2+12+2, so the mailbox names line up under the path column.
        out += std::string(34, ' ') + names + "\n";
    }
    return out;
}

// Prints each place as it is found; on a terminal, how far the search has come on stderr.
// The head is printed once the top folder has been read, so that a folder that cannot be read
// gives only the reason.
class CFindPrinter : public IFindObserver {
public:
    CFindPrinter(std::string head, bool json, bool progress)
        : m_head(std::move(head)), m_json(json), m_progress(progress)
    {
    }

    void PrintHead()
    {
        // Whichever of OnFound, OnProgress or Find calls first prints the head; later calls do
        // nothing.
        if (m_headPrinted)
            return;
        m_headPrinted = true;
        std::fwrite(m_head.data(), 1, m_head.size(), stdout);
        std::fflush(stdout);
    }

    void OnFound(const FoundPlace& place) override
    {
        // The progress line is erased first so it does not stay mixed into the terminal above the
        // output.
        ClearProgress();
        PrintHead();
        std::string out;
        if (m_json)
            out = (m_found ? ",\n  " : "\n  ") + PlaceJson(place);
        else
            out = PlaceLines(place);
        ++m_found;
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }

    void OnProgress(const FindProgress& progress) override
    {
        // folders > 0 means the top folder was read, so the head can go out before anything is
        // found.
        if (progress.folders > 0)
            PrintHead();
        if (!m_progress)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms; m_lastDrawn starts at the clock's epoch, so the first
        // report draws.
        if (now - m_lastDrawn < std::chrono::milliseconds(100))
            return;
        m_lastDrawn = now;
        // "\r" goes back to the line start and "\x1b[K" erases what is left of the previous,
        // longer line.
        const std::string line = "\rSearching: " + Plural(progress.files, "file", "files") + ", " +
                                 FitColumn(progress.folder, 60) + "\x1b[K";
        std::fputs(line.c_str(), stderr);
        m_drawn = true;
    }

    void ClearProgress()
    {
        if (m_drawn)
            std::fputs("\r\x1b[K", stderr);
        m_drawn = false;
    }

private:
    std::string m_head;
    bool m_headPrinted = false;
    bool m_json;
    bool m_progress;
    bool m_drawn = false;
    std::size_t m_found = 0;
    std::chrono::steady_clock::time_point m_lastDrawn{};
};

std::string Summary(const FindResult& result)
{
    std::uint64_t stores = 0, withList = 0, loose = 0;
    for (const FoundPlace& place : result.places) {
        if (place.kind == FoundPlace::Kind::Store) {
            ++stores;
            withList += place.hasFolderList ? 1 : 0;
        } else {
            ++loose;
        }
    }
    std::string out = "\nFiles searched  :  " + std::to_string(result.totals.files) + " in " +
                      Plural(result.totals.folders, "folder", "folders") + "\n";
    if (result.totals.skipped)
        out += "Not readable    :  " + Plural(result.totals.skipped, "folder", "folders") + "\n";
    out += "Found           :  " + Plural(stores, "store", "stores") + " (" + std::to_string(withList) +
           " with its folder list), " + Plural(loose, "loose mailbox", "loose mailboxes") + "\n";
    out += result.stopped ? "Search stopped\n" : "Search done\n";
    return out;
}

std::string JsonEnd(const FindResult& result)
{
    // With no places the array closes right after "["; otherwise "]" goes on its own line.
    std::string out = result.places.empty() ? "]" : "\n]";
    out += ", \"files\": " + std::to_string(result.totals.files) +
           ", \"folders\": " + std::to_string(result.totals.folders) +
           ", \"unreadable_folders\": [";
    for (std::size_t i = 0; i < result.skippedFolders.size(); ++i)
        out += (i ? ", " : "") + JsonString(result.skippedFolders[i]);
    out += "], \"unreadable_count\": " + std::to_string(result.totals.skipped);
    out += ", \"stopped\": ";
    out += result.stopped ? "true" : "false";
    return out + "}\n";
}

} // namespace

int Find(const std::string& folder, bool json)
{
    std::string head = json ? "{\"folder\": " + JsonString(folder) + ", \"found\": ["
                            : "Folder          :  " + folder + "\n\n" + FitColumn("Kind", 7) +
                                  "  Mailboxes         Bytes  Path\n";
    // The progress line is drawn only when stderr is a terminal.
    CFindPrinter printer(std::move(head), json, ::isatty(STDERR_FILENO) == 1);
    // Cleared so an earlier interrupt does not stop this search at once.
    g_stop.store(false);
    std::signal(SIGINT, OnFindInterrupt);
    const FindResult result = FindMailboxes(folder, &printer, &g_stop);
    // Back to the default handler, so a later Ctrl-C ends the program.
    std::signal(SIGINT, SIG_DFL);
    printer.ClearProgress();
    if (!result.opened) {
        std::cerr << "cannot open '" << folder << "': " << result.openError << "\n";
        return 1;
    }
    // Needed when neither progress nor a find printed the head, so the output always starts with
    // it.
    printer.PrintHead();
    const std::string tail = json ? JsonEnd(result) : Summary(result);
    std::fwrite(tail.data(), 1, tail.size(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace mendora::cli
