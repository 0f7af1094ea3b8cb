/*
 * Builds mailbox files for tests byte by byte. CMailboxImage writes little-endian words, tree
 * nodes, message-information records and blocks (a 16-byte head plus up to 512 text bytes) into a
 * zero-filled buffer that only grows. CMailboxWriter uses it to lay out the messages added to it:
 * Build places each message's blocks from a fixed first free offset, lets a later message take
 * over one block of an earlier deleted one, and may shuffle a message's fresh blocks. It then
 * writes a record for each kept message and a tree over those records. The generators at the end
 * make seed-determined message texts and mixes of deleted mail, whose reuses must be registered
 * before Build runs.
 */
#include "MailboxBuilder.h"

#include "dbx/ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace mendora::test {

// ---------------------------------------------------------------------------------------------
// CMailboxImage

void CMailboxImage::EnsureSize(std::uint64_t size)
{
    // Only grows, padding with zeros, so each Put may write anywhere past the end and earlier
    // bytes stay as they were.
    if (bytes.size() < size)
        bytes.resize(size, 0);
}

void CMailboxImage::Put8(std::uint64_t at, std::uint8_t v)
{
    EnsureSize(at + 1);
    bytes[at] = v;
}

void CMailboxImage::Put16(std::uint64_t at, std::uint16_t v)
{
    EnsureSize(at + 2);
    // Words are stored little-endian whatever the host's byte order.
    StoreU16LE(bytes.data() + at, v);
}

void CMailboxImage::Put32(std::uint64_t at, std::uint32_t v)
{
    EnsureSize(at + 4);
    StoreU32LE(bytes.data() + at, v);
}

