// mbox: the from lines, mboxrd quoting and line ends of the writer; the save of a mailbox into one
// mbox file; the deleted messages' own subfolder; and the save made while the run goes on, which
// must write what the save after the run writes.
#include "../dbx/DbxTestUtil.h"
#include "MboxReader.h"
#include "catalogue/Catalogue.h"
#include "catalogue/MboxWriter.h"
#include "catalogue/SaveWriters.h"
#include "dbx/RecoveryWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Every file below folder, by its path inside it, with its bytes.
std::map<std::string, std::string> Tree(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path().string());
    return files;
}

// A valid address and time give "From", the address and a C asctime-style date with the day padded
// by a space ("Jun  3"). An empty address, or one with a space, a line break or non-ASCII bytes,
// gives MAILER-DAEMON. No time gives second 0. A negative time still formats (-86400 is one day
// before the epoch), but a time past year 9999 falls back to second 0.
TEST(MboxWriter, FromLines)
{
    struct Case {
        std::string address;
        std::optional<std::int64_t> time;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"alice@example.org", 1054634400, "From alice@example.org Tue Jun  3 10:00:00 2003"},
        {"bob@example.org", 1700000000, "From bob@example.org Tue Nov 14 22:13:20 2023"},
        {"", std::nullopt, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970"},
        {"two words@example.org", 0, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970"},
        {"a@x\r\nFrom b@y", 0, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970"},
        {"j\xC3\xBCrgen@example.de", 0, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970"},
        {"old@example.org", -86400, "From old@example.org Wed Dec 31 00:00:00 1969"},
        {"far@example.org", 253402300800, "From far@example.org Thu Jan  1 00:00:00 1970"}, // year 10000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MboxFromLine(c.address, c.time), c.expected);
    }
}

// Texts whose lines a reader could take for the start of a message, and line ends of every kind.
const std::vector<std::pair<std::string, std::string>> kQuotingCases = {
    {"Subject: a\r\n\r\nFrom here\r\n>From there\r\n>>From x\r\nFrom\r\n From x\r\nFromage\r\n",
     "Subject: a\n\n>From here\n>>From there\n>>>From x\nFrom\n From x\nFromage\n"},
    {"From the start\r\nSubject: b\r\n\r\nbody", ">From the start\nSubject: b\n\nbody\n"},
    {"Subject: c\n\nLF only\n>From\n", "Subject: c\n\nLF only\n>From\n"},
    {"Subject: d\r\n\r\na\rb\r\n\r\n\r\n", "Subject: d\n\na\rb\n\n\n"},
};

// For each text, AppendMboxMessage gives the from line, "\n", the expected text and a closing
// "\n". CRLF becomes LF and a lone CR stays ("a\rb"). A line starting with From or any run of ">"
// before From gains one ">" ("From here" becomes ">From here", ">>From x" becomes ">>>From x").
// "From" alone, " From x" and "Fromage" stay as they are, and text with no final line end gains
// one ("body" becomes "body\n"). The writer then writes the same texts to disk, and GMime reads
// them back.
TEST(MboxWriter, QuotingAndLineEndsRoundTrip)
{
    CScratchDir dir;
    const std::string path = dir.File("box");
    {
        // O_EXCL makes the open fail if the file exists; the scratch path is new, so the writer
        // gets a fresh descriptor.
        CMboxWriter writer(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        for (const auto& [text, expected] : kQuotingCases) {
            std::string one;
            AppendMboxMessage(one, "From a@b Thu Jan  1 00:00:00 1970", text);
            EXPECT_EQ(one, "From a@b Thu Jan  1 00:00:00 1970\n" + expected + "\n");
            writer.AddMessage("From a@b Thu Jan  1 00:00:00 1970", text);
        }
        // Finish runs inside the block, before the writer is destroyed and before the file is read
        // back.
        writer.Finish();
    }
    const std::vector<MboxMessage> back = ReadMboxWithGMime(path);
    ASSERT_EQ(back.size(), kQuotingCases.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].fromLine, "From a@b Thu Jan  1 00:00:00 1970");
        // After undoing the mboxrd quoting, each message read back must equal its source text as
        // LineEndsAside renders it, in the order written.
        EXPECT_EQ(UndoMboxrdQuoting(back[i].text), LineEndsAside(kQuotingCases[i].first)) << i;
    }
}

// A mailbox on disk, scanned into a catalogue as the command line does it.
struct CScanned {
    // Declared before path on purpose: members are built in declaration order, and path is made
    // from dir.File.
    CScratchDir dir;
    std::string path;
    CDbxRecovery engine;
    CCatalogue catalogue;
    std::vector<RecoveredMessage> rows; // oldest first

    explicit CScanned(CMailboxWriter& writer, TextForm form = TextForm::Repaired)
        : path(dir.File("Inbox.dbx"))
    {
        writer.Write(path);
        engine.SetTextForm(form);
        CRecordingObserver observer;
        {
            // The sink lives only in this block, so it is gone before the rows are taken from the
            // catalogue.
            CCatalogueSink sink(catalogue, 2);
            EXPECT_TRUE(engine.Run(path, observer, sink));
        }
        rows = catalogue.Rows();
        // Rows comes back in the opposite order, so it is reversed to leave rows oldest first.
        std::reverse(rows.begin(), rows.end());
    }
    // Copies a row's text from the engine by its first block, in the form asked for, with a fresh
    // copy context on each call.
    std::string Text(const RecoveredMessage& row, TextForm form = TextForm::Repaired) const
    {
        CDbxRecovery::CCopyContext context;
        std::string text;
        EXPECT_TRUE(engine.CopyMessageText(row.firstBlock, form, context, text));
        return text;
    }
};

CMailboxWriter SmallMix()
{
    CMailboxWriter writer;
    // A fixed seed makes the twelve messages the same on every run.
    std::mt19937 rng(3);
    for (unsigned i = 0; i < 12; ++i)
        writer.AddMessage(MakeMessageText(rng, i), i % 3 == 1);
    return writer;
}

TEST(SaveMbox, OneFileOfEveryRowInOrderNeverReplacing)
{
    CMailboxWriter writer = SmallMix();
    CScanned mb(writer);
    ASSERT_EQ(mb.rows.size(), 12u);
    CScratchDir out;
    // The temporary stream writes and closes at the end of the statement, so "Inbox" exists before
    // the save picks its name.
    std::ofstream(out.File("Inbox")) << "an older mbox";

    SaveRequest request{SaveFormat::SaveAsMbox, out.Path(), "Inbox"};
    const SaveResult r = SaveMessages(mb.engine, mb.rows, request);
    ASSERT_TRUE(r.Ok()) << r.error;
    // "Inbox" is taken, so the save writes "Inbox (2)" and leaves the older file's bytes as they
    // were.
    EXPECT_EQ(r.destination, out.Path() + "/Inbox (2)");
    EXPECT_EQ(r.files, std::vector<std::string>{"Inbox (2)"});
    EXPECT_EQ(r.counts.written, 12u);
    EXPECT_EQ(r.counts.deleted, 4u);
    EXPECT_EQ(ReadFileBytes(out.File("Inbox")), "an older mbox");

    // Messages come back in row order, each with its text, subject and a from line built from the
    // first From address and the received time.
    const std::vector<MboxMessage> back = ReadMboxWithGMime(r.destination);
    ASSERT_EQ(back.size(), mb.rows.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(UndoMboxrdQuoting(back[i].text), LineEndsAside(mb.Text(mb.rows[i])));
        EXPECT_EQ(back[i].subject, mb.rows[i].subject);
        EXPECT_EQ(back[i].fromLine,
                  MboxFromLine(FirstAddress(mb.rows[i].from).address, mb.rows[i].receivedTime));
    }

    struct Name {
        const char* stem;
        unsigned number;
        const char* expected;
    };
    // Number 1 gives the bare stem and 3 appends " (3)". Stems ending in ".msf" or ".SBD" gain a
    // trailing underscore, a path part or the name "con" gains a leading one, and an empty stem
    // becomes "message".
    for (const Name& n : {Name{"Inbox", 1, "Inbox"}, Name{"Inbox", 3, "Inbox (3)"},
                          Name{"Junk.msf", 1, "Junk.msf_"}, Name{"Old.SBD", 1, "Old.SBD_"},
                          Name{"../x", 1, "_x"}, Name{"con", 1, "_con"}, Name{"", 1, "message"}})
        EXPECT_EQ(MboxFileName(n.stem, n.number), n.expected) << n.stem;
    // The number argument is left out here; a 300-character stem is cut so the name is 146
    // characters long.
    EXPECT_EQ(MboxFileName(std::string(300, 'a')).size(), 146u);
}

TEST(SaveMbox, DeletedRowsGoIntoASubfolderOfTheirOwnInEveryFormat)
{
    CMailboxWriter writer = SmallMix();
    CScanned mb(writer);
    std::vector<std::string> existing, deleted;
    // Texts are split by status, each list keeping the oldest-first order of rows.
    for (const RecoveredMessage& row : mb.rows)
        (row.status == MessageStatus::Deleted ? deleted : existing).push_back(mb.Text(row));

    struct Case {
        SaveFormat format;
        std::set<std::string> top;
        std::set<std::string> sub; // inside the deleted messages' folder
        const char* subFolder;
    };
    // Mbox puts the deleted rows in a "Recovered deleted" mbox inside Inbox.sbd. Dbx puts them in
    // a "Recovered deleted" folder holding "Recovered deleted.dbx". Eml finds the name held by a
    // link and uses "Recovered deleted (2)".
    const std::vector<Case> cases = {
        {SaveFormat::SaveAsMbox, {"Inbox", "Inbox.sbd"}, {"Recovered deleted"}, "Inbox.sbd"},
        {SaveFormat::SaveAsDbx, {"Inbox.dbx", "Recovered deleted"}, {"Recovered deleted.dbx"}, "Recovered deleted"},
        // a link of that name is there already: the save takes the next name (a folder of that
        // name, an earlier save's, it would use again)
        {SaveFormat::SaveAsEml, {"Recovered deleted", "Recovered deleted (2)"}, {}, "Recovered deleted (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        CScratchDir out, elsewhere;
        if (c.format == SaveFormat::SaveAsEml)
            fs::create_directory_symlink(elsewhere.Path(), out.File("Recovered deleted"));
        SaveRequest request{SaveFormat::SaveAsEml, out.Path(), "Inbox"};
        // The request is built with one format and then set to the case's own.
        request.format = c.format;
        request.deletedFolder = "Recovered deleted";
        const SaveResult r = SaveMessages(mb.engine, mb.rows, request);
        ASSERT_TRUE(r.Ok()) << r.error;
        std::set<std::string> top = Entries(out.Path());
        if (c.format == SaveFormat::SaveAsEml)
            std::erase_if(top, [](const std::string& n) { return n.ends_with(".eml"); });
        EXPECT_EQ(top, c.top);
        const std::string sub = out.File(c.subFolder);
        if (c.format == SaveFormat::SaveAsMbox) {
            EXPECT_EQ(Entries(sub), c.sub);
            std::vector<std::string> main, moved;
            for (const MboxMessage& m : ReadMboxWithGMime(out.File("Inbox")))
                main.push_back(UndoMboxrdQuoting(m.text));
            for (const MboxMessage& m : ReadMboxWithGMime(sub + "/Recovered deleted"))
                moved.push_back(UndoMboxrdQuoting(m.text));
            std::vector<std::string> want = existing, wantDeleted = deleted;
            for (std::string& t : want)
                t = LineEndsAside(t);
            for (std::string& t : wantDeleted)
                t = LineEndsAside(t);
            // The main mbox must hold exactly the rows that aren't deleted and the subfolder's
            // mbox exactly the deleted ones, each in row order.
            EXPECT_EQ(main, want);
            EXPECT_EQ(moved, wantDeleted);
        } else if (c.format == SaveFormat::SaveAsDbx) {
            EXPECT_EQ(Entries(sub), c.sub);
            CDbxRecovery again;
            CRecordingObserver observer;
            CRecordingSink sink;
            // The written dbx is run through recovery again, and its texts must equal the deleted
            // texts byte for byte, with no line-end change.
            ASSERT_TRUE(again.Run(sub + "/Recovered deleted.dbx", observer, sink));
            ASSERT_EQ(sink.messages.size(), deleted.size());
            for (std::size_t i = 0; i < deleted.size(); ++i)
                EXPECT_EQ(sink.messages[i].text, deleted[i]);
        } else {
            std::multiset<std::string> inSub;
            for (const auto& [name, bytes] : Tree(sub))
                inSub.insert(bytes);
            // Eml file names aren't checked: the bytes of all files below the subfolder must match
            // the deleted texts as a multiset.
            EXPECT_EQ(inSub, std::multiset<std::string>(deleted.begin(), deleted.end()));
            // The link's target stays empty, so the save neither follows nor writes through it.
            EXPECT_TRUE(fs::is_empty(out.File("Recovered deleted")));
            // The eml save lists one file for each of the twelve rows.
            EXPECT_EQ(r.files.size(), mb.rows.size());
        }
    }

    // Without deleted rows no subfolder is made.
    CScratchDir out;
    SaveRequest request{SaveFormat::SaveAsMbox, out.Path(), "Inbox"};
    request.deletedFolder = "Recovered deleted";
    // RowsInScope with SaveAllButDeleted leaves out every deleted row, so only the "Inbox" file
    // appears.
    ASSERT_TRUE(SaveMessages(mb.engine, RowsInScope(mb.rows, SaveScope::SaveAllButDeleted), request).Ok());
    EXPECT_EQ(Entries(out.Path()), std::set<std::string>{"Inbox"});
}

// The run with a save that writes each row as the catalogue takes it in.
SaveResult RunWithStreamingSave(const std::string& mailbox, TextForm form, const SaveRequest& request,
                                SaveScope scope, std::vector<RecoveredMessage>& rows)
{
    CDbxRecovery engine;
    engine.SetTextForm(form);
    CCatalogue catalogue;
    // The save is made and begun before the worker starts, so it is ready when the first row comes
    // through the sink.
    CStreamingSave save(engine, request, scope);
    EXPECT_TRUE(save.Begin());
    CRecordingObserver observer;
    {
        // The sink gets the save, so each row the catalogue takes in is handed to it during the
        // run.
        CCatalogueSink sink(catalogue, 2, &save);
        CRecoveryWorker worker;
        worker.Start(engine, mailbox, observer, sink);
        // Join waits for the run to end. The sink is then destroyed with the block, and only after
        // that are the rows read and the save finished.
        worker.Join();
    }
    rows = catalogue.Rows();
    std::reverse(rows.begin(), rows.end());
    return save.Finish();
}

TEST(StreamingSave, WritesWhatTheSaveAfterTheRunWrites)
{
    CMailboxWriter mix = MakeDeletedMix(9, 250);
    for (TextForm form : {TextForm::Repaired, TextForm::AsStored}) {
        CScanned mb(mix, form);
        // The mix has well over two hundred rows, so the streaming save sees many rows during the
        // run.
        ASSERT_GT(mb.rows.size(), 200u);
        for (SaveFormat format : {SaveFormat::SaveAsMbox, SaveFormat::SaveAsEml, SaveFormat::SaveAsDbx}) {
            for (SaveScope scope : {SaveScope::SaveAll, SaveScope::SaveAllButExisting}) {
                SCOPED_TRACE(std::to_string(int(form)) + " " + std::to_string(int(format)) + " " +
                             std::to_string(int(scope)));
                CScratchDir during, after;
                if (format == SaveFormat::SaveAsEml) {
                    // A name already taken in the folder: the message's file gets the next one.
                    const std::vector<RecoveredMessage> inScope = RowsInScope(mb.rows, scope);
                    // Takes the first row in scope that isn't deleted. When the scope holds no
                    // such row, no file is made in advance.
                    const auto existing = std::find_if(inScope.begin(), inScope.end(), [](const RecoveredMessage& r) {
                        return r.status != MessageStatus::Deleted;
                    });
                    if (existing != inScope.end()) {
                        // The same name is taken in both folders, so both saves have to step to
                        // the next name in the same way.
                        std::ofstream(during.File(CSaveSession::FirstEmlName(*existing))) << "taken";
                        std::ofstream(after.File(CSaveSession::FirstEmlName(*existing))) << "taken";
                    }
                }
                SaveRequest request{format, during.Path(), "Inbox"};
                request.textForm = form;
                // Only the eml runs get a deleted-rows folder; the other formats pass an empty
                // name.
                request.deletedFolder = format == SaveFormat::SaveAsEml ? "Recovered deleted" : "";
                std::vector<RecoveredMessage> rows;
                const SaveResult streamed = RunWithStreamingSave(mb.path, form, request, scope, rows);
                ASSERT_TRUE(streamed.Ok()) << streamed.error;
                ASSERT_EQ(rows.size(), mb.rows.size());

                // The same request, pointed at the second folder, is used for the save after the
                // run, over the rows in scope.
                request.folder = after.Path();
                const std::vector<RecoveredMessage> inScope = RowsInScope(rows, scope);
                const SaveResult saved = SaveMessages(mb.engine, inScope, request);
                ASSERT_TRUE(saved.Ok()) << saved.error;
                // The streamed save must count every row in scope as written and match the save
                // after the run in deleted count and file list.
                EXPECT_EQ(streamed.counts.written, inScope.size());
                EXPECT_EQ(streamed.counts.deleted, saved.counts.deleted);
                EXPECT_EQ(streamed.files, saved.files);
                if (format == SaveFormat::SaveAsDbx) {
                    // A new mailbox carries the time it was written: its messages are compared.
                    ASSERT_EQ(streamed.files.size(), 1u);
                    const auto messages = [](const std::string& path) {
                        CDbxRecovery again;
                        CRecordingObserver observer;
                        CRecordingSink sink;
                        EXPECT_TRUE(again.Run(path, observer, sink));
                        std::vector<std::string> texts;
                        for (const auto& m : sink.messages)
                            texts.push_back(m.text);
                        return texts;
                    };
                    const std::vector<std::string> a = messages(streamed.destination);
                    // The recovered dbx must give back at least the rows in scope, and exactly the
                    // same texts as the dbx written after the run.
                    EXPECT_GE(a.size(), inScope.size());
                    EXPECT_TRUE(a == messages(saved.destination));
                } else {
                    const auto a = Tree(during.Path()), b = Tree(after.Path());
                    EXPECT_EQ(a.size(), b.size());
                    // Mbox and eml output must match the save after the run in every relative path
                    // and every byte.
                    EXPECT_TRUE(a == b);
                }
            }
        }
    }
}

TEST(StreamingSave, RowsRepairedBeforeTheScanAreCopiedAgainAfterTheRun)
{
    CMailboxWriter writer = SmallMix();
    CScanned mb(writer);
    CScratchDir out;
    CStreamingSave save(mb.engine, {SaveFormat::SaveAsMbox, out.Path(), "Inbox"}, SaveScope::SaveAll);
    ASSERT_TRUE(save.Begin());
    // As the index walk hands over a message it had to repair: before the freed blocks are known.
    const auto handed = [&](std::size_t i, FoundBy by, bool repaired) {
        // Each handed-over message carries a marker text, so a message written as handed over can
        // be told apart from one copied again from the engine. A non-empty storedText marks it as
        // repaired.
        ExtractedMessage m;
        m.text = "Subject: as handed over " + std::to_string(i) + "\r\n\r\n";
        m.storedText = repaired ? "stored" : "";
        m.foundBy = by;
        m.firstBlock = mb.rows[i].firstBlock;
        // Prepare is called for the row and its result goes straight into OnCommitted, the order
        // the catalogue sink uses.
        save.OnCommitted(mb.rows[i], m, save.Prepare(mb.rows[i]));
    };
    handed(0, FoundBy::Index, false);
    handed(1, FoundBy::Index, true);
    handed(2, FoundBy::Scan, false); // after one held back, in order: held back too
    const SaveResult r = save.Finish();
    ASSERT_TRUE(r.Ok()) << r.error;
    const std::vector<MboxMessage> back = ReadMboxWithGMime(r.destination);
    ASSERT_EQ(back.size(), 3u);
    // Row 0 came from the index unrepaired, so its handed text is written with only CRLF turned to
    // LF. Row 1 was repaired, and row 2 came after a held-back row, so both are copied again from
    // the engine by Finish.
    EXPECT_EQ(back[0].text, "Subject: as handed over 0\n\n");
    EXPECT_EQ(UndoMboxrdQuoting(back[1].text), LineEndsAside(mb.Text(mb.rows[1])));
    EXPECT_EQ(UndoMboxrdQuoting(back[2].text), LineEndsAside(mb.Text(mb.rows[2])));
}

} // namespace
} // namespace mendora::test
