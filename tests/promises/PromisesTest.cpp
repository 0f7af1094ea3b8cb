// What the program promises whatever the mailbox holds: the mailbox is only ever read; temporary
// files stay in one private folder and are gone after a normal exit; a save writes only inside
// the folder the user chose and never replaces a file there; and once a stopped run's engine is
// released, no thread of that run is left. Most of these go through mendora-cli, as a user would.
#include "../dbx/DbxTestUtil.h"
#include "catalogue/Catalogue.h"
#include "catalogue/SaveWriters.h"
#include "dbx/RecoveryWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

struct CliRun {
    int exit;
    std::string out;
};

// Runs mendora-cli with args (quoted by the caller) and TMPDIR set to tmpdir.
CliRun Cli(const std::string& args, const std::string& tmpdir)
{
    CScratchDir dir;
    const std::string cmd = "TMPDIR='" + tmpdir + "' " + std::string(MENDORA_CLI) + " " + args +
                            " >" + dir.File("out") + " 2>/dev/null </dev/null";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(dir.File("out"))};
}

std::string Q(const std::string& s)
{
    return "'" + s + "'";
}

// Every path below folder (folders too), relative to it.
std::vector<std::string> Tree(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec))
        out.push_back(it->path().lexically_relative(folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string Text(const std::string& subject, const std::string& from = "anna@example.net")
{
    return "From: " + from + "\r\nTo: ben@example.org\r\nSubject: " + subject +
           "\r\nDate: Tue, 1 Mar 2005 10:00:00 +0100\r\n\r\nbody of " + subject + "\r\n";
}

// A mailbox with listed and deleted messages, the first block offsets of the listed ones kept.
struct CMailbox {
    CMailboxWriter writer;
    explicit CMailbox(const std::vector<std::string>& subjects)
    {
        for (std::size_t i = 0; i < subjects.size(); ++i)
            writer.AddMessage(Text(subjects[i]), i % 3 == 2);
    }
};

struct FileState {
    std::string bytes;
    timespec mtime{};
    mode_t mode = 0;
    ino_t inode = 0;
};

FileState State(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {ReadFileBytes(path), st.st_mtim, st.st_mode & 07777, st.st_ino};
}

void ExpectSame(const FileState& a, const FileState& b, const std::string& what)
{
    EXPECT_EQ(a.bytes, b.bytes) << what;
    EXPECT_EQ(a.mtime.tv_sec, b.mtime.tv_sec) << what;
    EXPECT_EQ(a.mtime.tv_nsec, b.mtime.tv_nsec) << what;
    EXPECT_EQ(a.mode, b.mode) << what;
    EXPECT_EQ(a.inode, b.inode) << what;
}

// The access mode of every descriptor of this process open on path.
std::vector<int> AccessModes(const std::string& path)
{
    std::vector<int> modes;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string() != path)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                modes.push_back(static_cast<int>(std::stoul(octal, nullptr, 8)) & O_ACCMODE);
                break;
            }
        }
    }
    return modes;
}

// --- the mailbox is only read ------------------------------------------------------------------

