// Builds mailbox files for tests, samples and benchmarks.
//
// CMailboxImage lays single structures at chosen offsets, broken ones included. CMailboxWriter
// writes a whole well-formed mailbox the way the mail client does: header, balanced index tree,
// message-information objects, block chains, and deleted messages as the client leaves them.
#pragma once

#include "MessageTexts.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace mendora::test {

class CMailboxImage {
public:
    std::vector<std::uint8_t> bytes;

    void EnsureSize(std::uint64_t size);
    void Put8(std::uint64_t at, std::uint8_t v);
    void Put16(std::uint64_t at, std::uint16_t v);
    void Put32(std::uint64_t at, std::uint32_t v);
    void PutBytes(std::uint64_t at, std::string_view data);

    // The file header with the signature words, the index count and the index root.
    void Header(std::uint32_t indexCount, std::uint32_t indexRoot);

    struct Entry {
        std::uint32_t value = 0;
        std::uint32_t child = 0;
        std::uint32_t childCount = 0;
    };
    // An index node; entryCount < 0 means entries.size().
    void Node(std::uint32_t at, std::uint32_t parent, const std::vector<Entry>& entries,
              std::uint32_t firstChild = 0, std::uint32_t firstChildCount = 0,
              int entryCount = -1);

    struct Attr {
        std::uint8_t id = 0;
        bool isInline = false;
        std::uint32_t inlineValue = 0; // 24 bits, when inline
        std::string data;              // the value's bytes in the data area, when not inline
    };
    static Attr Inline(std::uint8_t id, std::uint32_t value) { return {id, true, value, {}}; }
    static Attr Data(std::uint8_t id, std::string bytes) { return {id, false, 0, std::move(bytes)}; }
    static Attr DataU32(std::uint8_t id, std::uint32_t value);
    // A message-information object; data-area values are laid out in entry order. Returns its
    // size, padded to a multiple of 4.
    std::uint32_t Info(std::uint32_t at, const std::vector<Attr>& attrs);
    // A message-information object from raw parts.
    void InfoRaw(std::uint32_t at, std::uint32_t bodyLength, std::uint8_t attrCount,
                 std::string_view body);

    void Block(std::uint32_t at, std::uint32_t blockSize, std::uint32_t dataLength,
               std::uint32_t next, std::string_view data);
    // Spreads text over blocks at the given offsets, 512 bytes each and the rest in the last;
    // the last block gets lastBlockSize.
    void Chain(const std::vector<std::uint32_t>& offsets, std::string_view text,
               std::uint32_t lastBlockSize = 512);
    // The same chain as the mail client leaves it after deleting the message.
    void DeletedChain(const std::vector<std::uint32_t>& offsets, std::string_view text);

    void Save(const std::string& path) const;
};

// What the mail client leaves of a deleted message when it is recovered: the first four data
// bytes of every block hold the previous block's offset, each block gives 512 bytes, and every
// zero byte reads as '_'.
std::string DeletedMessageText(const std::vector<std::uint32_t>& offsets, std::string_view text,
                               std::string_view staleFill);

struct WrittenMessage {
    std::string text;
    bool deleted = false;
    std::uint32_t firstBlock = 0;
    std::vector<std::uint32_t> blocks;
    // One flag per block, in chain order: false where a later message took the block over, so
    // that the file no longer holds this message's bytes there.
    std::vector<bool> survived;
};

// A later message that took over one block of an earlier deleted message (indexes in AddMessage
// order, the block's in the deleted message's chain).
struct BlockReuse {
    std::size_t deletedMessage = 0;
    std::size_t blockIndex = 0;
    std::size_t laterMessage = 0;
};

class CMailboxWriter {
public:
    // Messages are written in the order added; existing ones are listed by the index in the
    // same order. scatterPercent of multi-block chains get their blocks out of file order.
    void AddMessage(std::string text, bool deleted = false);
    void SetScatterPercent(unsigned percent, std::uint32_t seed);
    void SetFolderName(std::string name) { m_folderName = std::move(name); }

    // The later message takes over one freed block of the earlier deleted message, as the mail
    // client does when it needs room: the block becomes the later message's first block, its
    // header an ordinary block's, and its data the later message's (bytes past a last part
    // shorter than 512 keep what the deleted message left there). The later message's other
    // blocks are fresh, and nothing else of the deleted chain changes. A later message that is
    // itself deleted frees the block again with its own pointers. Each block is taken over at
    // most once and each later message takes at most one block; anything else throws
    // std::invalid_argument.
    void ReuseBlock(std::size_t deletedMessage, std::size_t blockIndex, std::size_t laterMessage);
    const std::vector<BlockReuse>& Reuses() const { return m_reuses; }

    // Lays out the mailbox. The messages' first blocks and block lists are filled in.
    std::vector<std::uint8_t> Build();
    void Write(const std::string& path);

    const std::vector<WrittenMessage>& Messages() const { return m_messages; }

private:
    std::uint32_t BuildTree(std::vector<std::uint8_t>& file, const std::vector<std::uint32_t>& values,
                            std::size_t begin, std::size_t end, std::uint32_t parent,
                            std::uint32_t& next);

    std::vector<WrittenMessage> m_messages;
    std::vector<BlockReuse> m_reuses;
    unsigned m_scatterPercent = 0;
    std::mt19937 m_rng{1};
    std::string m_folderName = "Inbox";
};

// The number of blocks a message text takes: 512 bytes each, and one for an empty text.
std::size_t BlockCount(std::string_view text);

// Has a later message take over one block of each deleted message in victims (AddMessage order)
// until limit reuses are made: the head, a middle block or the tail in turn, each taken by a
// message drawn from rng among the later ones that neither take nor lose a block yet. A victim
// with fewer than three blocks or no such later message is passed over. Returns the number of
// reuses made.
std::size_t ReuseOneBlockOfEach(CMailboxWriter& writer, const std::vector<std::size_t>& victims,
                                std::size_t limit, std::mt19937& rng);

// The mix that recovery quality is measured on, the same for the same seed: messages from
// MakeMessageText whose header opens with Received, Return-Path or From at random (or, in the
// Outlook Express 6 style, from MakeOutlookExpress6Text), a quarter of the multi-block chains out
// of file order, 30 % of the messages deleted the way the client deletes them, and a quarter of
// the deleted messages of three blocks or more with one block (head, middle or tail in turn)
// taken over by a later message, existing or itself deleted.
CMailboxWriter MakeDeletedMix(std::uint32_t seed, std::size_t messages = 300,
                              MailStyle style = MailStyle::Plain);

} // namespace mendora::test
