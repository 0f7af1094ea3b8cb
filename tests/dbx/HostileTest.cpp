// Hostile mailboxes, each run whole (index walk, scan, chain rebuild, every message parsed into
// the catalogue): the run must end, stay within a bounded amount of memory and still list every
// message that the file holds readably. Hangs are caught by the test timeout and sanitizer
// reports by the sanitizer builds; the unit tests of each part look at the details.
#include "DbxTestUtil.h"
#include "catalogue/Catalogue.h"
#include "dbx/ByteOrder.h"
#include "dbx/IndexNode.h"
#include "dbx/MessageInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// --- the memory the process's C++ code holds -------------------------------------------------
// Every allocation through operator new is counted with its size, so that the peak of what is
// live during one run can be read. Allocations of the C libraries (GMime) are not counted; they
// hold one parsed message at a time.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHead = alignof(std::max_align_t);

void* CountedNew(std::size_t n)
{
    void* p = std::malloc(n + kHead);
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const std::size_t now = g_live.fetch_add(n) + n;
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + kHead;
}

void CountedDelete(void* p) noexcept
{
    if (!p)
        return;
    char* head = static_cast<char*>(p) - kHead;
    g_live.fetch_sub(*reinterpret_cast<std::size_t*>(head));
    std::free(head);
}
} // namespace

void* operator new(std::size_t n) { return CountedNew(n); }
void* operator new[](std::size_t n) { return CountedNew(n); }
void operator delete(void* p) noexcept { CountedDelete(p); }
void operator delete[](void* p) noexcept { CountedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedDelete(p); }
// The forms that do not throw too: the library's temporary buffers use them, and a sanitizer's
// own would hand out memory without the size in front.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return CountedNew(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedDelete(p); }

namespace mendora::test {
namespace {

using E = CMailboxImage::Entry;
using A = CMailboxImage;

constexpr std::size_t kMemoryLimit = 256u << 20;

// A message that the catalogue lists, known by its tag.
std::string Keep(const std::string& tag, std::size_t bodyBytes = 20)
{
    return "From: anna@example.net\r\nTo: ben@example.org\r\nSubject: keep " + tag +
           "\r\n\r\n" + std::string(bodyBytes, 'b') + "\r\n";
}

// A mailbox file in a scratch folder and the tags of the messages it holds readably.
struct Hostile {
    CScratchDir dir;
    std::string path = dir.File("hostile.dbx");
    std::vector<std::string> readable;
    std::string skip; // why the case cannot be made here, when it cannot