TEST(Promises, TheMailboxIsOnlyEverRead)
{
    CScratchDir scratch;
    fs::create_directory(scratch.File("in"));
    const std::string mailbox = scratch.File("in/mail.dbx");
    CMailbox mb({"one", "two", "three", "four", "five", "six"});
    const auto bytes = mb.writer.Build();
    CMailboxImage img;
    img.bytes = bytes;
    img.Save(mailbox);
    const timespec past[2] = {{978307200, 0}, {978307200, 123456789}}; // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, mailbox.c_str(), past, 0), 0);
    ASSERT_EQ(::chmod(mailbox.c_str(), 0444), 0);
    const FileState before = State(mailbox);
    const std::string tmp = scratch.File("tmp");
    fs::create_directory(tmp);

    const std::string first = std::to_string(mb.writer.Messages()[0].firstBlock);
    const std::vector<std::string> commands = {
        "scan " + Q(mailbox),
        "scan " + Q(mailbox) + " --json",
        "extract " + Q(mailbox) + " " + first,
        "extract " + Q(mailbox) + " " + first + " -o " + Q(scratch.File("one.eml")),
        "save " + Q(mailbox) + " --format eml --out " + Q(scratch.File("eml")),
        "save " + Q(mailbox) + " --format dbx --out " + Q(scratch.File("dbx")),
        "save " + Q(scratch.File("in")) + " --format eml --scope all-but-deleted --out " +
            Q(scratch.File("folder")),
    };
    for (const char* c : {"eml", "dbx", "folder"})
        fs::create_directory(scratch.File(c));
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const CliRun r = Cli(command, tmp);
        EXPECT_EQ(r.exit, 0);
        ExpectSame(State(mailbox), before, "mailbox after " + command);
        EXPECT_EQ(Tree(scratch.File("in")), std::vector<std::string>{"mail.dbx"});
    }
    // The read-only mailbox gave every message.
    EXPECT_NE(Cli("scan " + Q(mailbox), tmp).out.find("Emails          :  6"), std::string::npos);

    // The engine holds it open for reading only, through a run, a preview and a save.
    CDbxRecovery engine;
    CCatalogue catalogue;
    CRecordingObserver observer;
    {
        CCatalogueSink sink(catalogue);
        ASSERT_TRUE(engine.Run(mailbox, observer, sink));
    }
    EXPECT_EQ(AccessModes(mailbox), std::vector<int>{O_RDONLY});
    ASSERT_TRUE(engine.ExtractMessageTo(scratch.File("preview.eml"), catalogue.Row(0).firstBlock));
    fs::create_directory(scratch.File("inproc"));
    SaveRequest request;
    request.folder = scratch.File("inproc");
    EXPECT_TRUE(SaveMessages(engine, catalogue.Rows(), request).Ok());
    EXPECT_EQ(AccessModes(mailbox), std::vector<int>{O_RDONLY});
    ExpectSame(State(mailbox), before, "mailbox after the in-process run and save");
}

// --- temporary files ---------------------------------------------------------------------------

