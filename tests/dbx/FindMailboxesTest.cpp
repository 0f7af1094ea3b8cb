// Finding stores and loose mailboxes in a folder tree by their signatures: the mail client's own
// store files deep in a Windows profile, our builder's mailboxes under names that say nothing,
// and what must not be found or followed (text named .dbx, links, a pipe, a file too short).
#include "DbxTestUtil.h"
#include "MailboxBuilder.h"
#include "dbx/FileSignature.h"
#include "dbx/FindMailboxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

std::string RealFile(const char* name)
{
    return std::string(MENDORA_REAL_MAILBOXES) + "/" + name;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A builder-made mailbox of n messages; its size.
std::uint64_t WriteMailbox(const std::string& path, int n)
{
    fs::create_directories(fs::path(path).parent_path());
    CMailboxWriter writer;
    for (int i = 0; i < n; ++i)
        writer.AddMessage("From: a@example.net\r\nSubject: m" + std::to_string(i) + "\r\n\r\nHello\r\n");
    writer.Write(path);
    return fs::file_size(path);
}

std::string Signature(std::uint32_t kind, std::uint32_t word2 = DbxHeader::kClassWord2,
                      std::uint32_t word3 = DbxHeader::kClassWord3)
{
    std::string bytes;
    for (const std::uint32_t word : {DbxHeader::kSignature, kind, word2, word3})
        for (int b = 0; b < 4; ++b)
            bytes += static_cast<char>((word >> (8 * b)) & 0xFF);
    return bytes;
}

StoreFileKind KindOfBytes(const std::string& bytes)
{
    std::array<std::uint8_t, kFileSignatureSize> head{};
    std::copy_n(bytes.begin(), head.size(), head.begin());
    return StoreFileKindOf(head);
}

struct Collector : IFindObserver {
    std::vector<std::string> found;
    std::vector<std::string> foldersRead;
    std::function<void()> onFound;
    void OnFound(const FoundPlace& place) override
    {
        found.push_back(place.path);
        if (onFound)
            onFound();
    }
    void OnProgress(const FindProgress& progress) override { foldersRead.push_back(progress.folder); }
};

TEST(FileSignature, KindsByTheFirstSixteenBytes)
{
    if (!fs::exists(RealFile("Folders.dbx")))
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    // the mail client's own files
    EXPECT_EQ(KindOfBytes(ReadFileBytes(RealFile("Inbox.dbx"))), StoreFileKind::Mailbox);
    EXPECT_EQ(KindOfBytes(ReadFileBytes(RealFile("Outbox.dbx"))), StoreFileKind::Mailbox);
    EXPECT_EQ(KindOfBytes(ReadFileBytes(RealFile("Folders.dbx"))), StoreFileKind::FolderList);
    EXPECT_EQ(KindOfBytes(ReadFileBytes(RealFile("Offline.dbx"))), StoreFileKind::OtherFile);
    // a neighbour of the family (the POP3 list), a message database whose class id is damaged
    // (still a mailbox, as the store reader takes it), no signature
    EXPECT_EQ(KindOfBytes(Signature(DbxHeader::kMessageDatabase + 2)), StoreFileKind::OtherFile);
    EXPECT_EQ(KindOfBytes(Signature(DbxHeader::kMessageDatabase, 0x12345678)), StoreFileKind::Mailbox);
    EXPECT_EQ(KindOfBytes(std::string(16, 'x')), StoreFileKind::NotStoreFile);
}

TEST(FindMailboxes, StoresAndLooseMailboxesBySignatureNotName)
{
    if (!fs::exists(RealFile("Folders.dbx")))
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    CScratchDir dir;
    const std::string top = dir.File("disk");
    // The mail client's store where Windows XP keeps it, with a file of another kind beside it.
    const std::string oe = top + "/Documents and Settings/anna/Local Settings/Application Data/Identities/"
                                 "{2F1A3B4C-0000-4D6F-A8E1-52F09B6D4C17}/Microsoft/Outlook Express";
    fs::create_directories(oe);
    for (const char* name : {"Folders.dbx", "Inbox.dbx", "Offline.dbx", "Outbox.dbx"})
        fs::copy_file(RealFile(name), oe + "/" + name);
    WriteBytes(oe + "/desktop.ini", "[.ShellClassInfo]\r\n");
    // A loose mailbox under a name that says nothing, text named like a mailbox beside it.
    const std::uint64_t looseSize = WriteMailbox(top + "/backup/INBOX.BAK", 3);
    WriteBytes(top + "/backup/readme.dbx", "not a mailbox, only named like one\n");
    // Two mailboxes without a folder list are a store too; a store file alone is none.
    const std::uint64_t aSize = WriteMailbox(top + "/two/a.bin", 2);
    const std::uint64_t bSize = WriteMailbox(top + "/two/B", 1);
    WriteBytes(top + "/lonely/Pop3uidl.dbx", Signature(DbxHeader::kMessageDatabase + 2) + std::string(100, '\0'));
    // Any depth.
    std::string deep = top + "/deep";
    for (int i = 0; i < 60; ++i) {
        deep += '/';
        deep += std::to_string(i); // appended: GCC 12 at -O3 warns wrongly of "/" + text
    }
    const std::uint64_t deepSize = WriteMailbox(deep + "/Sent Items.dbx", 1);
    // Neither links nor a pipe are followed or opened; a file shorter than a signature is none.
    fs::create_directories(top + "/links");
    fs::create_directory_symlink(oe, top + "/links/to the store");
    fs::create_symlink(top + "/backup/INBOX.BAK", top + "/links/Inbox.dbx");
    fs::create_directories(top + "/pipe");
    ASSERT_EQ(::mkfifo((top + "/pipe/Inbox.dbx").c_str(), 0600), 0);
    WriteBytes(top + "/tiny/short.dbx", Signature(DbxHeader::kMessageDatabase).substr(0, 8));

    Collector seen;
    const FindResult result = FindMailboxes(top, &seen);
    ASSERT_TRUE(result.opened);
    EXPECT_FALSE(result.stopped);
    ASSERT_EQ(result.places.size(), 4u);

    // In walk order: names of a folder in byte order, so "Documents..." before "backup".
    const FoundPlace& store = result.places[0];
    EXPECT_EQ(store.kind, FoundPlace::Kind::Store);
    EXPECT_EQ(store.path, oe);
    EXPECT_TRUE(store.hasFolderList);
    ASSERT_EQ(store.mailboxes.size(), 2u);
    EXPECT_EQ(store.mailboxes[0].file, "Inbox.dbx");
    EXPECT_EQ(store.mailboxes[1].file, "Outbox.dbx");
    EXPECT_EQ(store.mailboxes[0].size, fs::file_size(RealFile("Inbox.dbx")));
    EXPECT_EQ(store.size, fs::file_size(RealFile("Inbox.dbx")) + fs::file_size(RealFile("Outbox.dbx")));

    const FoundPlace& loose = result.places[1];
    EXPECT_EQ(loose.kind, FoundPlace::Kind::LooseMailbox);
    EXPECT_EQ(loose.path, top + "/backup/INBOX.BAK");
    ASSERT_EQ(loose.mailboxes.size(), 1u);
    EXPECT_EQ(loose.mailboxes[0].file, "INBOX.BAK");
    EXPECT_EQ(loose.size, looseSize);

    EXPECT_EQ(result.places[2].kind, FoundPlace::Kind::LooseMailbox);
    EXPECT_EQ(result.places[2].path, deep + "/Sent Items.dbx");
    EXPECT_EQ(result.places[2].size, deepSize);

    const FoundPlace& two = result.places[3];
    EXPECT_EQ(two.kind, FoundPlace::Kind::Store);
    EXPECT_EQ(two.path, top + "/two");
    EXPECT_FALSE(two.hasFolderList);
    ASSERT_EQ(two.mailboxes.size(), 2u);
    EXPECT_EQ(two.mailboxes[0].file, "B");
    EXPECT_EQ(two.mailboxes[1].file, "a.bin");
    EXPECT_EQ(two.size, aSize + bSize);

    // reported as found, in the same order; the link to the store was never entered
    EXPECT_EQ(seen.found, (std::vector<std::string>{oe, top + "/backup/INBOX.BAK", deep + "/Sent Items.dbx",
                                                    top + "/two"}));
    for (const std::string& folder : seen.foldersRead)
        EXPECT_EQ(folder.find("to the store"), std::string::npos) << folder;
    EXPECT_EQ(result.totals.skipped, 0u);
    // every regular file was looked at once: 5 in the store, 2 in backup, 1 deep, 2 in two, 1 in
    // lonely, 1 in tiny
    EXPECT_EQ(result.totals.files, 12u);
}

TEST(FindMailboxes, StopsWhenAskedAndSaysWhatCannotBeRead)
{
    CScratchDir dir;
    const std::string top = dir.File("disk");
    for (const char* name : {"a/one.dbx", "b/two.dbx", "c/three.dbx"})
        WriteMailbox(top + "/" + name, 1);

    std::atomic<bool> stop{false};
    Collector seen;
    seen.onFound = [&] { stop = true; };
    FindResult result = FindMailboxes(top, &seen, &stop);
    EXPECT_TRUE(result.stopped);
    ASSERT_EQ(result.places.size(), 1u);
    EXPECT_EQ(result.places[0].path, top + "/a/one.dbx");

    // the top folder itself: its reason
    result = FindMailboxes(dir.File("nothing here"));
    EXPECT_FALSE(result.opened);
    EXPECT_FALSE(result.openError.empty());
    result = FindMailboxes(top + "/a/one.dbx");
    EXPECT_FALSE(result.opened);

    // a folder below it that cannot be read is passed over and named
    if (::geteuid() != 0) { // the superuser reads every folder
        ASSERT_EQ(::chmod((top + "/b").c_str(), 0), 0);
        result = FindMailboxes(top);
        ::chmod((top + "/b").c_str(), 0700);
        EXPECT_EQ(result.totals.skipped, 1u);
        EXPECT_EQ(result.skippedFolders, std::vector<std::string>{top + "/b"});
        EXPECT_EQ(result.places.size(), 2u);
    }
}

} // namespace
} // namespace mendora::test