    void Save(const CMailboxImage& img) { img.Save(path); }
};

// An index of one node at 0x2500 whose entries name message-information objects at 0x2780,
// 0x2800, ... each pointing to the block offset given.
void SmallIndex(CMailboxImage& img, const std::vector<std::uint32_t>& firstBlocks)
{
    img.Header(static_cast<std::uint32_t>(firstBlocks.size()), 0x2500);
    std::vector<E> entries;
    for (std::size_t i = 0; i < firstBlocks.size(); ++i) {
        const std::uint32_t info = 0x2780 + 0x80 * static_cast<std::uint32_t>(i);
        img.Info(info, {A::Inline(0, static_cast<std::uint32_t>(i + 1)),
                        A::DataU32(4, firstBlocks[i])});
        entries.push_back({info});
    }
    img.Node(0x2500, 0, entries);
}

// --- the cases -------------------------------------------------------------------------------

void IndexCountNearTheTop(Hostile& h)
{
    CMailboxImage img;
    SmallIndex(img, {0x3000});
    img.Put32(0xC4, 0xFFFFFFF0);
    img.Chain({0x3000, 0x3210}, Keep("indexed", 700));
    h.readable = {"indexed"};
    h.Save(img);
}

void BodyLengthAtTheTop(Hostile& h)
{
    CMailboxImage img;
    SmallIndex(img, {0x3000, 0x3400});
    img.InfoRaw(0x2780, 0xFFFFFFFF, 1, "\x84\x00\x30\x00"); // attribute 4 inline: 0x3000
    img.Chain({0x3000}, Keep("huge body"));
    img.Chain({0x3400}, Keep("next object"));
    h.readable = {"huge body", "next object"};
    h.Save(img);
}

void TreeTenThousandLevelsDeep(Hostile& h)
{
    constexpr std::uint32_t kLevels = 10000, kFirst = 0x3000, kStride = 0x280;
    const std::uint32_t info = kFirst + kLevels * kStride;
    CMailboxImage img;
    img.Header(2, kFirst);
    for (std::uint32_t l = 0; l < kLevels; ++l) {
        const std::uint32_t at = kFirst + l * kStride;
        const std::uint32_t child = l + 1 < kLevels ? at + kStride : 0;
        // The root holds one value; the deepest node holds the other.
        std::vector<E> entries;
        if (l == 0 || l + 1 == kLevels)
            entries.push_back({info});
        img.Node(at, l == 0 ? 0 : at - kStride, entries, child, l == 0 ? 1 : 0);
    }
    const std::uint32_t block = info + 0x40;
    img.Info(info, {A::DataU32(4, block)});
    img.Chain({block}, Keep("deep"));
    h.readable = {"deep"};
    h.Save(img);
}

void SameChildFromEveryEntry(Hostile& h)
{
    constexpr std::uint32_t kLevels = 10;
    CMailboxImage img;
    img.Header(60, 0x3000);
    const std::uint32_t info = 0x3000 + kLevels * 0x280;
    for (std::uint32_t l = 0; l < kLevels; ++l) {
        const std::uint32_t at = 0x3000 + l * 0x280;
        std::vector<E> entries(51, E{info, l + 1 < kLevels ? at + 0x280 : 0, 0});
        img.Node(at, l == 0 ? 0 : at - 0x280, entries);
    }
    img.Info(info, {A::DataU32(4, info + 0x40)});
    img.Chain({info + 0x40}, Keep("shared child"));
    img.Chain({info + 0x400}, Keep("lost beside it"));
    h.readable = {"shared child", "lost beside it"};
    h.Save(img);
}

void NodesNamingEachOther(Hostile& h)
{
    CMailboxImage img;
    img.Header(3, 0x3000);
    img.Node(0x3000, 0, {{0x4400, 0x4000, 2}});
    img.Node(0x4000, 0x3000, {{0x4480, 0x3000, 1}});
    img.Info(0x4400, {A::DataU32(4, 0x5000)});
    img.Info(0x4480, {A::DataU32(4, 0x5400)});
    img.Chain({0x5000}, Keep("parent"));
    img.Chain({0x5400}, Keep("child"));
    h.readable = {"parent", "child"};
    h.Save(img);
}

void LastBlockPointsToTheFirst(Hostile& h)
{
    CMailboxImage img;
    SmallIndex(img, {0x3000});
    img.Chain({0x3000, 0x3210, 0x3420}, Keep("loop", 1100));
    img.Put32(0x3420 + 12, 0x3000);
    h.readable = {"loop"};
    h.Save(img);
}

void ChainThroughABlockBeyondTheEnd(Hostile& h)
{
    CMailboxImage img;
    SmallIndex(img, {0x3000});
    const std::string text = Keep("leaves the file");
    img.Block(0x3000, 512, static_cast<std::uint32_t>(text.size()), 0x7FFFFF00, text);
    img.EnsureSize(0x3000 + 0x210);
    h.readable = {"leaves the file"};
    h.Save(img);
}

void AttributeEntriesPastTheBody(Hostile& h)
{
    CMailboxImage img;
    SmallIndex(img, {0x3000});
    // 200 entries declared in an 8-byte body: attribute 4 inline, then one data entry whose
    // position lies far beyond the body.
    img.InfoRaw(0x2780, 8, 200, std::string("\x84\x00\x30\x00\x08\xFF\xFF\x00", 8));
    img.Chain({0x3000}, Keep("short body"));
    h.readable = {"short body"};
    h.Save(img);
}

// Every 4-byte position of a long stretch holds its own offset, so each is a scan candidate and
// names the next as its successor; one real message lies after the stretch.
void SelfOffsetsEverywhere(Hostile& h)
{
    constexpr std::uint32_t kStretch = 4u << 20;
    CMailboxImage img;
    img.EnsureSize(kStretch + 0x1000);
    for (std::uint32_t p = 0; p < kStretch; p += 4)
        img.Put32(p, p);
    img.Chain({kStretch + 0x100, kStretch + 0x400}, Keep("after the stretch", 800));
    h.readable = {"after the stretch"};
    h.Save(img);
}

// A deleted message of 4 MB made to be repaired slowly: header lines without end, folded
// parameters and many boundaries, then dashed delimiter lines of them all with part headers, so
// that each block's pointer word lies in a header and has many readings.
void DeletedMessageMadeToBeReadSlowly(Hostile& h)
{
    std::string text = "Subject: keep slow repair\r\n";
    for (unsigned i = 0; text.size() < (1u << 20); ++i)
        text += "Content-Type: multipart/mixed;\r\n\tboundary=\"b" + std::to_string(i % 500) +
                "\";\r\n\tname=\"n" + std::to_string(i) + "\"\r\n";
    text += "\r\n";
    for (unsigned i = 0; text.size() < (4u << 20); ++i) {
        const std::string b = "b" + std::to_string(i % 500);
        text += "--" + b + "\r\nContent-Type: text/plain;\r\n\tname=\"n" + std::to_string(i) +
                "\"\r\n--" + b + "--\r\n";
    }
    std::vector<std::uint32_t> blocks;
    for (std::size_t k = 0; k * 512 < text.size(); ++k)
        blocks.push_back(0x3000 + static_cast<std::uint32_t>(k) * 0x210);
    CMailboxImage img;
    img.Header(0, 0);
    img.DeletedChain(blocks, text);
    h.readable = {"slow repair"};
    h.Save(img);
}

// A chain of millions of empty blocks, 16 bytes apart, before the blocks that hold the text.
void LongChainOfEmptyBlocks(Hostile& h)
{
    constexpr std::uint32_t kFirst = 0x3000, kEmpty = 2u << 20;
    const std::uint32_t text = kFirst + 16 * kEmpty;
    CMailboxImage img;
    SmallIndex(img, {kFirst});
    img.EnsureSize(text + 0x1000);
    for (std::uint32_t i = 0; i < kEmpty; ++i)
        img.Block(kFirst + 16 * i, 512, 0, kFirst + 16 * (i + 1), "");
    img.Chain({text, text + 0x210}, Keep("after empty blocks", 600));
    h.readable = {"after empty blocks"};
    h.Save(img);
}

// A sparse file of 2 GB: an index at its start naming a message at its end, and a lost message
// beside it.
// A 2 GB sparse file: head at its start, tail at kInfo near its end.
constexpr std::uint64_t kSparseSize = 2ull << 30;
constexpr std::uint32_t kInfo = static_cast<std::uint32_t>(kSparseSize - 0x1000);

void WriteSparse(Hostile& h, const CMailboxImage& head, const CMailboxImage& tail)
{
    const int fd = ::open(h.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (::ftruncate(fd, static_cast<off_t>(kSparseSize)) != 0) {
        h.skip = "the file system refuses a 2 GB sparse file";
        ::close(fd);
        return;
    }
    ASSERT_EQ(::pwrite(fd, head.bytes.data(), head.bytes.size(), 0),
              static_cast<ssize_t>(head.bytes.size()));
    ASSERT_EQ(::pwrite(fd, tail.bytes.data(), tail.bytes.size(), kInfo),
              static_cast<ssize_t>(tail.bytes.size()));
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 > (64u << 20))
        h.skip = "the file system does not keep the file sparse";
}

// One message listed at the end of the file and one lost there. With a long body, the first
// object of the index also says its body runs to the end of the file.
void TwoGigabytesSparse(Hostile& h, bool longBody)
{
    CMailboxImage head;
    if (longBody) {
        head.Header(2, 0x2500);
        head.Node(0x2500, 0, {{0x2780}, {kInfo}});
        const auto length = static_cast<std::uint32_t>(kSparseSize - 0x2780 - MessageInfo::kHeaderSize);
        head.InfoRaw(0x2780, length, 1, "\x84\x00\x30\x00"); // attribute 4 inline: 0x3000
        head.Chain({0x3000}, Keep("long body"));
    } else {
        head.Header(1, 0x2500);
        head.Node(0x2500, 0, {{kInfo}});
    }
    CMailboxImage tail; // laid out at offset 0, moved to the end
    tail.Info(0, {A::DataU32(4, kInfo + 0x100)});
    tail.Put32(0, kInfo);
    tail.Chain({0x100}, Keep("at the end"));
    tail.Put32(0x100, kInfo + 0x100);
    tail.Chain({0x600}, Keep("lost at the end"));
    tail.Put32(0x600, kInfo + 0x600);
    WriteSparse(h, head, tail);
    if (h.skip.empty())
        h.readable = {"at the end", "lost at the end"};
    if (longBody)
        h.readable.push_back("long body");
}

// A well-formed mailbox cut inside one kind of structure. Readable are the messages whose
// blocks all lie wholly before the cut.
enum class Cut { Header, IndexNode, MessageInfo, BlockHeader, BlockData };

void Truncated(Hostile& h, Cut cut)
{
    CMailboxWriter writer;
    for (unsigned i = 0; i < 6; ++i)
        writer.AddMessage(Keep("message " + std::to_string(i), 300 + 250 * i), i % 3 == 2);
    std::vector<std::uint8_t> bytes = writer.Build();
    const auto word = [&](std::size_t at) { return LoadU32LE(bytes.data() + at); };
    const std::uint32_t root = word(0xE4);
    const std::uint32_t firstInfo = word(root + IndexNode::kEntriesAt);
    const WrittenMessage& last = writer.Messages().back();
    std::uint64_t at = 0;
    switch (cut) {
    case Cut::Header: at = 0x100; break;
    case Cut::IndexNode: at = root + 0x30; break;
    case Cut::MessageInfo: at = firstInfo + 6; break;
    case Cut::BlockHeader: at = last.blocks.back() + 8; break;
    case Cut::BlockData: at = last.blocks.back() + 16 + 40; break;
    }
    ASSERT_LT(at, bytes.size());
    bytes.resize(at);
    for (std::size_t i = 0; i < writer.Messages().size(); ++i) {
        const WrittenMessage& m = writer.Messages()[i];
        bool whole = true;
        for (std::uint32_t b : m.blocks)
            whole = whole && b + 0x210u <= at;
        if (whole)
            h.readable.push_back("message " + std::to_string(i));
    }
    CMailboxImage img;
    img.bytes = std::move(bytes);
    h.Save(img);
}

struct Case {
    const char* name;
    void (*make)(Hostile&);
};

const Case kCases[] = {
    {"IndexCountFFFFFFF0", IndexCountNearTheTop},
    {"BodyLengthFFFFFFFF", BodyLengthAtTheTop},
    {"Tree10000LevelsDeep", TreeTenThousandLevelsDeep},
    {"SameChildFrom51EntriesTenLevelsDown", SameChildFromEveryEntry},
    {"NodesNamingEachOtherAsParentAndChild", NodesNamingEachOther},
    {"LastBlockPointsToTheFirst", LastBlockPointsToTheFirst},
    {"ChainThroughABlockBeyondTheEnd", ChainThroughABlockBeyondTheEnd},
    {"AttributeEntriesPastTheBody", AttributeEntriesPastTheBody},
    {"SelfOffsetAtEveryWord", SelfOffsetsEverywhere},
    {"LongChainOfEmptyBlocks", LongChainOfEmptyBlocks},
    {"DeletedMessageMadeToBeReadSlowly", DeletedMessageMadeToBeReadSlowly},
    {"TwoGigabyteSparseFile", [](Hostile& h) { TwoGigabytesSparse(h, false); }},
    {"BodyLengthToTheEndOfATwoGigabyteFile", [](Hostile& h) { TwoGigabytesSparse(h, true); }},
    {"TruncatedInTheHeader", [](Hostile& h) { Truncated(h, Cut::Header); }},
    {"TruncatedInAnIndexNode", [](Hostile& h) { Truncated(h, Cut::IndexNode); }},
    {"TruncatedInAMessageInfo", [](Hostile& h) { Truncated(h, Cut::MessageInfo); }},
    {"TruncatedInABlockHeader", [](Hostile& h) { Truncated(h, Cut::BlockHeader); }},
    {"TruncatedInBlockData", [](Hostile& h) { Truncated(h, Cut::BlockData); }},
};

class CQuietObserver : public IRecoveryObserver {
public:
    std::atomic<bool> finished{false};
    void OnStatusText(std::string_view text) override
    {
        if (text == texts::kRepairingDone)
            finished = true;
    }
    void OnProgressPosition(int) override {}
    void OnMessageBox(std::string_view, std::string_view, unsigned) override {}
};

class HostileMailbox : public ::testing::TestWithParam<Case> {};

TEST_P(HostileMailbox, RunEndsInBoundedMemoryAndListsEveryReadableMessage)
{
    Hostile h;
    GetParam().make(h);
    if (HasFatalFailure())
        return;
    if (!h.skip.empty())
        GTEST_SKIP() << h.skip;

    CCatalogue catalogue;
    CQuietObserver observer;
    g_peak = g_live.load();
    const std::size_t before = g_live.load();
    {
        CDbxRecovery engine;
        CCatalogueSink sink(catalogue, 1);
        ASSERT_TRUE(engine.Run(h.path, observer, sink));
    }
    const std::size_t peak = g_peak.load() - before;
    EXPECT_TRUE(observer.finished);
    EXPECT_LT(peak, kMemoryLimit) << "peak of " << (peak >> 20) << " MB during the run";
    std::cout << "[ memory   ] peak " << (peak >> 10) << " KB; " << h.readable.size()
              << " readable messages\n";

    std::set<std::string> listed;
    for (const RecoveredMessage& row : catalogue.Rows())
        listed.insert(row.subject);
    for (const std::string& tag : h.readable)
        EXPECT_TRUE(listed.count("keep " + tag)) << "not listed: " << tag;
}

// Chains far longer than any message: copying one out must take memory that does not grow with
// the chain, and a chain that comes back to a block it has passed is still cut just before it.
TEST(LongChains, CutBeforeTheFirstRepeatedBlockInLittleMemory)
{
    struct ChainCase {
        const char* name;
        std::uint32_t blocks;   // 32 bytes apart, from 0x3000
        std::uint32_t dataLength;
        std::int64_t backTo;    // the block the last one points to; -1: the chain ends
        std::size_t maxPeak;
    };
    const ChainCase cases[] = {
        {"two million empty blocks", 2u << 20, 0, -1, 16u << 20},
        {"empty blocks in a loop", 2u << 20, 0, 12345, 16u << 20},
        {"one byte each, back to the middle", 200000, 1, 100000, 32u << 20},
        {"one byte each, back to the first", 200000, 1, 0, 32u << 20},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMailboxImage img;
        img.bytes.resize(0x3000 + std::size_t{32} * c.blocks + 0x100);
        std::string expected;
        for (std::uint32_t i = 0; i < c.blocks; ++i) {
            const std::uint32_t at = 0x3000 + 32 * i;
            std::uint32_t next = at + 32;
            if (i + 1 == c.blocks)
                next = c.backTo < 0 ? 0 : 0x3000 + 32 * static_cast<std::uint32_t>(c.backTo);
            std::uint8_t* p = img.bytes.data() + at;
            StoreU32LE(p, at);
            StoreU32LE(p + 4, 512);
            StoreU32LE(p + 8, c.dataLength);
            StoreU32LE(p + 12, next);
            p[16] = static_cast<std::uint8_t>('a' + i % 26);
            if (c.dataLength)
                expected += static_cast<char>('a' + i % 26);
        }
        if (c.dataLength == 0)
            img.Put32(0x3000 + 32 * (c.blocks - 1) + 8, 1); // the chain holds one byte in all
        CMailboxOnDisk mb(img);
        img.bytes = {};
        const std::string out = mb.dir.File("out.eml");
        g_peak = g_live.load();
        const std::size_t before = g_live.load();
        ASSERT_TRUE(mb.engine.ExtractMessageTo(out, 0x3000));
        EXPECT_LT(g_peak.load() - before, c.maxPeak);
        if (c.dataLength)
            EXPECT_EQ(ReadFileBytes(out), expected);
        else
            EXPECT_EQ(ReadFileBytes(out), std::string(1, static_cast<char>('a' + (c.blocks - 1) % 26)));
    }
}

// A file made of nothing but tiny messages, one per block, each listed (4 GiB of them would be
// eight million rows): a row must be kept in well under what an unpacked row alone takes, or
// such a file runs the machine out of memory long before its end.
TEST(TinyMessages, EachRowTakesLittleMemory)
{
    constexpr std::uint32_t kMessages = 40000, kFirst = 0x3000, kStride = 0x210;
    CMailboxImage img;
    img.bytes.resize(kFirst + std::size_t{kStride} * kMessages);
    for (std::uint32_t i = 0; i < kMessages; ++i) {
        const std::uint32_t at = kFirst + kStride * i;
        const std::string text = "Subject: m" + std::to_string(i) + "\r\n\r\n";
        std::uint8_t* p = img.bytes.data() + at;
        StoreU32LE(p, at);
        StoreU32LE(p + 4, 0x200);
        StoreU32LE(p + 8, static_cast<std::uint32_t>(text.size()));
        StoreU32LE(p + 12, 0);
        std::copy(text.begin(), text.end(), p + 16);
    }
    CScratchDir dir;
    const std::string path = dir.File("tiny.dbx");
    img.Save(path);
    img.bytes = {};

    CCatalogue catalogue;
    CQuietObserver observer;
    const std::size_t before = g_live.load();
    {
        CDbxRecovery engine;
        CCatalogueSink sink(catalogue, 1);
        ASSERT_TRUE(engine.Run(path, observer, sink));
    }
    const std::size_t perRow = (g_live.load() - before) / kMessages;
    std::cout << "[ memory   ] " << perRow << " bytes a row\n";
    ASSERT_EQ(catalogue.RowCount(), kMessages);
    EXPECT_EQ(catalogue.RowByArrival(kMessages - 1).subject, "m" + std::to_string(kMessages - 1));
    EXPECT_LT(perRow, sizeof(RecoveredMessage) / 2);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileMailbox, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace mendora::test