TEST(Promises, TemporaryFilesStayInThePrivateFolderAndAreGoneAfterExit)
{
    CScratchDir scratch;
    const std::string mailbox = scratch.File("mail.dbx");
    CMailbox mb({"alpha", "beta", "gamma", "delta"});
    CMailboxImage img;
    img.bytes = mb.writer.Build();
    img.Save(mailbox);
    const std::string first = std::to_string(mb.writer.Messages()[0].firstBlock);
    for (const char* c : {"eml", "dbx"})
        fs::create_directory(scratch.File(c));

    const std::vector<std::string> commands = {
        "scan " + Q(mailbox),
        "extract " + Q(mailbox) + " " + first,
        "save " + Q(mailbox) + " --format eml --out " + Q(scratch.File("eml")),
        "save " + Q(mailbox) + " --format dbx --out " + Q(scratch.File("dbx")),
        "scan " + Q(scratch.File("missing.dbx")),
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        CScratchDir tmp;
        Cli(command, tmp.Path());
        EXPECT_EQ(Tree(tmp.Path()), std::vector<std::string>{}) << "left in TMPDIR";
    }

    // In the process: while a save runs, TMPDIR holds the engine's private folder and nothing
    // else; links planted under the fixed names inside it are never written through; and the
    // folder goes with the engine.
    CScratchDir tmp;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    const std::string victim = scratch.File("victim");
    std::ofstream(victim) << "keep";
    {
        CDbxRecovery engine;
        const std::string folder = engine.TempFolder();
        ASSERT_FALSE(folder.empty());
        ASSERT_EQ(folder.rfind(tmp.Path() + "/", 0), 0u) << folder;
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        for (const char* name : {"dd.eml", "0dd.eml", "dd2.eml", "dd2.gg"})
            fs::create_symlink(victim, folder + name);

        CCatalogue catalogue;
        CRecordingObserver observer;
        {
            CCatalogueSink sink(catalogue);
            ASSERT_TRUE(engine.Run(mailbox, observer, sink));
        }
        ASSERT_EQ(catalogue.RowCount(), 4u);
        std::string name = "dd.eml";
        EXPECT_TRUE(engine.ExtractMessage(folder, name, catalogue.Row(0).firstBlock));

        struct CWatcher : ISaveObserver {
            std::string tmpRoot, folder;
            std::vector<std::string> outside;
            std::size_t looks = 0;
            void OnSaveItem(std::string_view) override
            {
                ++looks;
                for (const std::string& p : Tree(tmpRoot))
                    if ((tmpRoot + "/" + p + "/").rfind(folder, 0) != 0)
                        outside.push_back(p);
            }
        } watcher;
        watcher.tmpRoot = tmp.Path();
        watcher.folder = folder;
        fs::create_directory(scratch.File("out"));
        SaveRequest request;
        request.folder = scratch.File("out");
        const SaveResult result = SaveMessages(engine, catalogue.Rows(), request, &watcher);
        EXPECT_TRUE(result.Ok()) << result.error;
        EXPECT_EQ(result.counts.written, 4u);
        EXPECT_EQ(watcher.looks, 4u);
        EXPECT_EQ(watcher.outside, std::vector<std::string>{});
        EXPECT_EQ(ReadFileBytes(victim), "keep");
    }
    EXPECT_EQ(Tree(tmp.Path()), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    if (oldTmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// --- saving --------------------------------------------------------------------------------------

TEST(Promises, SavingWritesOnlyInsideTheChosenFolderAndReplacesNothing)
{
    CScratchDir scratch;
    const std::string mailbox = scratch.File("mail.dbx");
    const std::vector<std::string> subjects = {
        "../x", "/etc/passwd", "con", std::string(300, 's'), "ctl\x01\x1b[31m\x7f\ttab",
        "..", ".", "a/../../b", "nul.txt", "\xff\xfe not utf-8", "trailing dot.", " "};
    CMailbox mb(subjects);
    mb.writer.AddMessage(Text("from a path", "\"../../evil\" <../../evil@x>"));
    CMailboxImage img;
    img.bytes = mb.writer.Build();
    img.Save(mailbox);
    const std::size_t messages = subjects.size() + 1;

    const std::string parent = scratch.File("parent");
    const std::string out = parent + "/out";
    fs::create_directories(out);
    std::ofstream(parent + "/sentinel") << "sentinel";
    const std::string victim = scratch.File("victim");
    std::ofstream(victim) << "keep";
    const FileState passwd = State("/etc/passwd");
    CScratchDir tmp;

    const auto files = [&] {
        std::map<std::string, FileState> m;
        for (const std::string& p : Tree(out))
            m[p] = State(out + "/" + p);
        return m;
    };
    const auto checkNames = [&] {
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(e.is_symlink() || e.is_regular_file()) << name;
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_NE(name.front(), '.') << name;
            for (unsigned char c : name)
                EXPECT_GE(c, 0x20) << name;
        }
    };

    // Two .eml saves of the same messages, the files of the first changed in between (so that
    // they are no longer the messages): the second adds files, never touching the first.
    ASSERT_EQ(Cli("save " + Q(mailbox) + " --format eml --out " + Q(out), tmp.Path()).exit, 0);
    for (const auto& [name, state] : files()) {
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_NE(state.bytes.find("body of"), std::string::npos) << name;
        std::ofstream(out + "/" + name, std::ios::app) << "edited";
    }
    const auto firstSave = files();
    EXPECT_EQ(firstSave.size(), messages);
    checkNames();
    // Links planted where the second save would put its numbered names lead elsewhere: the
    // first free " (n)" after each name's stem (messages that share a stem are numbered already).
    std::vector<std::string> planted;
    for (const auto& [name, state] : firstSave) {
        std::string stem = name.substr(0, name.size() - 4);
        const std::size_t open = stem.rfind(" (");
        if (open != std::string::npos && stem.back() == ')')
            stem.resize(open);
        for (unsigned n = 2;; ++n) {
            const std::string numbered = stem + " (" + std::to_string(n) + ").eml";
            if (!fs::exists(fs::symlink_status(out + "/" + numbered))) {
                planted.push_back(numbered);
                break;
            }
        }
        fs::create_symlink(victim, out + "/" + planted.back());
    }
    ASSERT_EQ(Cli("save " + Q(mailbox) + " --format eml --out " + Q(out), tmp.Path()).exit, 0);
    const auto secondSave = files();
    EXPECT_EQ(secondSave.size(), 3 * messages); // the first files, the links, the new files
    for (const auto& [name, state] : firstSave) {
        ASSERT_TRUE(secondSave.count(name)) << name;
        ExpectSame(secondSave.at(name), state, name);
    }
    for (const std::string& link : planted)
        EXPECT_TRUE(fs::is_symlink(out + "/" + link)) << link;
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    checkNames();
    // A third save finds every message there and writes nothing.
    ASSERT_EQ(Cli("save " + Q(mailbox) + " --format eml --out " + Q(out), tmp.Path()).exit, 0);
    const auto thirdSave = files();
    ASSERT_EQ(thirdSave.size(), secondSave.size());
    for (const auto& [name, state] : secondSave) {
        ASSERT_TRUE(thirdSave.count(name)) << name;
        ExpectSame(thirdSave.at(name), state, name);
    }

    // Two .dbx saves: the second finds the mailbox there holding its messages, and leaves it.
    const std::string dbx = parent + "/dbx";
    fs::create_directory(dbx);
    ASSERT_EQ(Cli("save " + Q(mailbox) + " --format dbx --out " + Q(dbx), tmp.Path()).exit, 0);
    const auto dbxFirst = Tree(dbx);
    ASSERT_EQ(dbxFirst.size(), 1u);
    const FileState mailboxFirst = State(dbx + "/" + dbxFirst[0]);
    ASSERT_EQ(Cli("save " + Q(mailbox) + " --format dbx --out " + Q(dbx), tmp.Path()).exit, 0);
    EXPECT_EQ(Tree(dbx).size(), 1u);
    ExpectSame(State(dbx + "/" + dbxFirst[0]), mailboxFirst, dbxFirst[0]);

    // Nothing was written anywhere else.
    EXPECT_EQ(Tree(parent).size(), 3 + Tree(out).size() + Tree(dbx).size()); // and the sentinel
    EXPECT_EQ(ReadFileBytes(parent + "/sentinel"), "sentinel");
    std::vector<std::string> top = Tree(scratch.Path());
    top.erase(std::remove_if(top.begin(), top.end(),
                             [](const std::string& p) { return p.rfind("parent", 0) == 0; }),
              top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"mail.dbx", "victim"}));
    ExpectSame(State("/etc/passwd"), passwd, "/etc/passwd");
    EXPECT_EQ(Tree(tmp.Path()), std::vector<std::string>{});
}