void CMailboxImage::PutBytes(std::uint64_t at, std::string_view data)
{
    EnsureSize(at + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

void CMailboxImage::Header(std::uint32_t indexCount, std::uint32_t indexRoot)
{
    // The header area runs to 0x24BC, where Build places the folder information; the index count
    // and root go at 0xC4 and 0xE4.
    EnsureSize(0x24BC);
    Put32(0x00, 0xFE12ADCF);
    Put32(0x04, 0x6F74FDC5);
    Put32(0x08, 0x11D1E366);
    Put32(0x0C, 0xC0004E9A);
    Put32(0xC4, indexCount);
    Put32(0xE4, indexRoot);
}

void CMailboxImage::Node(std::uint32_t at, std::uint32_t parent, const std::vector<Entry>& entries,
                         std::uint32_t firstChild, std::uint32_t firstChildCount, int entryCount)
{
    // A node spans 0x27C bytes, a 0x18-byte head and 51 entries of 12 bytes (0x18 + 51 × 12 =
    // 0x27C), which is why entries past the 51st are dropped below.
    EnsureSize(std::uint64_t(at) + 0x27C);
    Put32(at + 0x00, at);
    Put32(at + 0x08, firstChild);
    Put32(at + 0x0C, parent);
    // A negative entryCount writes the real number of entries; any other value is written as
    // given, so a test can store a count that disagrees with the entries.
    Put8(at + 0x11, static_cast<std::uint8_t>(entryCount < 0 ? entries.size() : entryCount));
    Put32(at + 0x14, firstChildCount);
    for (std::size_t i = 0; i < entries.size() && i < 51; ++i) {
        const std::uint64_t e = at + 0x18 + 12 * i;
        Put32(e + 0, entries[i].value);
        Put32(e + 4, entries[i].child);
        Put32(e + 8, entries[i].childCount);
    }
}

// Stored as a data attribute rather than inline, for values wider than the 24 bits an inline value
// keeps.
CMailboxImage::Attr CMailboxImage::DataU32(std::uint8_t id, std::uint32_t value)
{
    std::string b(4, '\0');
    StoreU32LE(reinterpret_cast<std::uint8_t*>(b.data()), value);
    return Data(id, b);
}

std::uint32_t CMailboxImage::Info(std::uint32_t at, const std::vector<Attr>& attrs)
{
    std::string entries;
    std::string data;
    for (const Attr& a : attrs) {
        // Each attribute is one 32-bit word with the id in the low byte: inline ones set 0x80 and
        // keep the value in the upper 24 bits, the others keep there the offset of their bytes
        // within the data area that follows all entry words.
        std::uint32_t w = a.id;
        if (a.isInline) {
            w |= 0x80 | (a.inlineValue << 8);
        } else {
            w |= static_cast<std::uint32_t>(data.size()) << 8;
            data += a.data;
        }
        std::uint8_t b[4];
        StoreU32LE(b, w);
        entries.append(reinterpret_cast<const char*>(b), 4);
    }
    // Padding makes the record, with its 12-byte head, end on a 4-byte boundary: 10 attributes and
    // 17 data bytes give a 57-byte body, padded to 60, so the record spans 72 bytes.
    std::string body = entries + data;
    while ((12 + body.size()) % 4 != 0)
        body.push_back('\0');
    InfoRaw(at, static_cast<std::uint32_t>(body.size()), static_cast<std::uint8_t>(attrs.size()),
            body);
    // Build adds this full record size to its cursor to place the next record.
    return static_cast<std::uint32_t>(12 + body.size());
}

void CMailboxImage::InfoRaw(std::uint32_t at, std::uint32_t bodyLength, std::uint8_t attrCount,
                            std::string_view body)
{
    // The head holds its own offset, the body length and attribute count as passed, a 16-bit total
    // size taken from the real body, and a fixed 1; passing length and count apart from the body
    // lets a test write records whose fields disagree.
    Put32(at + 0, at);
    Put32(at + 4, bodyLength);
    Put16(at + 8, static_cast<std::uint16_t>(12 + body.size()));
    Put8(at + 10, attrCount);
    Put8(at + 11, 1);
    PutBytes(at + 12, body);
}

void CMailboxImage::Block(std::uint32_t at, std::uint32_t blockSize, std::uint32_t dataLength,
                          std::uint32_t next, std::string_view data)
{
    // Head words: the block's own offset, its size, the number of text bytes it holds and the next
    // block's offset; the text starts at +16.
    Put32(at + 0, at);
    Put32(at + 4, blockSize);
    Put32(at + 8, dataLength);
    Put32(at + 12, next);
    PutBytes(at + 16, data);
}

void CMailboxImage::Chain(const std::vector<std::uint32_t>& offsets, std::string_view text,
                          std::uint32_t lastBlockSize)
{
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // Each block but the last takes 512 text bytes and the last takes the rest, e.g. 1100
        // bytes over three blocks give 512, 512 and 76, the last linking to 0; min keeps substr's
        // start in range when there are more offsets than text.
        const std::size_t from = std::min(text.size(), i * 512);
        const bool last = i + 1 == offsets.size();
        const std::string_view part = last ? text.substr(from) : text.substr(from, 512);
        Block(offsets[i], last ? lastBlockSize : 512, static_cast<std::uint32_t>(part.size()),
              last ? 0 : offsets[i + 1], part);
    }
}

void CMailboxImage::DeletedChain(const std::vector<std::uint32_t>& offsets, std::string_view text)
{
    // The chain is first written as a live one, then each head gets the fixed size and length
    // words, and the first text word is replaced by the previous block's offset (0 for the first
    // block), so each block loses its first four text bytes.
    Chain(offsets, text);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        Put32(offsets[i] + 4, 0x1FC);
        Put32(offsets[i] + 8, 0x210);
        Put32(offsets[i] + 16, i == 0 ? 0 : offsets[i - 1]);
    }
}

