/*
 * Checks that the recovery engine extracts a message by following a chain of blocks from a first
 * offset and joining each block's data, whether into a given file, a named file in its temp folder
 * or a buffer. The cases cover empty chains, the zero-fill mark taken from the last header read,
 * data lengths above 512, chains that run off the file, short and long loops, overlapping blocks
 * held to the file's size, busy or linked output names, and the temp folder's life. ExtractTo
 * checks each file extraction against CopyMessage run through one static copy context.
 */
#include "DbxTestUtil.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace mendora::test {
namespace {

// Builds n bytes that cycle through 23 values from seed, e.g. seed 'a' gives 'a' to 'w' and then
// starts over; with the seeds used here no byte is zero, so the zeros a test plants are the only
// ones.
std::string Pattern(std::size_t n, char seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i % 23);
    return s;
}

CMailboxImage WithHeader()
{
    CMailboxImage img;
    img.Header(0, 0);
    return img;
}

// Extracts to a file, and checks that a copy into memory gives the same bytes, result and
// mark, through a context that has served other mailboxes before.
std::string ExtractTo(CMailboxOnDisk& mb, std::uint32_t first, bool* ok = nullptr,
                      bool* mark = nullptr)
{
    const std::string out = mb.dir.File("out.eml");
    // Removing any earlier out.eml means the bytes read below can only come from this call.
    platform::RemoveFile(out);
    const bool r = mb.engine.ExtractMessageTo(out, first, mark);
    if (ok)
        *ok = r;
    const std::string bytes = ReadFileBytes(out);

    // One static context serves every call in every test, so each copy runs after other mailboxes
    // have used it, and its result must match anyway.
    static CDbxRecovery::CCopyContext shared;
    // Seeded with junk, so the checks catch a copy that appends to its output or leaves it
    // untouched when there is nothing to copy.
    std::string copied = "stale";
    bool copyMark = false;
    // The copy must agree with the file extraction in result and bytes, and also in mark when the
    // caller asks for one.
    EXPECT_EQ(mb.engine.CopyMessage(first, shared, copied, &copyMark), r);
    EXPECT_EQ(copied, bytes);
    if (mark) {
        EXPECT_EQ(copyMark, *mark);
    }
    return bytes;
}

TEST(Extraction, ConcatenatesTheChainByteForByte)
{
    CMailboxImage img = WithHeader();
    const std::string text = Pattern(1124, 'a');
    // The blocks are linked out of address order, so the walk must follow each next field, and the
    // claimed blocks are listed in walk order, not sorted.
    img.Chain({0x3000, 0x5000, 0x4000}, text);
    CMailboxOnDisk mb(img);

    bool ok = false;
    EXPECT_EQ(ExtractTo(mb, 0x3000, &ok), text);
    EXPECT_TRUE(ok);

    std::string name = "dd.eml";
    // ExtractMessage takes the name by reference and may change it when the name is busy; here it
    // is free and stays the same.
    ASSERT_TRUE(mb.engine.ExtractMessage(mb.engine.TempFolder(), name, 0x3000));
    EXPECT_EQ(name, "dd.eml");
    EXPECT_EQ(ReadFileBytes(mb.engine.TempFolder() + name), text);
    EXPECT_EQ(mb.engine.ClaimedBlocks().Order(), (std::vector<std::uint32_t>{0x3000, 0x5000, 0x4000}));

    std::string buffered;
    // The third route, into a caller's buffer, gives the same bytes.
    ASSERT_TRUE(mb.engine.ExtractMessageToBuffer(0x3000, buffered));
    EXPECT_EQ(buffered, text);
}

