// Saving several mailboxes together: the places of a store's chosen mailboxes and of the
// mailboxes found in a file, and the runs of several mailboxes at once with their one progress.
#include "../dbx/DbxTestUtil.h"
#include "FolderListBuilder.h"
#include "catalogue/MailboxRuns.h"
#include "catalogue/StoreSave.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

TEST(StoreSave, OnlyTheChosenMailboxesGetAPlace)
{
    CScratchDir store;
    BuildFolderList({{0, 0xFFFFFFFF, "Outlook Express", "", 4, 0},
                     {1, 0, "Local Folders", "", 3, 0},
                     {4, 1, "Inbox", "Inbox.dbx", 3, 1},
                     {20, 4, "Work", "Work.dbx"},
                     {21, 1, "Trips", "Trips.dbx"}})
        .Save(store.File("Folders.dbx"));
    for (const char* file : {"Inbox.dbx", "Work.dbx", "Trips.dbx"}) {
        CMailboxImage image;
        image.Header(0, 0);
        image.Save(store.File(file));
    }
    Store s;
    std::string error;
    ASSERT_TRUE(ReadStore(store.Path(), s, error)) << error;
    ASSERT_EQ(s.mailboxes.size(), 3u); // Inbox, Work, Trips

    for (const SaveFormat format : {SaveFormat::SaveAsMbox, SaveFormat::SaveAsEml}) {
        SCOPED_TRACE(static_cast<int>(format));
        CScratchDir out;
        CStoreSavePlan plan;
        ASSERT_TRUE(plan.Make(s, {true, false, true}, format, out.Path(), error)) << error;
        EXPECT_TRUE(plan.Holds(0));
        EXPECT_FALSE(plan.Holds(1));
        EXPECT_TRUE(plan.Holds(2));
        EXPECT_FALSE(plan.Holds(3));
        // The places are those the tree of the chosen mailboxes alone gives.
        CScratchDir alone;
        std::vector<StoreTarget> targets;
        ASSERT_TRUE(MakeStoreTree(WithMailboxes(s, {true, false, true}), format, alone.Path(), targets, error));
        for (const auto& [mailbox, target] : {std::pair{std::size_t{0}, targets[0]}, std::pair{std::size_t{2}, targets[1]}}) {
            const SaveRequest r = plan.Request(mailbox, TextForm::AsStored);
            EXPECT_EQ(r.format, format);
            EXPECT_EQ(r.folder.substr(out.Path().size()), target.folder.substr(alone.Path().size()));
            EXPECT_EQ(r.mailboxName, target.mailboxName);
            EXPECT_EQ(r.textForm, TextForm::AsStored);
            EXPECT_EQ(r.deletedFolder, kRecoveredDeletedFolder);
        }
        // Inbox holds no chosen folder: an mbox save makes no "Inbox.sbd" for Work.
        EXPECT_FALSE(fs::exists(out.Path() + "/Local Folders.sbd/Inbox.sbd"));
    }
    // A destination that cannot be written to is told.
    CScratchDir out;
    CStoreSavePlan plan;
    EXPECT_FALSE(plan.Make(s, {true, true, true}, SaveFormat::SaveAsMbox, out.File("missing"), error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(StoreSave, MailboxesFoundInAFile)
{
    EXPECT_EQ(CarvedMailboxName("/images/disk.img", 2, 1059540), "disk mailbox 2 at 1059540");
    EXPECT_EQ(CarvedMailboxName("/images/", 1, 0), "Carved mailbox 1 at 0");

    CScratchDir out;
    SaveRequest request;
    std::string error;
    ASSERT_TRUE(MakeCarvedSaveRequest("/images/disk.img", 1, 512, SaveFormat::SaveAsMbox, out.Path(),
                                      TextForm::Repaired, request, error));
    EXPECT_EQ(request.folder, out.Path());
    EXPECT_EQ(request.mailboxName, "disk mailbox 1 at 512");
    EXPECT_TRUE(request.deletedFolder.empty());
    EXPECT_TRUE(fs::is_empty(out.Path())); // the mbox file is the save's to make

    // .eml files go into a folder of the mailbox's own, made here; a file in its place is told.
    ASSERT_TRUE(MakeCarvedSaveRequest("/images/disk.img", 3, 9, SaveFormat::SaveAsEml, out.Path(),
                                      TextForm::AsStored, request, error));
    EXPECT_EQ(request.folder, out.Path() + "/disk mailbox 3 at 9");
    EXPECT_TRUE(fs::is_directory(request.folder));
    EXPECT_EQ(request.textForm, TextForm::AsStored);
    std::ofstream(out.File("disk mailbox 4 at 9")) << "taken";
    EXPECT_FALSE(MakeCarvedSaveRequest("/images/disk.img", 4, 9, SaveFormat::SaveAsEml, out.Path(),
                                       TextForm::Repaired, request, error));
    EXPECT_EQ(error, "Cannot write to " + out.Path() + "/disk mailbox 4 at 9: Not a directory");
}

TEST(MailboxRuns, EachMailboxOnceTheLargestFirstUntilStopped)
{
    const std::vector<std::uint64_t> sizes = {10, 500, 30, 900, 20, 40};
    const std::vector<std::size_t> bySize = {3, 1, 5, 2, 4, 0};
    std::mutex lock;
    std::vector<std::size_t> started;
    std::set<unsigned> slots;
    ForEachMailbox(sizes, nullptr, [&](std::size_t i, unsigned slot) {
        std::lock_guard guard(lock);
        started.push_back(i);
        slots.insert(slot);
    });
    ASSERT_EQ(started.size(), sizes.size());
    EXPECT_EQ(std::set<std::size_t>(started.begin(), started.end()).size(), sizes.size());
    EXPECT_LT(*slots.rbegin(), MailboxJobs());

    // Once stop is raised no further mailbox starts: each thread does the one it took first,
    // and those are the largest.
    const std::size_t jobs = MailboxJobs();
    const std::set<std::size_t> largest(bySize.begin(), bySize.begin() + static_cast<long>(jobs));
    std::atomic<bool> stop{false};
    started.clear();
    ForEachMailbox(sizes, &stop, [&](std::size_t i, unsigned) {
        stop.store(true);
        std::lock_guard guard(lock);
        started.push_back(i);
    });
    EXPECT_GE(started.size(), 1u);
    EXPECT_LE(started.size(), jobs);
    for (std::size_t i : started)
        EXPECT_EQ(largest.count(i), 1u) << i;
}

TEST(MailboxRuns, OneProgressForSeveralMailboxes)
{
    CMailboxesProgress progress(400);
    const std::size_t small = progress.Start(100);
    const std::size_t large = progress.Start(300);
    EXPECT_EQ(progress.Overall(), 0);
    // Each run has three phases whose positions each go from 0 to 100.
    progress.Position(large, 50); // half of phase 1: a sixth of the large one
    EXPECT_EQ(progress.Overall(), 12);
    progress.Position(large, 0); // phase 2 begins
    progress.Position(large, 100);
    EXPECT_EQ(progress.Overall(), 50);
    progress.Status(large, texts::kRepairingDone);
    EXPECT_EQ(progress.Overall(), 75);
    progress.Done(small); // stopped before it reported anything: it counts whole all the same
    EXPECT_EQ(progress.Overall(), 100);
    // Never back, whatever a phase says.
    CMailboxesProgress again(100);
    const std::size_t run = again.Start(100);
    again.Position(run, 90);
    EXPECT_EQ(again.Overall(), 30);
    again.Position(run, 10);
    again.Position(run, 5);
    again.Position(run, 0);
    again.Position(run, 3);
    EXPECT_EQ(again.Overall(), 67); // the third phase is the last: a fall there is no new phase
}

} // namespace
} // namespace mendora::test