void CMailboxImage::Save(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check after the write reports failure to open or to write alike, as runtime_error naming
    // the path.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string DeletedMessageText(const std::vector<std::uint32_t>& offsets, std::string_view text,
                               std::string_view staleFill)
{
    // For offsets {A, B} and a 700-byte text: the first 512 bytes hold text bytes 0 to 511 with
    // the first four set to zero; the next 512 hold bytes 512 to 699, up to 324 bytes of
    // staleFill, then zeros, and begin with A's four little-endian bytes; every zero byte, also in
    // those words, becomes '_'.
    std::string out;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        std::string block(512, '\0');
        const std::size_t from = std::min(text.size(), i * 512);
        const std::string_view part = text.substr(from, 512);
        std::copy(part.begin(), part.end(), block.begin());
        for (std::size_t k = part.size(); k < 512; ++k)
            block[k] = k - part.size() < staleFill.size() ? staleFill[k - part.size()] : '\0';
        StoreU32LE(reinterpret_cast<std::uint8_t*>(block.data()), i == 0 ? 0 : offsets[i - 1]);
        std::replace(block.begin(), block.end(), '\0', '_');
        out += block;
    }
    return out;
}

std::size_t BlockCount(std::string_view text)
{
    // Rounds up to whole 512-byte blocks with at least one: 0 and 512 bytes give 1, 513 gives 2.
    return std::max<std::size_t>(1, (text.size() + 511) / 512);
}

// ---------------------------------------------------------------------------------------------
// CMailboxWriter

namespace {

// The first free offset lies past the header and the 0x618-byte folder information; each block
// slot is 0x210, a 16-byte head plus 512 text bytes.
constexpr std::uint32_t kFirstFree = 0x24BC + 0x618;
constexpr std::uint32_t kBlockStride = 0x210;

std::string HeaderValue(const std::string& text, std::string_view name)
{
    // Walks the header lines up to the first empty one and returns the value of the first field
    // whose name matches without regard to case, leading spaces removed; continuation lines are
    // not joined, and a missing field gives an empty string.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t eol = text.find("\r\n", at);
        if (eol == std::string::npos)
            eol = text.size();
        if (eol == at)
            break; // end of the header
        std::string_view line(text.data() + at, eol - at);
        // The colon must follow the name directly, so "Subject" does not match "Subjects:", and
        // the size test keeps that index in range.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            std::string_view v = line.substr(name.size() + 1);
            while (!v.empty() && v.front() == ' ')
                v.remove_prefix(1);
            return std::string(v);
        }
        at = eol + 2;
    }
    return {};
}

std::string FileTime(std::uint64_t unixSeconds)
{
    // Converts Unix seconds to 100-nanosecond ticks counted from 1601, the Windows FILETIME form,
    // stored as 8 little-endian bytes.
    std::uint64_t ft = (unixSeconds + 11644473600ull) * 10000000ull;
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<char>((ft >> (8 * i)) & 0xFF);
    return b;
}

std::string Z(std::string s)
{
    // Appends the terminating zero byte the string attributes carry.
    s.push_back('\0');
    return s;
}

} // namespace

void CMailboxWriter::AddMessage(std::string text, bool deleted)
{
    WrittenMessage m;
    m.text = std::move(text);
    m.deleted = deleted;
    m_messages.push_back(std::move(m));
}

void CMailboxWriter::ReuseBlock(std::size_t deletedMessage, std::size_t blockIndex,
                                std::size_t laterMessage)
{
    // These checks keep Build's single pass sound: the deleted message is placed before the later
    // one takes its block, each block is given away once, and each later message takes at most
    // one.
    if (laterMessage >= m_messages.size() || deletedMessage >= laterMessage)
        throw std::invalid_argument("ReuseBlock: the later message must follow the deleted one");
    if (!m_messages[deletedMessage].deleted)
        throw std::invalid_argument("ReuseBlock: only a deleted message's blocks are free");
    if (blockIndex >= BlockCount(m_messages[deletedMessage].text))
        throw std::invalid_argument("ReuseBlock: the deleted message has no such block");
    for (const BlockReuse& r : m_reuses) {
        if (r.deletedMessage == deletedMessage && r.blockIndex == blockIndex)
            throw std::invalid_argument("ReuseBlock: that block is taken over already");
        if (r.laterMessage == laterMessage)
            throw std::invalid_argument("ReuseBlock: the later message takes a block already");
    }
    m_reuses.push_back({deletedMessage, blockIndex, laterMessage});
}