TEST(Extraction, EmptyChainsProduceNothing)
{
    CMailboxImage img = WithHeader();
    // One block with no data and no next link leaves nothing to write, so every route fails and no
    // file is left behind.
    img.Block(0x3000, 512, 0, 0, "");
    CMailboxOnDisk mb(img);
    bool ok = true;
    EXPECT_EQ(ExtractTo(mb, 0x3000, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(std::filesystem::exists(mb.dir.File("out.eml")));
    // A first offset of 0 is refused as well.
    EXPECT_FALSE(mb.engine.ExtractMessageTo(mb.dir.File("out.eml"), 0));

    std::string name = "dd.eml";
    EXPECT_FALSE(mb.engine.ExtractMessage(mb.engine.TempFolder(), name, 0x3000));
    EXPECT_FALSE(std::filesystem::exists(mb.engine.TempFolder() + "dd.eml"));
}

TEST(Extraction, ZeroFillFollowsTheLastHeaderRead)
{
    struct Case {
        const char* name;
        std::uint32_t sizes[3];
        bool filled;
    };
    const Case cases[] = {
        {"all 512", {512, 512, 512}, false},
        {"last block 0x1000", {512, 512, 0x1000}, true},
        {"first block 0x1000", {0x1000, 512, 512}, false},
        {"deleted 0x1FC", {0x1FC, 0x1FC, 0x1FC}, true},
    };
    std::string text = Pattern(1200, 'A');
    text[3] = '\0';       // first block
    text[600] = '\0';     // second block
    text[1100] = '\0';    // third block
    std::string filled = text;
    std::replace(filled.begin(), filled.end(), '\0', '_');

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMailboxImage img = WithHeader();
        img.Chain({0x3000, 0x3210, 0x3420}, text);
        // Overwrites the word at offset 4 of each block's header, with the blocks 0x210 apart;
        // only the last header read decides the fill, so 0x1000 in the first block changes
        // nothing, while 0x1000 or 0x1FC in the last block turns the fill on.
        for (int i = 0; i < 3; ++i)
            img.Put32(0x3000 + 0x210 * static_cast<std::uint32_t>(i) + 4, c.sizes[i]);
        CMailboxOnDisk mb(img);
        // Starting the mark at the opposite of the expected value shows that extraction writes it
        // either way.
        bool mark = !c.filled;
        EXPECT_EQ(ExtractTo(mb, 0x3000, nullptr, &mark), c.filled ? filled : text);
        EXPECT_EQ(mark, c.filled);
        std::string name = "dd.eml";
        ASSERT_TRUE(mb.engine.ExtractMessage(mb.engine.TempFolder(), name, 0x3000));
        // The named-file route records the same mark on the engine.
        EXPECT_EQ(mb.engine.ZeroFillMark(), c.filled);
        EXPECT_EQ(ReadFileBytes(mb.engine.TempFolder() + name), c.filled ? filled : text);
    }
}

TEST(Extraction, PreviewLeavesTheRunsMarkAlone)
{
    CMailboxImage img = WithHeader();
    // The 0x1FC size of this block sets the engine's mark; a later preview of the 512 block
    // reports false through its own pointer and must leave the engine's mark set.
    img.Block(0x3000, 0x1FC, 10, 0, "0123456789");
    img.Block(0x4000, 512, 10, 0, "abcdefghij");
    CMailboxOnDisk mb(img);
    std::string name = "dd.eml";
    ASSERT_TRUE(mb.engine.ExtractMessage(mb.engine.TempFolder(), name, 0x3000));
    ASSERT_TRUE(mb.engine.ZeroFillMark());
    bool previewMark = true;
    ASSERT_TRUE(mb.engine.ExtractMessageTo(mb.dir.File("p.eml"), 0x4000, &previewMark));
    EXPECT_FALSE(previewMark);
    EXPECT_TRUE(mb.engine.ZeroFillMark());
}

TEST(Extraction, DataLengthAbove512GivesItsFirst512Bytes)
{
    CMailboxImage img = WithHeader();
    const std::string first = Pattern(700, 'a');
    // A data length of 700 in a 512 block yields only its first 512 bytes before the chain moves
    // on to the next block.
    img.Block(0x3000, 512, 700, 0x4000, first);
    img.Block(0x4000, 512, 5, 0, "tail!");
    CMailboxOnDisk mb(img);
    EXPECT_EQ(ExtractTo(mb, 0x3000), first.substr(0, 512) + "tail!");
}

TEST(Extraction, ChainsThatLeaveTheFile)
{
    {
        SCOPED_TRACE("next offset beyond the end");
        CMailboxImage img = WithHeader();
        // A next offset far past the end stops the chain after this block's data, and the
        // extraction still counts as a success.
        img.Block(0x3000, 512, 4, 0x7FFFFF00, "abcd");
        CMailboxOnDisk mb(img);
        bool ok = false;
        EXPECT_EQ(ExtractTo(mb, 0x3000, &ok), "abcd");
        EXPECT_TRUE(ok);
        std::string name = "dd.eml";
        ASSERT_TRUE(mb.engine.ExtractMessage(mb.engine.TempFolder(), name, 0x3000));
        // The offset beyond the end is claimed too.
        EXPECT_EQ(mb.engine.ClaimedBlocks().Order(), (std::vector<std::uint32_t>{0x3000, 0x7FFFFF00}));
    }
    {
        SCOPED_TRACE("data cut by the end of the file");
        CMailboxImage img = WithHeader();
        img.Block(0x3000, 512, 400, 0, "short");
        // The file stops 5 bytes into the data although the header claims 400, so only those 5
        // bytes come out.
        img.bytes.resize(0x3010 + 5);
        CMailboxOnDisk mb(img);
        EXPECT_EQ(ExtractTo(mb, 0x3000), "short");
    }
    {
        SCOPED_TRACE("header cut by the end of the file");
        CMailboxImage img = WithHeader();
        img.Block(0x3000, 512, 3, 0x4000, "abc");
        // This second header, once cut short, adds nothing, and the first block's data stands.
        img.Block(0x4000, 512, 400, 0, "");
        img.bytes.resize(0x4000 + 10); // the second header lacks its next field
        CMailboxOnDisk mb(img);
        EXPECT_EQ(ExtractTo(mb, 0x3000), "abc");
    }
}

TEST(Extraction, LoopingChainsEnd)
{
    struct Case {
        const char* name;
        std::uint32_t nextOfLast;
    };
    // Each case closes the loop at a different block already read, including the last block
    // itself.
    const Case cases[] = {{"last points to first", 0x3000}, {"last points to itself", 0x5000},
                          {"last points to middle", 0x4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMailboxImage img = WithHeader();
        img.Block(0x3000, 512, 3, 0x4000, "AAA");
        img.Block(0x4000, 512, 3, 0x5000, "BBB");
        img.Block(0x5000, 0x1FC, 3, c.nextOfLast, "CCC");
        CMailboxOnDisk mb(img);
        // Cut before the first repeated block; the mark is that of the last block read.
        EXPECT_EQ(ExtractTo(mb, 0x3000), "AAABBBCCC");
        std::string name = "dd.eml";
        ASSERT_TRUE(mb.engine.ExtractMessage(mb.engine.TempFolder(), name, 0x3000));
        EXPECT_TRUE(mb.engine.ZeroFillMark());
        // Exactly the three distinct blocks are claimed, none of them twice.
        EXPECT_EQ(mb.engine.ClaimedBlocks().Order().size(), 3u);
    }
}

TEST(Extraction, LongLoopingChainEnds)
{
    // 200 blocks, the last pointing back to the 100th: past the short-chain bookkeeping.
    CMailboxImage img = WithHeader();
    std::string expected;
    // The blocks sit 0x20 apart, which leaves room for a 16-byte header and 2 bytes of data; the
    // last block links back to block 100 at 0x3000 + 0xC80 = 0x3C80, where the walk must stop.
    for (std::uint32_t i = 0; i < 200; ++i) {
        const std::uint32_t at = 0x3000 + 0x20 * i;
        const std::uint32_t next = i + 1 < 200 ? at + 0x20 : 0x3000 + 0x20 * 100;
        // Block i carries its last digit and an 'x', e.g. block 137 gives "7x", so the expected
        // text is 400 bytes with each block read once.
        img.Block(at, 512, 2, next, std::to_string(i % 10) + "x");
        expected += std::to_string(i % 10) + "x";
    }
    CMailboxOnDisk mb(img);
    EXPECT_EQ(ExtractTo(mb, 0x3000), expected);
}

TEST(Extraction, OverlappingBlocksCannotMakeAMessageLargerThanTheFile)
{
    // Every 4-byte position holds its own offset: each block's next field names the block 12
    // bytes on and its data length reads as more than 512, so 512 bytes would be copied for
    // every 12 bytes of file.
    CMailboxImage img;
    img.EnsureSize(64 * 1024);
    for (std::uint32_t p = 0; p < img.bytes.size(); p += 4)
        img.Put32(p, p);
    CMailboxOnDisk mb(img);
    std::string text;
    // Extraction from offset 16 must end with no more bytes than the file holds, yet within 512
    // bytes of that size, so it is the size bound that stops it.
    ASSERT_TRUE(mb.engine.ExtractMessageToBuffer(16, text));
    EXPECT_LE(text.size(), img.bytes.size());
    EXPECT_GT(text.size(), img.bytes.size() - 512);

    // The whole run over such a file ends, with every message within the same bound.
    CRecordingObserver obs;
    CRecordingSink sink;
    // A whole run over the same file must also end and report the final status.
    ASSERT_TRUE(mb.engine.Run(mb.path, obs, sink));
    EXPECT_EQ(obs.statuses.back(), std::string(texts::kRepairingDone));
    for (const auto& m : sink.messages)
        EXPECT_LE(m.text.size(), img.bytes.size());
}

TEST(Extraction, BusyNamesAreReplacedInsideTheTempFolder)
{
    CMailboxImage img = WithHeader();
    img.Block(0x3000, 512, 5, 0, "hello");
    CMailboxOnDisk mb(img);
    const std::string folder = mb.engine.TempFolder();
    // A folder cannot be deleted as a file, so these names stay busy.
    ASSERT_TRUE(std::filesystem::create_directory(folder + "dd.eml"));
    std::string name = "dd.eml";
    ASSERT_TRUE(mb.engine.ExtractMessage(folder, name, 0x3000));
    // The busy name gets a '0' in front of it.
    EXPECT_EQ(name, "0dd.eml");
    EXPECT_EQ(ReadFileBytes(folder + name), "hello");

    ASSERT_TRUE(std::filesystem::remove(folder + "0dd.eml"));
    ASSERT_TRUE(std::filesystem::create_directory(folder + "0dd.eml"));
    name = "dd.eml";
    ASSERT_TRUE(mb.engine.ExtractMessage(folder, name, 0x3000));
    // With both names taken, some other name is chosen: it stays in the folder, has no separator
    // and still ends in .eml.
    EXPECT_NE(name, "dd.eml");
    EXPECT_NE(name, "0dd.eml");
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_TRUE(name.ends_with(".eml"));
    EXPECT_EQ(ReadFileBytes(folder + name), "hello");

    // A file already there is replaced.
    std::ofstream(folder + "x.eml") << "old contents that are longer";
    name = "x.eml";
    ASSERT_TRUE(mb.engine.ExtractMessage(folder, name, 0x3000));
    EXPECT_EQ(name, "x.eml");
    // The old file was longer than the new text, so equal bytes show that it was truncated and not
    // overwritten in place.
    EXPECT_EQ(ReadFileBytes(folder + name), "hello");
}

// Makes a symbolic link at link to target; false where the system lets this user make none
// (Windows without developer mode or the privilege).
bool MakeSymbolicLink(const std::string& target, const std::string& link)
{
#ifdef _WIN32
    constexpr DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // A nonzero result from CreateSymbolicLinkW means the link was made.
    return ::CreateSymbolicLinkW(std::filesystem::path(link).c_str(), std::filesystem::path(target).c_str(),
                                 kUnprivileged) != 0;
#else
    // This overload throws on failure, so reaching the return means the link exists.
    std::filesystem::create_symlink(target, link);
    return true;
#endif
}

TEST(Extraction, OutputNeverFollowsASymbolicLink)
{
    CMailboxImage img = WithHeader();
    img.Block(0x3000, 512, 5, 0, "hello");
    CMailboxOnDisk mb(img);
    const std::string target = mb.dir.File("victim");
    std::ofstream(target) << "keep";
    const std::string link = mb.dir.File("link.eml");
    if (!MakeSymbolicLink(target, link))
        GTEST_SKIP() << "no symbolic link can be made here";
    // The result is checked only off Windows, hence the attribute.
    [[maybe_unused]] const bool written = mb.engine.ExtractMessageTo(link, 0x3000);
#ifndef _WIN32
    EXPECT_FALSE(written); // refused; on Windows the link may be replaced by the file instead
#endif
    // Whatever the call did, the file behind the link keeps its contents.
    EXPECT_EQ(ReadFileBytes(target), "keep");

    // In the temp folder a planted link is removed, not written through.
    ASSERT_TRUE(MakeSymbolicLink(target, mb.engine.TempFolder() + "dd.eml"));
    std::string name = "dd.eml";
    ASSERT_TRUE(mb.engine.ExtractMessage(mb.engine.TempFolder(), name, 0x3000));
    EXPECT_EQ(ReadFileBytes(target), "keep");
    // The message lands under the returned name, while the target of the planted link stays as it
    // was.
    EXPECT_EQ(ReadFileBytes(mb.engine.TempFolder() + name), "hello");
}

TEST(Extraction, TempFolderIsPrivateAndRemovedWithTheEngine)
{
    std::string folder;
    {
        CDbxRecovery engine;
        folder = engine.TempFolder();
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder.back(), '/');
        EXPECT_TRUE(std::filesystem::is_directory(folder));
#ifndef _WIN32
        // lstat rather than stat, so a link standing in the folder's place would not pass as a
        // directory; mode 0700 lets only the owner read, write or enter.
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
        // A file left inside must not keep the folder alive once the engine is gone.
        std::ofstream(folder + "dd.eml") << "x";
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(Extraction, EveryMessageOfAWrittenMailboxComesOutByteForByte)
{
    // A fixed seed makes the 120 messages and their layout the same on every run.
    std::mt19937 rng(7);
    CMailboxWriter writer;
    writer.SetScatterPercent(30, 11);
    for (unsigned i = 0; i < 120; ++i)
        writer.AddMessage(MakeMessageText(rng, i));
    CMailboxOnDisk mb(writer.Build());
    for (const WrittenMessage& m : writer.Messages())
        EXPECT_EQ(ExtractTo(mb, m.firstBlock), m.text) << "message at " << m.firstBlock;
}

} // namespace
} // namespace mendora::test