// --- stop and release ----------------------------------------------------------------------------

std::size_t ThreadCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The threads of this process once those that have ended have left it: a joined thread can stay
// listed for a moment, since the kernel wakes the joiner before it takes the thread's entry away.
// A thread still running stays, and the count with it.
std::size_t ThreadCountSettled(std::size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t n = ThreadCount();
    while (n > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        n = ThreadCount();
    }
    return n;
}

// Stops the run at a chosen event of the worker thread: the worker waits there until the stop has
// been requested, so that the stop lands where it is meant to. Events: "progress:<phase>:<0|50>"
// (the start of phase 1, 2 or 3, or its first position from 50 on; each phase starts by setting
// the bar to 0), "message:<n>" (the n-th message handed over) and "finished".
class CStopper : public IRecoveryObserver {
public:
    std::string stopAt;
    std::vector<std::string> statuses;

    void OnStatusText(std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        statuses.emplace_back(text);
    }
    void OnProgressPosition(int position) override
    {
        std::unique_lock lock(m_mutex);
        if (position == 0) {
            ++m_phase;
            MaybeStop(lock, "progress:" + std::to_string(m_phase) + ":0");
        } else if (position >= 50 && !m_halfway) {
            m_halfway = true;
            MaybeStop(lock, "progress:" + std::to_string(m_phase) + ":50");
        }
        if (position == 0)
            m_halfway = false;
    }
    void OnMessageBox(std::string_view, std::string_view, unsigned) override {}
    void OnRunFinished() override
    {
        std::unique_lock lock(m_mutex);
        MaybeStop(lock, "finished");
    }
    void Message()
    {
        std::unique_lock lock(m_mutex);
        ++m_messages;
        MaybeStop(lock, "message:" + std::to_string(m_messages));
    }