void CMailboxWriter::SetScatterPercent(unsigned percent, std::uint32_t seed)
{
    m_scatterPercent = percent;
    // Reseeding makes the scatter draws repeat for the same seed.
    m_rng.seed(seed);
}

std::uint32_t CMailboxWriter::BuildTree(std::vector<std::uint8_t>& file,
                                        const std::vector<std::uint32_t>& values,
                                        std::size_t begin, std::size_t end, std::uint32_t parent,
                                        std::uint32_t& next)
{
    // The node claims its bytes before its children are built, so a parent lies below its
    // subtrees, which follow in depth-first order.
    const std::uint32_t at = next;
    next += 0x27C;
    CMailboxImage img;
    // The buffer is swapped in only while Node writes, and out again before each recursive call,
    // which writes into file directly; no copy of the image is made.
    img.bytes.swap(file);
    std::vector<CMailboxImage::Entry> entries;
    std::uint32_t firstChild = 0;
    std::uint32_t firstChildCount = 0;
    const std::size_t n = end - begin;
    // Up to 51 values fit in one leaf with no child links.
    if (n <= 51) {
        for (std::size_t i = begin; i < end; ++i)
            entries.push_back({values[i], 0, 0});
        img.Node(at, parent, entries);
        img.bytes.swap(file);
        return at;
    }
    // 50 entries and 51 subtrees of nearly equal size between them.
    const std::size_t kEntries = 50;
    const std::size_t rest = n - kEntries;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::size_t> separators;
    std::size_t pos = begin;
    for (std::size_t c = 0; c <= kEntries; ++c) {
        // The values beyond the 50 separators are spread over 51 children, the first rest % 51
        // taking one more: n = 52 gives rest 2, children 0 and 1 hold one value each, the
        // separators are positions 1, 3, 4, ..., 51, and children 2 to 50 are empty.
        const std::size_t size = rest / (kEntries + 1) + (c < rest % (kEntries + 1) ? 1 : 0);
        ranges.emplace_back(pos, pos + size);
        pos += size;
        if (c < kEntries)
            separators.push_back(pos++);
    }
    img.bytes.swap(file);
    std::vector<std::uint32_t> children;
    for (const auto& r : ranges)
        children.push_back(r.first == r.second ? 0 : BuildTree(file, values, r.first, r.second, at, next));
    img.bytes.swap(file);
    firstChild = children[0];
    // The head names the leftmost subtree and its value count; each entry then pairs a separator
    // with the subtree to its right and that subtree's count.
    firstChildCount = static_cast<std::uint32_t>(ranges[0].second - ranges[0].first);
    for (std::size_t e = 0; e < kEntries; ++e)
        entries.push_back({values[separators[e]], children[e + 1],
                           static_cast<std::uint32_t>(ranges[e + 1].second - ranges[e + 1].first)});
    img.Node(at, parent, entries, firstChild, firstChildCount);
    img.bytes.swap(file);
    return at;
}

