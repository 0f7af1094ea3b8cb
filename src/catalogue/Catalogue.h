// The catalogue of recovered messages: the one store of the rows the user browses and saves.
// Rows are inserted at the top, so row 0 is the most recently recovered message.
//
// The recovery run feeds it through CCatalogueSink, which parses messages on helper threads
// while the run goes on extracting, and adds the rows in exactly the order the run extracted
// them. Rows may be read from another thread while the run adds them.
#pragma once

#include "catalogue/NodeRecycler.h"
#include "catalogue/RecoveredMessage.h"
#include "catalogue/RowStore.h"
#include "dbx/RecoveryObserver.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mendora {

class CMimeMessage;

class ICatalogueObserver {
public:
    virtual ~ICatalogueObserver() = default;
    // A row was inserted at index 0; the counter text follows.
    virtual void OnRowInserted(const RecoveredMessage& row) = 0;
    virtual void OnCounterText(std::string_view text) = 0;
    virtual void OnCleared() {}
};

class CCatalogue {
public:
    static constexpr std::string_view kCounterPrefix = "Emails          :  ";

    void SetObserver(ICatalogueObserver* observer) { m_observer = observer; }

    // Reads the extracted message at path and adds its row unless From, To and Subject are all
    // empty. True when a row was added.
    bool AddRecoveredMessage(const std::string& path, bool deleted, std::uint32_t firstBlock);
    // The same for message text held in memory.
    bool AddRecoveredText(std::string_view text, bool deleted, std::uint32_t firstBlock);

    // Turns a parsed message into its row; none when From, To and Subject are all empty.
    static std::optional<RecoveredMessage> MakeRow(const CMimeMessage& message, bool deleted,
                                                   std::uint32_t firstBlock);
    // The row of a message the run handed over, its fields read from its text. Whether it gets
    // one is decided as MakeRow decides, on its stored text when it has one; a message of the
    // deeper pass always gets one.
    static std::optional<RecoveredMessage> RowOf(const ExtractedMessage& message);
    // Inserts a finished row at index 0 and updates the counter.
    void InsertRow(RecoveredMessage row);

    void Clear();
    std::size_t RowCount() const;
    // Row i in list order (0 = top).
    RecoveredMessage Row(std::size_t index) const;
    // The k-th row added (0 = the first one, now at the bottom). Rows are never removed but by
    // Clear, so k names the same row for as long as the catalogue holds it.
    RecoveredMessage RowByArrival(std::size_t k) const;
    // Every row in list order.
    std::vector<RecoveredMessage> Rows() const;
    // Of the rows added k = from .. to - 1 (clamped to the rows there are), without reading
    // their texts: the mailbox each came from and whether it is deleted.
    struct RowPlace {
        std::uint32_t mailbox = 0;
        bool deleted = false;
    };
    std::vector<RowPlace> PlacesByArrival(std::size_t from, std::size_t to) const;
    // Changes with every Clear, so that whoever reads rows by arrival on another thread can tell
    // that they are still the rows it meant.
    std::uint64_t Generation() const;
    // Appends the rows added k = from .. to - 1 to out, oldest first, when the catalogue still
    // holds the rows of that generation and has them all; else false, out as it was.
    bool RowsByArrival(std::size_t from, std::size_t to, std::uint64_t generation,
                       std::vector<RecoveredMessage>& out) const;
    // Calls fn(row) for every row in list order, without copying them.
    template <class Fn>
    void ForEachRow(Fn&& fn) const
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t k = m_rows.Size(); k-- > 0;)
        {
            const RecoveredMessage row = m_rows.At(k);
            fn(row);
        }
    }
    std::string CounterText() const;

private:
    bool AddParsed(const std::optional<CMimeMessage>& message, bool deleted,
                   std::uint32_t firstBlock);

    mutable std::mutex m_mutex;
    // Oldest first; row i is the (size - 1 - i)-th appended.
    CRowStore m_rows;
    std::uint64_t m_generation = 0;
    ICatalogueObserver* m_observer = nullptr;
};

// Sees each message that gets a row as the catalogue takes it in, with the message as the run
// handed it over: in the order handed over, one call at a time, on whichever thread commits.
class ICommitListener {
public:
    virtual ~ICommitListener() = default;
    // On a parser thread, for each message that got a row, before OnCommitted sees it: in any
    // order, on several threads at once. What it gives comes back with OnCommitted, so that the
    // work that needs no order is done beside the parsing rather than in line.
    virtual std::string Prepare(const RecoveredMessage& row) const
    {
        (void)row;
        return {};
    }
    virtual void OnCommitted(const RecoveredMessage& row, const ExtractedMessage& message,
                             std::string prepared) = 0;
};

// The run's sink: parses extracted messages on parser threads and adds their rows to the
// catalogue in the order the run handed them over. No recovered message touches the disk.
class CCatalogueSink : public IRecoveredMessageSink {
public:
    // parsers: number of parser threads (0 = one per processor). listener, when given, sees each
    // row just before it goes into the catalogue; the messages' texts are then kept until then.
    explicit CCatalogueSink(CCatalogue& catalogue, unsigned parsers = 0,
                            ICommitListener* listener = nullptr);
    ~CCatalogueSink() override;
    CCatalogueSink(const CCatalogueSink&) = delete;
    CCatalogueSink& operator=(const CCatalogueSink&) = delete;

    void AddRecoveredMessage(ExtractedMessage message) override;
    void Flush() override;
    std::vector<bool> ListedMessages() override;
    void AfterEarlierMessages(std::function<void()> deliver) override;

private:
    struct Job {
        std::uint64_t sequence;
        ExtractedMessage message;
    };
    // What waits to be taken in, in hand-over order: a row (none when the message gave none) or
    // a callback to run in its place.
    struct Done {
        std::optional<RecoveredMessage> row;
        std::function<void()> deliver; // set in place of a message
        std::size_t bytes = 0;         // of the message's texts, while they are held
        ExtractedMessage message;      // kept for the listener only
        std::string prepared;          // what the listener prepared for it
    };
    void HandOverPending();
    void ParserLoop();
    void Commit(std::uint64_t sequence, Done done);
    void CommitAll(std::vector<std::pair<std::uint64_t, Done>>& parsed);

    CCatalogue& m_catalogue;
    ICommitListener* m_listener;
    std::mutex m_pendingMutex; // taken before m_mutex, never after it
    std::vector<ExtractedMessage> m_pending; // handed over, not yet queued
    std::chrono::steady_clock::time_point m_pendingSince;
    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_spaceReady;
    std::condition_variable m_committed;
    std::deque<Job> m_jobs;
    CNodeRecycler m_doneNodes; // before m_done, which gives its nodes back to it
    // parsed, not yet in order
    std::map<std::uint64_t, Done, std::less<>, CRecyclingAllocator<std::pair<const std::uint64_t, Done>>>
        m_done{CRecyclingAllocator<std::pair<const std::uint64_t, Done>>(&m_doneNodes)};
    std::vector<Done> m_spent;            // committed, their texts not yet released
    std::vector<bool> m_listed;           // per message committed: whether it got a row
    std::size_t m_bytesInFlight = 0;
    std::uint64_t m_nextSequence = 0;
    std::uint64_t m_nextCommit = 0;
    bool m_stopping = false;
    bool m_committing = false;
    bool m_producerWaiting = false;
    unsigned m_idleParsers = 0;
    unsigned m_flushWaiters = 0;
    std::vector<std::thread> m_parsers;
};

} // namespace mendora
