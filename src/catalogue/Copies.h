// Deleted messages that are copies of mail the mailbox or the store still holds. Outlook Express
// moves a message by writing a copy into the other folder's mailbox and deleting it from the
// first, and deleting a message moves it to Deleted Items the same way; so the freed blocks of a
// folder mostly hold messages another folder still lists. A deleted message is a copy of an
// existing one when every byte it still holds (HeldBytes: not the pointer words and lost blocks
// its repair put back) equals the other's byte at the same place, it holds nothing past the
// other's end, and so, its Message-ID (without one: From, Date and Subject) is the other's.
// Anything less is not a copy: a draft changed before it was sent is kept. A piece of a message
// whose first block is lost never is one: where its bytes stood is not known, and its header is
// ours.
//
// Memory grows with the number of messages, not their bytes: each message is noted as a digest
// of the bytes at fixed places (every 512-byte block of the text but its first four bytes, where
// a freed block keeps the client's pointer word), its length and its key. A deleted message laid
// out otherwise (a lost block in the middle, a last block after which more may have been lost)
// keeps its gaps, and its candidates' texts are read again to settle it.
//
// The notes come from the runs as the catalogue takes each row in (CCopyNotes); the mailboxes of
// a store may be run in parallel, each noting into its own place. Decide runs once every run is
// done: the deleted messages are looked up as the existing ones pass by, once, so only the
// deleted ones need to be in memory at once (the existing ones' notes past a budget wait on
// disk). Then each deleted row can be asked whether it is a copy, and of which message.
#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/RecoveredMessage.h"
#include "catalogue/TempSpool.h"
#include "catalogue/TextDigest.h"
#include "dbx/HeldBytes.h"
#include "dbx/RecoveryObserver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendora {

// The existing message a copy was made of: its mailbox (the index given to CCopyFinder) and the
// first block of its chain there (the row's locator).
struct CopyOrigin {
    std::size_t mailbox = 0;
    std::uint32_t firstBlock = 0;
    bool operator==(const CopyOrigin&) const = default;
};

class CCopyFinder {
public:
    // Notes of existing messages a mailbox keeps in memory; past them, they are written out, so
    // that a file of millions of tiny messages costs disk for them, not memory.
    static constexpr std::size_t kResidentNotes = 65536;

    // mailboxPaths: the file of each mailbox compared, by index; a message text is read again
    // from there when the digests cannot settle a comparison.
    explicit CCopyFinder(std::vector<std::string> mailboxPaths,
                         std::size_t residentNotes = kResidentNotes);

    // Notes the k-th row (arrival, counted from 0) the catalogue of the mailbox took in during
    // its run, with the message as the run handed it over. One thread at a time per mailbox;
    // different mailboxes may note at once.
    void Note(std::size_t mailbox, std::uint32_t arrival, const RecoveredMessage& row,
              const ExtractedMessage& message);

    // Compares every deleted message noted with every existing one, once all runs are done.
    void Decide();

    // After Decide: the original of the mailbox's arrival-th row, when that row is a copy.
    std::optional<CopyOrigin> CopyOf(std::size_t mailbox, std::uint32_t arrival) const;
    // After Decide: the copies of the mailbox's rows, by arrival.
    const std::vector<std::pair<std::uint32_t, CopyOrigin>>& CopiesIn(std::size_t mailbox) const
    {
        return m_mailboxes[mailbox].copies;
    }
    std::size_t MailboxCount() const { return m_mailboxes.size(); }

private:
    struct ExistingNote {
        TextDigest digest;        // of the bytes past each block's first four
        std::uint64_t key;        // of its Message-ID, or From, Date and Subject; 0: none
        std::uint32_t length;
        std::uint32_t firstBlock;
    };
    struct DeletedNote {
        TextDigest digest;        // of the bytes it holds
        std::uint64_t key;        // as for an existing message; 0: none, or not held whole
        std::uint64_t minLength;  // the original's length as the blocks tell it
        std::uint64_t maxLength;
        std::uint32_t arrival;
        std::uint32_t irregular;  // index into Mailbox::irregular; kRegular when laid out as usual
    };
    // A deleted message's gaps where they are not just the pointer words: its held bytes are
    // those of [0, length) outside them.
    struct Irregular {
        std::vector<HeldBytes::Gap> gaps;
        std::uint64_t length = 0;
    };
    struct Mailbox {
        std::string path;
        // The existing messages' notes: the latest ones, and those written out before them.
        std::vector<ExistingNote> existing;
        std::unique_ptr<CTempSpool> spilled;
        std::vector<DeletedNote> deleted;
        std::vector<Irregular> irregular;
        std::vector<std::pair<std::uint32_t, CopyOrigin>> copies; // by arrival, after Decide
    };
    static constexpr std::uint32_t kRegular = 0xFFFFFFFF;

    template <class Fn>
    void ForEachExisting(std::size_t mailbox, Fn&& fn) const;
    void DecideIrregular(const std::vector<std::vector<std::vector<CopyOrigin>>>& candidates,
                         std::vector<std::vector<std::optional<CopyOrigin>>>& found);

    std::vector<Mailbox> m_mailboxes;
    std::size_t m_residentNotes;
};

// Notes each row of one mailbox's run into the finder as the catalogue takes it in, and passes
// it on to the next listener (a save written while the run goes on), when there is one.
class CCopyNotes : public ICommitListener {
public:
    CCopyNotes(CCopyFinder& finder, std::size_t mailbox, ICommitListener* next = nullptr)
        : m_finder(finder), m_mailbox(mailbox), m_next(next)
    {
    }
    std::string Prepare(const RecoveredMessage& row) const override
    {
        return m_next ? m_next->Prepare(row) : std::string();
    }
    void OnCommitted(const RecoveredMessage& row, const ExtractedMessage& message,
                     std::string prepared) override
    {
        m_finder.Note(m_mailbox, m_arrival++, row, message);
        if (m_next)
            m_next->OnCommitted(row, message, std::move(prepared));
    }

private:
    CCopyFinder& m_finder;
    std::size_t m_mailbox;
    ICommitListener* m_next;
    std::uint32_t m_arrival = 0;
};

// How many deleted messages are copies, and where their originals are, as the command line and
// the save say it: "16 deleted messages are copies of mail the store still holds (Work: 6,
// Deleted Items: 10)". holder: "store" or "mailbox"; byFolder: the folders of the originals with
// their counts, in the order to name them (none for a single mailbox).
std::string CopiesText(std::size_t count, std::string_view holder,
                       const std::vector<std::pair<std::string, std::size_t>>& byFolder);

// The row's arrival index in its catalogue: list row i of n rows came k = n - 1 - i.
inline std::uint32_t ArrivalOfRow(std::size_t rowCount, std::size_t listIndex)
{
    return static_cast<std::uint32_t>(rowCount - 1 - listIndex);
}

} // namespace mendora