std::vector<std::uint8_t> CMailboxWriter::Build()
{
    CMailboxImage img;
    // Count and root are zero here and set at the end, once the records and tree are placed.
    img.Header(0, 0);
    img.EnsureSize(kFirstFree);
    // File info of a local folder.
    img.Put32(0x1C, 0x618);
    img.Put32(0x24BC, 1);
    img.Put8(0x24BC + 4, 3);
    // The name is cut to 260 bytes; the zeros EnsureSize put in the folder area end it.
    img.PutBytes(0x24BC + 0x105, m_folderName.substr(0, 260));

    // Room for every block, each message-information object and the tree nodes, so that a
    // large mailbox is laid out without the image being copied as it grows.
    std::uint64_t estimate = kFirstFree;
    for (const WrittenMessage& m : m_messages)
        estimate += BlockCount(m.text) * kBlockStride + 256;
    estimate += m_messages.size() / 25 * 0x27C;
    img.bytes.reserve(estimate);

    // The block of an earlier deleted message that each message takes over, if any.
    std::vector<const BlockReuse*> takes(m_messages.size(), nullptr);
    // ReuseBlock allows at most one reuse per later message, so no slot is set twice.
    for (const BlockReuse& r : m_reuses)
        takes[r.laterMessage] = &r;

    std::uint32_t cursor = kFirstFree;
    for (std::size_t k = 0; k < m_messages.size(); ++k) {
        WrittenMessage& m = m_messages[k];
        const std::size_t count = BlockCount(m.text);
        m.blocks.clear();
        if (const BlockReuse* r = takes[k]) {
            WrittenMessage& earlier = m_messages[r->deletedMessage];
            // The deleted message has a lower index, so its blocks and chain are already written;
            // this message's chain overwrites the taken block, and survived records the loss.
            m.blocks.push_back(earlier.blocks[r->blockIndex]);
            earlier.survived[r->blockIndex] = false;
        }
        const std::size_t taken = m.blocks.size();
        // Fresh blocks take consecutive slots from cursor, e.g. a three-block text that took a
        // block gets the old block first and two new ones.
        for (std::size_t i = taken; i < count; ++i) {
            m.blocks.push_back(cursor);
            cursor += kBlockStride;
        }
        // A block taken over stays the first; only the fresh ones are shuffled.
        if (count > 1 && m_scatterPercent > 0 && m_rng() % 100 < m_scatterPercent)
            std::shuffle(m.blocks.begin() + static_cast<std::ptrdiff_t>(taken), m.blocks.end(),
                         m_rng);
        m.survived.assign(count, true);
        // Read after the shuffle, so it is the block the chain actually starts at.
        m.firstBlock = m.blocks.front();
        if (m.deleted)
            img.DeletedChain(m.blocks, m.text);
        else
            img.Chain(m.blocks, m.text);
        // Keeps the image reaching the end of the last slot even when its text is short.
        img.EnsureSize(cursor);
    }

    std::vector<std::uint32_t> infos;
    std::uint32_t index = 0;
    // Only kept messages get records, numbered from 1 in order, their times an hour apart.
    for (const WrittenMessage& m : m_messages) {
        if (m.deleted)
            continue;
        ++index;
        const std::uint64_t when = 1072915200ull + 3600ull * index;
        std::vector<CMailboxImage::Attr> attrs;
        attrs.push_back(CMailboxImage::Inline(0x00, index));
        attrs.push_back(CMailboxImage::Inline(0x01, 0x81));
        attrs.push_back(CMailboxImage::Data(0x02, FileTime(when)));
        // An inline value keeps 24 bits, so an offset of 2^24 or more goes into a 4-byte data
        // attribute.
        if (m.firstBlock < (1u << 24))
            attrs.push_back(CMailboxImage::Inline(0x04, m.firstBlock));
        else
            attrs.push_back(CMailboxImage::DataU32(0x04, m.firstBlock));
        const std::string subject = HeaderValue(m.text, "Subject");
        attrs.push_back(CMailboxImage::Data(0x05, Z(subject)));
        attrs.push_back(CMailboxImage::Data(0x07, Z(HeaderValue(m.text, "Message-ID"))));
        // The subject is written under both 0x05 and 0x08.
        attrs.push_back(CMailboxImage::Data(0x08, Z(subject)));
        attrs.push_back(CMailboxImage::Data(0x0D, Z(HeaderValue(m.text, "From"))));
        attrs.push_back(CMailboxImage::Inline(0x11, static_cast<std::uint32_t>(m.text.size())));
        attrs.push_back(CMailboxImage::Data(0x12, FileTime(when)));
        // Records are packed one after another from the end of the last block slot.
        infos.push_back(cursor);
        cursor += img.Info(cursor, attrs);
    }

    std::uint32_t root = 0;
    if (!infos.empty()) {
        std::uint32_t next = cursor;
        // The tree holds record offsets in message order; with no kept message the root stays 0.
        root = BuildTree(img.bytes, infos, 0, infos.size(), 0, next);
        cursor = next;
        img.EnsureSize(cursor);
    }
    // Stores the record count, tree root, last index given and the end of everything laid out.
    img.Put32(0xC4, static_cast<std::uint32_t>(infos.size()));
    img.Put32(0xE4, root);
    img.Put32(0x5C, index);
    img.Put32(0x7C, cursor);
    return std::move(img.bytes);
}