    // Waits until the event has come; false when the run ended without it.
    bool WaitForEvent(const CRecoveryWorker& worker)
    {
        std::unique_lock lock(m_mutex);
        while (!m_reached && worker.Running())
            m_cv.wait_for(lock, std::chrono::milliseconds(10));
        return m_reached;
    }
    void Stopped()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_cv.notify_all();
    }

private:
    void MaybeStop(std::unique_lock<std::mutex>& lock, const std::string& event)
    {
        if (m_reached || event != stopAt)
            return;
        m_reached = true;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_stopped; });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_phase = 0;
    bool m_halfway = false;
    unsigned m_messages = 0;
    bool m_reached = false;
    bool m_stopped = false;
};

// The catalogue's sink with a hook at each message the run hands over.
class CHookedSink : public IRecoveredMessageSink {
public:
    CHookedSink(CCatalogue& catalogue, CStopper& stopper) : m_sink(catalogue, 2), m_stopper(stopper)
    {
    }
    void AddRecoveredMessage(ExtractedMessage message) override
    {
        m_sink.AddRecoveredMessage(std::move(message));
        m_stopper.Message();
    }
    void Flush() override { m_sink.Flush(); }
    std::vector<bool> ListedMessages() override { return m_sink.ListedMessages(); }
    void AfterEarlierMessages(std::function<void()> deliver) override
    {
        m_sink.AfterEarlierMessages(std::move(deliver));
    }

private:
    CCatalogueSink m_sink;
    CStopper& m_stopper;
};

TEST(StopAndRelease, StopInEveryPhaseLeavesNoThreadOfTheRun)
{
    CScratchDir scratch;
    const std::string mailbox = scratch.File("mail.dbx");
    {
        // Enough listed and deleted messages, and enough file, for each phase to take a while.
        std::mt19937 rng(5);
        CMailboxWriter writer;
        writer.SetScatterPercent(30, 5);
        for (unsigned i = 0; i < 120; ++i)
            writer.AddMessage(MakeMessageText(rng, i), i % 4 == 3);
        writer.Write(mailbox);
    }
    // 90 listed messages (phase 1) and 30 deleted ones (phase 3).
    struct StopPoint {
        std::string event;
        int rows; // rows the catalogue must hold afterwards; -1: not fixed
        bool stopped;
    };
    const StopPoint stopPoints[] = {
        {"progress:1:0", 0, true},      {"message:1", 1, true},
        {"message:40", 40, true},       {"progress:1:50", -1, true},
        {"message:90", 90, true},       {"progress:2:0", 90, true},
        {"progress:2:50", 90, true},    {"progress:3:0", 90, true},
        {"message:91", 91, true},       {"progress:3:50", -1, true},
        {"message:120", 120, true},     {"finished", 120, false},
        {"", -1, false}, // released while it runs, with no stop
    };
    // A first thread, joined at once: ThreadSanitizer starts a helper thread of its own then.
    std::thread([] {}).join();
    const std::size_t baseline = ThreadCount();
    for (const StopPoint& point : stopPoints) {
        SCOPED_TRACE(point.event.empty() ? "no stop" : point.event);
        CCatalogue catalogue;
        CStopper stopper;
        stopper.stopAt = point.event;
        {
            auto engine = std::make_unique<CDbxRecovery>();
            auto sink = std::make_unique<CHookedSink>(catalogue, stopper);
            auto worker = std::make_unique<CRecoveryWorker>();
            ASSERT_TRUE(worker->Start(*engine, mailbox, stopper, *sink));
            if (!point.event.empty()) {
                EXPECT_TRUE(stopper.WaitForEvent(*worker)) << "the event never came";
                if (point.stopped)
                    engine->RequestAbort();
            }
            stopper.Stopped();
            // Back: the worker is joined before anything it uses goes.
            worker.reset();
            sink.reset();
            engine.reset();
        }
        EXPECT_EQ(ThreadCountSettled(baseline), baseline);
        ASSERT_FALSE(stopper.statuses.empty());
        EXPECT_EQ(stopper.statuses.back(),
                  std::string(point.stopped ? texts::kUserAborted : texts::kRepairingDone));
        if (point.rows >= 0) {
            EXPECT_EQ(catalogue.RowCount(), static_cast<std::size_t>(point.rows));
        }
    }
}