void CMailboxWriter::Write(const std::string& path)
{
    CMailboxImage img;
    // Build's bytes are wrapped in an image only to use Save.
    img.bytes = Build();
    img.Save(path);
}

// ---------------------------------------------------------------------------------------------
// Message texts

namespace {

const char* const kFirstNames[] = {"Anna", "Ben", "Clara", "David", "Eva", "Farid", "Greta",
                                   "Hugo", "Ines", "Jonas", "Kira", "Luis", "Mia", "Nils"};
const char* const kLastNames[] = {"Berg", "Costa", "Dahl", "Engel", "Fischer", "Garcia",
                                  "Hansen", "Ivanova", "Jensen", "Keller", "Lindqvist", "Moreau"};
const char* const kWords[] = {"meeting", "report", "invoice", "budget", "draft", "schedule",
                              "holiday", "project", "review", "minutes", "photos", "travel",
                              "contract", "update", "question", "agenda", "summary", "offer"};

std::string Pick(std::mt19937& rng, const char* const* list, std::size_t n)
{
    return list[rng() % n];
}

// Words are joined by spaces, the first capitalized and a period added; zero words give just ".".
std::string Sentence(std::mt19937& rng, unsigned words)
{
    std::string s;
    for (unsigned i = 0; i < words; ++i) {
        if (i)
            s += ' ';
        s += Pick(rng, kWords, std::size(kWords));
    }
    if (!s.empty())
        s[0] = static_cast<char>(std::toupper(s[0]));
    return s + ".";
}

// Sentences are added until the body reaches bytes, and a line is flushed before it would pass 72
// characters; the pending line is not counted, so the result runs past bytes by up to one line.
std::string Paragraphs(std::mt19937& rng, std::size_t bytes)
{
    std::string body;
    std::string line;
    while (body.size() < bytes) {
        std::string s = Sentence(rng, 4 + rng() % 8);
        if (line.size() + s.size() + 1 > 72) {
            body += line + "\r\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + s;
    }
    return body + line + "\r\n";
}

// Writes random alphabet characters, ceil(raw / 3) × 4 of them, breaking after every 76: raw 800
// gives 268 characters, breaks after 76, 152 and 228, then 40 more and a final CRLF.
std::string Base64(std::mt19937& rng, std::size_t rawBytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t chars = (rawBytes + 2) / 3 * 4;
    for (std::size_t i = 0; i < chars; ++i) {
        out += alphabet[rng() % 64];
        if (i % 76 == 75)
            out += "\r\n";
    }
    return out + "\r\n";
}

std::string Rfc822Date(std::uint64_t t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
#ifdef _WIN32
    // The reentrant forms fill tm without sharing a static buffer.
    gmtime_s(&tm, &tt);
#else
    gmtime_r(&tt, &tm);
#endif
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d +0000", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

} // namespace

std::string MakeMessageText(std::mt19937& rng, unsigned index)
{
    // Received is the default first header line.
    return MakeMessageText(rng, index, FirstHeaderLine::Received);
}

std::string MakeMessageText(std::mt19937& rng, unsigned index, FirstHeaderLine first)
{
    const std::string fromFirst = Pick(rng, kFirstNames, std::size(kFirstNames));
    const std::string fromLast = Pick(rng, kLastNames, std::size(kLastNames));
    const std::string toFirst = Pick(rng, kFirstNames, std::size(kFirstNames));
    const std::string toLast = Pick(rng, kLastNames, std::size(kLastNames));
    // Times rise with index, with up to 599 seconds of random spread.
    const std::uint64_t when = 1072915200ull + 3571ull * index + rng() % 600;
    const std::string subject = Sentence(rng, 2 + rng() % 4);
    // Drawn whatever the first line, so that the rest of the text does not depend on it.
    const std::string received = "Received: from mail.example.net ([192.0.2." +
                                 std::to_string(1 + rng() % 250) + "]) by mx.example.org; " +
                                 Rfc822Date(when + 5) + "\r\n";
    const std::string fromAddress = fromFirst + "." + fromLast + "@example.net";
    std::string h;
    // With Return-Path the Received line follows it; From drops the Received line so the header
    // starts with From.
    if (first == FirstHeaderLine::ReturnPath)
        h += "Return-Path: <" + fromAddress + ">\r\n";
    if (first != FirstHeaderLine::From)
        h += received;
    h += "From: \"" + fromFirst + " " + fromLast + "\" <" + fromAddress + ">\r\n";
    h += "To: \"" + toFirst + " " + toLast + "\" <" + toFirst + "@example.org>\r\n";
    // Drops the sentence's period and appends " #index", so every subject is distinct.
    h += "Subject: " + subject.substr(0, subject.size() - 1) + " #" + std::to_string(index) + "\r\n";
    h += "Date: " + Rfc822Date(when) + "\r\n";
    h += "Message-ID: <" + std::to_string(index) + "." + std::to_string(rng() % 100000) +
         "@example.net>\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "X-Mailer: Microsoft Outlook Express 6.00.2900.2180\r\n";

    // Of 100 draws, 60 give plain text, 25 alternative text and HTML, and 15 mixed text with an
    // attachment.
    const unsigned kind = rng() % 100;
    if (kind < 60) {
        h += "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n";
        h += "Content-Transfer-Encoding: 7bit\r\n\r\n";
        return h + Paragraphs(rng, 400 + rng() % 2100);
    }
    const std::string boundary = "----=_NextPart_000_" + std::to_string(1000 + index);
    const std::string text = Paragraphs(rng, 300 + rng() % 1500);
    if (kind < 85) {
        h += "Content-Type: multipart/alternative;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
        h += "This is a multi-part message in MIME format.\r\n\r\n";
        h += "--" + boundary + "\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\n" + text + "\r\n";
        h += "--" + boundary + "\r\nContent-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\n<HTML><BODY><P>" + text +
             "</P></BODY></HTML>\r\n";
        return h + "--" + boundary + "--\r\n";
    }
    h += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
    h += "This is a multi-part message in MIME format.\r\n\r\n";
    h += "--" + boundary + "\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\n" + text + "\r\n";
    // The same name is given twice, in the type's name parameter and the disposition's filename,
    // each on a continuation line.
    const std::string file = Pick(rng, kWords, std::size(kWords)) + std::to_string(index) + ".pdf";
    // Most attachments are a few kilobytes; one in twenty is a larger document whose chain
    // runs to dozens of blocks.
    const std::size_t raw = rng() % 20 == 0 ? 16000 + rng() % 20000 : 800 + rng() % 2600;
    h += "--" + boundary + "\r\nContent-Type: application/pdf;\r\n\tname=\"" + file +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
         "\tfilename=\"" + file + "\"\r\n\r\n" + Base64(rng, raw) + "\r\n";
    return h + "--" + boundary + "--\r\n";
}

// ---------------------------------------------------------------------------------------------
// Mixes of deleted mail

std::size_t ReuseOneBlockOfEach(CMailboxWriter& writer, const std::vector<std::size_t>& victims,
                                std::size_t limit, std::mt19937& rng)
{
    const std::vector<WrittenMessage>& messages = writer.Messages();
    // Messages that take or lose a block already are no one's partner.
    std::vector<bool> busy(messages.size(), false);
    for (const BlockReuse& r : writer.Reuses()) {
        busy[r.deletedMessage] = true;
        busy[r.laterMessage] = true;
    }
    // Victims are tried in the given order until limit reuses are made.
    std::size_t made = 0;
    for (const std::size_t victim : victims) {
        if (made == limit)
            break;
        const std::size_t count = BlockCount(messages[victim].text);
        // A victim needs at least three blocks so that head, middle and tail are distinct blocks.
        if (!messages[victim].deleted || busy[victim] || count < 3)
            continue;
        // Few messages are busy: a handful of draws nearly always finds a partner, and a walk
        // over the rest settles the cases where none is left.
        const std::size_t span = messages.size() - victim - 1;
        // 0 means none found: a partner always follows the victim, so a real one is at least 1.
        std::size_t partner = 0;
        for (int attempt = 0; attempt < 16 && partner == 0 && span > 0; ++attempt) {
            const std::size_t m = victim + 1 + rng() % span;
            if (!busy[m])
                partner = m;
        }
        if (partner == 0) {
            std::vector<std::size_t> later;
            for (std::size_t m = victim + 1; m < messages.size(); ++m) {
                if (!busy[m])
                    later.push_back(m);
            }
            if (later.empty())
                continue;
            partner = later[rng() % later.size()];
        }
        std::size_t block = 0; // the head
        // The chosen block cycles head, middle, tail with each reuse made; with five blocks a
        // middle pick is block 1, 2 or 3.
        if (made % 3 == 1)
            block = 1 + rng() % (count - 2);
        else if (made % 3 == 2)
            block = count - 1;
        // ReuseBlock's checks hold here: the victim is deleted, the partner later, and neither
        // busy.
        writer.ReuseBlock(victim, block, partner);
        busy[victim] = true;
        busy[partner] = true;
        ++made;
    }
    return made;
}

CMailboxWriter MakeDeletedMix(std::uint32_t seed, std::size_t messages)
{
    // Texts, first lines, the deleted choice and the reuses draw from separate generators.
    std::mt19937 textRng(seed);
    std::mt19937 lineRng(seed ^ 0x9E3779B9u);
    std::mt19937 deleteRng(seed ^ 0x5DEECE6Du);
    std::mt19937 reuseRng(seed ^ 0x2545F491u);

    std::vector<std::size_t> order(messages);
    for (std::size_t i = 0; i < messages; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), deleteRng);
    std::vector<bool> deleted(messages, false);
    // Deletes (3n + 5) / 10 messages, about 30% rounded: 10 messages give 3, 7 give 2.
    for (std::size_t i = 0; i < (messages * 3 + 5) / 10; ++i)
        deleted[order[i]] = true;

    static constexpr FirstHeaderLine kLines[] = {FirstHeaderLine::Received,
                                                 FirstHeaderLine::ReturnPath,
                                                 FirstHeaderLine::From};
    CMailboxWriter writer;
    writer.SetScatterPercent(25, seed + 1);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < messages; ++i) {
        std::string text = MakeMessageText(textRng, static_cast<unsigned>(i + 1),
                                           kLines[lineRng() % std::size(kLines)]);
        // Candidates use the same three-block floor as ReuseOneBlockOfEach.
        if (deleted[i] && BlockCount(text) >= 3)
            candidates.push_back(i);
        writer.AddMessage(std::move(text), deleted[i]);
    }
    std::shuffle(candidates.begin(), candidates.end(), reuseRng);
    // About a quarter of the candidates, rounded: 5 give 1, 6 give 2.
    ReuseOneBlockOfEach(writer, candidates, (candidates.size() + 2) / 4, reuseRng);
    return writer;
}

} // namespace mendora::test