// A save on a thread of its own, stopped from another thread by either stop flag, while that
// thread previews messages from the same engine: the save ends right after the message it was
// writing, and later saves are not stopped by a flag meant for an earlier one.
TEST(StopAndRelease, SaveStoppedFromAnotherThreadWhilePreviewsRead)
{
    CScratchDir scratch;
    const std::string mailbox = scratch.File("mail.dbx");
    {
        std::mt19937 rng(9);
        CMailboxWriter writer;
        for (unsigned i = 0; i < 60; ++i)
            writer.AddMessage(MakeMessageText(rng, i), i % 5 == 4);
        writer.Write(mailbox);
    }
    CDbxRecovery engine;
    CCatalogue catalogue;
    {
        CRecordingObserver observer;
        CCatalogueSink sink(catalogue);
        ASSERT_TRUE(engine.Run(mailbox, observer, sink));
    }
    const std::vector<RecoveredMessage> rows = catalogue.Rows();
    ASSERT_EQ(rows.size(), 60u);

    // Holds the save inside its twentieth message until the stop has been raised.
    struct CGate : ISaveObserver {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t items = 0;
        bool open = false;
        void OnSaveItem(std::string_view) override
        {
            std::unique_lock lock(mutex);
            if (++items == 20) {
                changed.notify_all();
                changed.wait(lock, [this] { return open; });
            }
        }
    };
    for (const bool ownFlag : {false, true}) {
        SCOPED_TRACE(ownFlag ? "the save's own flag" : "the engine's flag");
        const std::string out = scratch.File(ownFlag ? "own" : "engine");
        fs::create_directory(out);
        std::atomic<bool> stop{false};
        SaveRequest request;
        request.folder = out;
        request.stop = &stop;
        engine.ClearSaveStop();
        CGate gate;
        SaveResult result;
        std::thread saver([&] { result = SaveMessages(engine, rows, request, &gate); });
        std::size_t previews = 0;
        for (;;) {
            {
                std::lock_guard lock(gate.mutex);
                if (gate.items >= 20)
                    break;
            }
            const std::string preview = scratch.File("preview.eml");
            EXPECT_TRUE(engine.ExtractMessageTo(preview, rows[previews++ % rows.size()].firstBlock));
        }
        if (ownFlag)
            stop = true;
        else
            engine.RequestSaveStop();
        {
            std::lock_guard lock(gate.mutex);
            gate.open = true;
        }
        gate.changed.notify_all();
        saver.join();
        EXPECT_TRUE(result.Ok()) << result.error;
        EXPECT_TRUE(result.stopped);
        EXPECT_EQ(result.counts.done, 20u);
        EXPECT_EQ(result.counts.written, 20u);
        EXPECT_EQ(Tree(out).size(), 20u);
    }
}

} // namespace
} // namespace mendora::test
