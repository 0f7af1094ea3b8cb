#include "catalogue/Catalogue.h"

#include "catalogue/MimeService.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <stdexcept>

namespace mendora {

// ---------------------------------------------------------------------------------------------
// CCatalogue

namespace {

RecoveredMessage FillRow(MessageSummary summary, bool deleted, std::uint32_t firstBlock)
{
    RecoveredMessage row;
    row.from = std::move(summary.from);
    row.to = std::move(summary.to);
    row.subject = std::move(summary.subject);
    row.hasAttachment = summary.hasAttachment;
    row.status = deleted ? MessageStatus::Deleted : MessageStatus::Existing;
    row.firstBlock = firstBlock;
    row.receivedTime = summary.receivedTime;
    row.date = LocaleDateText(row.receivedTime);
    return row;
}

// What a row shows of message text: read from its header block where that is certain, else
// from the message parsed whole. None when it cannot be parsed.
std::optional<MessageSummary> SummaryOfText(std::string_view text)
{
    if (std::optional<MessageSummary> summary = SummarizeHeaderBlock(text))
        return summary;
    if (const std::optional<CMimeMessage> message = ParseMimeMessage(text))
        return SummaryOf(*message);
    return std::nullopt;
}

// Whether a message as stored gets a row: From, To and Subject are header fields, so its header
// block alone decides, and parsing just that costs a fraction of the whole message.
bool ListedAsStored(std::string_view stored)
{
    std::size_t end = stored.size();
    for (std::string_view blank : {std::string_view("\r\n\r\n"), std::string_view("\n\n")}) {
        const std::size_t at = stored.find(blank);
        if (at != std::string_view::npos)
            end = std::min(end, at + blank.size());
    }
    const std::optional<CMimeMessage> message = ParseMimeMessage(stored.substr(0, end));
    return message &&
           !(message->From().empty() && message->To().empty() && message->Subject().empty());
}

// The fields of a message's header block, each with its folded lines; none when the text has
// no blank line that ends a header.
std::optional<std::vector<std::string_view>> HeaderFields(std::string_view text)
{
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at <= end;) {
        std::size_t next = text.find("\r\n", at) + 2;
        while (next <= end && (text[next] == ' ' || text[next] == '\t'))
            next = text.find("\r\n", next) + 2;
        fields.push_back(text.substr(at, next - at));
        at = next;
    }
    return fields;
}

// The name of a header field in lower case, or none when it has no plain name and colon.
std::optional<std::string> FieldName(std::string_view field)
{
    const std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return std::nullopt;
    std::string name(field.substr(0, colon));
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127)
            return std::nullopt;
        c = static_cast<char>(std::tolower(u));
    }
    return name;
}

// Whether the stored text gets a row, told from the row of the repaired text without parsing
// the stored one, where the two headers differ only in their first field and its first four
// bytes as stored are the client's pointer word as '_' (the common case of a deleted message
// whose header lies in its first block). From, To and Subject of the stored text are then those
// of the repaired text, but for the field the repair named. None when that cannot be told.
std::optional<bool> ListedLikeRepaired(std::string_view stored, std::string_view repaired,
                                       const RecoveredMessage& row)
{
    const auto a = HeaderFields(stored);
    const auto b = HeaderFields(repaired);
    if (!a || !b || a->size() != b->size() || a->empty() || !stored.starts_with("____"))
        return std::nullopt;
    for (std::size_t k = 1; k < a->size(); ++k) {
        if ((*a)[k] != (*b)[k])
            return std::nullopt;
    }
    const std::optional<std::string> storedName = FieldName((*a)[0]);
    const std::optional<std::string> repairedName = FieldName((*b)[0]);
    const auto counts = [](const std::string& n) { return n == "from" || n == "to" || n == "subject"; };
    if (!storedName || !repairedName || counts(*storedName))
        return std::nullopt;
    if (!counts(*repairedName))
        return !(row.from.empty() && row.to.empty() && row.subject.empty());
    for (std::size_t k = 1; k < b->size(); ++k) {
        if (FieldName((*b)[k]) == repairedName)
            return std::nullopt; // the field stands twice
    }
    const bool from = *repairedName != "from" && !row.from.empty();
    const bool to = *repairedName != "to" && !row.to.empty();
    const bool subject = *repairedName != "subject" && !row.subject.empty();
    return from || to || subject;
}

} // namespace

std::optional<RecoveredMessage> CCatalogue::MakeRow(const CMimeMessage& message, bool deleted,
                                                    std::uint32_t firstBlock)
{
    RecoveredMessage row = FillRow(SummaryOf(message), deleted, firstBlock);
    if (row.from.empty() && row.to.empty() && row.subject.empty())
        return std::nullopt;
    return row;
}

std::optional<RecoveredMessage> CCatalogue::RowOf(const ExtractedMessage& m)
{
    const bool decided = m.foundBy == FoundBy::Deep || !m.storedText.empty();
    std::optional<RecoveredMessage> row;
    if (std::optional<MessageSummary> summary = SummaryOfText(m.text)) {
        row = FillRow(std::move(*summary), m.deleted, m.firstBlock);
        if (!decided && row->from.empty() && row->to.empty() && row->subject.empty())
            row.reset();
    }
    if (!row && decided) {
        row.emplace();
        row->status = m.deleted ? MessageStatus::Deleted : MessageStatus::Existing;
        row->firstBlock = m.firstBlock;
    }
    if (m.foundBy != FoundBy::Deep && !m.storedText.empty()) {
        const std::optional<bool> listed = ListedLikeRepaired(m.storedText, m.text, *row);
        if (!(listed ? *listed : ListedAsStored(m.storedText)))
            return std::nullopt;
    }
    if (row)
        row->foundBy = m.foundBy;
    return row;
}

bool CCatalogue::AddRecoveredMessage(const std::string& path, bool deleted,
                                     std::uint32_t firstBlock)
{
    return AddParsed(OpenMimeMessage(path), deleted, firstBlock);
}

bool CCatalogue::AddRecoveredText(std::string_view text, bool deleted, std::uint32_t firstBlock)
{
    return AddParsed(ParseMimeMessage(text), deleted, firstBlock);
}

bool CCatalogue::AddParsed(const std::optional<CMimeMessage>& message, bool deleted,
                           std::uint32_t firstBlock)
{
    if (!message)
        return false;
    std::optional<RecoveredMessage> row = MakeRow(*message, deleted, firstBlock);
    if (!row)
        return false;
    InsertRow(std::move(*row));
    return true;
}

void CCatalogue::InsertRow(RecoveredMessage row)
{
    std::string counter;
    {
        std::lock_guard lock(m_mutex);
        m_rows.Append(row);
        counter = std::string(kCounterPrefix) + std::to_string(m_rows.Size());
    }
    if (m_observer) {
        m_observer->OnRowInserted(row);
        m_observer->OnCounterText(counter);
    }
}

void CCatalogue::Clear()
{
    {
        std::lock_guard lock(m_mutex);
        m_rows.Clear();
        ++m_generation;
    }
    if (m_observer) {
        m_observer->OnCleared();
        m_observer->OnCounterText(std::string(kCounterPrefix) + "0");
    }
}

std::size_t CCatalogue::RowCount() const
{
    std::lock_guard lock(m_mutex);
    return m_rows.Size();
}

RecoveredMessage CCatalogue::Row(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    if (index >= m_rows.Size())
        throw std::out_of_range("CCatalogue::Row");
    return m_rows.At(m_rows.Size() - 1 - index);
}

RecoveredMessage CCatalogue::RowByArrival(std::size_t k) const
{
    std::lock_guard lock(m_mutex);
    return m_rows.At(k);
}

std::vector<RecoveredMessage> CCatalogue::Rows() const
{
    std::lock_guard lock(m_mutex);
    std::vector<RecoveredMessage> rows;
    rows.reserve(m_rows.Size());
    for (std::size_t k = m_rows.Size(); k-- > 0;)
        rows.push_back(m_rows.At(k));
    return rows;
}

std::vector<CCatalogue::RowPlace> CCatalogue::PlacesByArrival(std::size_t from, std::size_t to) const
{
    std::lock_guard lock(m_mutex);
    to = std::min(to, m_rows.Size());
    std::vector<RowPlace> places;
    for (std::size_t k = from; k < to; ++k)
        places.push_back({m_rows.MailboxAt(k), m_rows.DeletedAt(k)});
    return places;
}

std::uint64_t CCatalogue::Generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

bool CCatalogue::RowsByArrival(std::size_t from, std::size_t to, std::uint64_t generation,
                               std::vector<RecoveredMessage>& out) const
{
    std::lock_guard lock(m_mutex);
    if (generation != m_generation || to > m_rows.Size())
        return false;
    for (std::size_t k = from; k < to; ++k)
        out.push_back(m_rows.At(k));
    return true;
}

std::string CCatalogue::CounterText() const
{
    return std::string(kCounterPrefix) + std::to_string(RowCount());
}

// ---------------------------------------------------------------------------------------------
// CCatalogueSink

namespace {
// Messages handed over but not yet in the catalogue. The run may get ahead of the parsers
// within these bounds (the byte scan runs beside the index walk, so the run no longer goes
// quiet between its phases and needs no larger store of messages ahead); a full
// pipeline lets it go on once it has drained to half, so that the run and the parsers do not
// wake each other for every single message.
constexpr std::uint64_t kMaxInFlight = 16384;
constexpr std::uint64_t kResumeInFlight = kMaxInFlight / 2;
constexpr std::size_t kMaxBytesInFlight = 32 * 1024 * 1024;
constexpr std::size_t kResumeBytesInFlight = kMaxBytesInFlight / 2;
// Committed messages whose texts wait to be released: an idle parser is woken for them at
// kReleaseSpent, and past kMaxSpent the committing thread releases them itself.
constexpr std::size_t kReleaseSpent = 256;
constexpr std::size_t kMaxSpent = 1024;
} // namespace

CCatalogueSink::CCatalogueSink(CCatalogue& catalogue, unsigned parsers, ICommitListener* listener)
    : m_catalogue(catalogue), m_listener(listener)
{
    if (parsers == 0)
        parsers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < parsers; ++i)
        m_parsers.emplace_back([this] { ParserLoop(); });
}

CCatalogueSink::~CCatalogueSink()
{
    Flush();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_workReady.notify_all();
    for (std::thread& t : m_parsers)
        t.join();
}

// The run's messages are handed over kHandOver at a time, so that the run and the parsers meet
// at the lock (and an idle parser is woken) once per batch rather than for every message. A
// batch goes sooner when a message comes kHandOverWait or more after its first, when the run
// reports a status (AfterEarlierMessages) and when anyone waits for the catalogue (Flush).
void CCatalogueSink::AddRecoveredMessage(ExtractedMessage message)
{
    constexpr std::size_t kHandOver = 16;
    constexpr auto kHandOverWait = std::chrono::milliseconds(20);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard pending(m_pendingMutex);
    if (m_pending.empty())
        m_pendingSince = now;
    m_pending.push_back(std::move(message));
    if (m_pending.size() >= kHandOver || now - m_pendingSince >= kHandOverWait)
        HandOverPending();
}

// Called with m_pendingMutex held.
void CCatalogueSink::HandOverPending()
{
    if (m_pending.empty())
        return;
    std::size_t bytes = 0;
    for (const ExtractedMessage& m : m_pending)
        bytes += m.text.size() + m.storedText.size();
    std::unique_lock lock(m_mutex);
    if (m_nextSequence - m_nextCommit >= kMaxInFlight || m_bytesInFlight >= kMaxBytesInFlight) {
        m_producerWaiting = true;
        m_spaceReady.wait(lock, [this] {
            return m_nextSequence - m_nextCommit <= kResumeInFlight &&
                   m_bytesInFlight <= kResumeBytesInFlight;
        });
        m_producerWaiting = false;
    }
    m_bytesInFlight += bytes;
    for (ExtractedMessage& m : m_pending)
        m_jobs.push_back({m_nextSequence++, std::move(m)});
    m_pending.clear();
    const bool wake = m_idleParsers > 0;
    lock.unlock();
    if (wake)
        m_workReady.notify_all();
}

void CCatalogueSink::Flush()
{
    {
        std::lock_guard pending(m_pendingMutex);
        HandOverPending();
    }
    std::unique_lock lock(m_mutex);
    ++m_flushWaiters;
    m_committed.wait(lock, [this] { return m_nextCommit == m_nextSequence; });
    --m_flushWaiters;
}

std::vector<bool> CCatalogueSink::ListedMessages()
{
    std::lock_guard lock(m_mutex);
    return m_listed;
}

void CCatalogueSink::AfterEarlierMessages(std::function<void()> deliver)
{
    std::uint64_t sequence = 0;
    {
        std::lock_guard pending(m_pendingMutex);
        HandOverPending();
        std::lock_guard lock(m_mutex);
        sequence = m_nextSequence++;
    }
    Commit(sequence, Done{std::nullopt, std::move(deliver), 0, {}, {}});
}

void CCatalogueSink::ParserLoop()
{
    // A parser takes its share of what waits, up to kBatch messages at a time, so that the run
    // and the parsers meet at the lock once per batch rather than once per message.
    constexpr std::size_t kBatch = 32;
    std::vector<Job> jobs;
    std::vector<std::pair<std::uint64_t, Done>> parsed;
    std::vector<Done> spent;
    for (;;) {
        jobs.clear();
        spent.clear();
        {
            std::unique_lock lock(m_mutex);
            ++m_idleParsers;
            m_workReady.wait(lock, [this] {
                return m_stopping || !m_jobs.empty() || m_spent.size() >= kReleaseSpent;
            });
            --m_idleParsers;
            if (m_spent.size() >= kReleaseSpent) {
                spent.swap(m_spent);
                continue;
            }
            if (m_jobs.empty())
                return;
            const std::size_t share = std::clamp<std::size_t>(m_jobs.size() / m_parsers.size(), 1,
                                                              kBatch);
            for (std::size_t i = 0; i < share; ++i) {
                jobs.push_back(std::move(m_jobs.front()));
                m_jobs.pop_front();
            }
        }
        parsed.clear();
        for (Job& job : jobs) {
            Done done;
            done.bytes = job.message.text.size() + job.message.storedText.size();
            done.row = CCatalogue::RowOf(job.message);
            if (m_listener && done.row) {
                done.prepared = m_listener->Prepare(*done.row);
                done.message = std::move(job.message);
            }
            parsed.emplace_back(job.sequence, std::move(done));
        }
        CommitAll(parsed);
    }
}

void CCatalogueSink::Commit(std::uint64_t sequence, Done done)
{
    std::vector<std::pair<std::uint64_t, Done>> one;
    one.emplace_back(sequence, std::move(done));
    CommitAll(one);
}

// Parsed rows wait here until every earlier one is in; whichever parser finds the next one in
// line commits the whole run of them, so rows enter the catalogue in the order handed over.
void CCatalogueSink::CommitAll(std::vector<std::pair<std::uint64_t, Done>>& parsed)
{
    std::unique_lock lock(m_mutex);
    for (auto& [sequence, done] : parsed)
        m_done.emplace(sequence, std::move(done));
    if (m_committing) {
        // Another parser commits: this one releases what it committed before.
        std::vector<Done> spent;
        spent.swap(m_spent);
        lock.unlock();
        return;
    }
    m_committing = true;
    std::vector<Done> run;
    while (!m_done.empty() && m_done.begin()->first == m_nextCommit) {
        // Take the whole run that is in line, then let the lock go while it goes in.
        run.clear();
        while (!m_done.empty() && m_done.begin()->first == m_nextCommit + run.size()) {
            run.push_back(std::move(m_done.begin()->second));
            m_done.erase(m_done.begin());
        }
        lock.unlock();
        std::vector<bool> listed;
        listed.reserve(run.size());
        std::size_t bytes = 0;
        for (Done& next : run) {
            if (next.row && m_listener)
                m_listener->OnCommitted(*next.row, next.message, std::move(next.prepared));
            if (next.row)
                m_catalogue.InsertRow(std::move(*next.row));
            if (next.deliver) {
                // What was taken in before it is counted first: it may ask which were listed.
                lock.lock();
                m_listed.insert(m_listed.end(), listed.begin(), listed.end());
                lock.unlock();
                listed.clear();
                next.deliver();
            } else {
                listed.push_back(next.row.has_value());
            }
            bytes += next.bytes;
            if (!m_listener)
                next = Done{};
        }
        lock.lock();
        m_listed.insert(m_listed.end(), listed.begin(), listed.end());
        m_nextCommit += run.size();
        m_bytesInFlight -= bytes;
        if (m_producerWaiting && m_nextSequence - m_nextCommit <= kResumeInFlight &&
            m_bytesInFlight <= kResumeBytesInFlight)
            m_spaceReady.notify_one();
        if (m_listener) {
            // The texts the listener saw are released by a parser that has nothing else to do,
            // not on this thread, which every message waits for; past kMaxSpent, when none
            // came for them, it releases them itself.
            if (m_spent.empty())
                m_spent.swap(run);
            else
                std::move(run.begin(), run.end(), std::back_inserter(m_spent));
            run.clear();
            if (m_spent.size() >= kReleaseSpent && m_idleParsers > 0) {
                m_workReady.notify_one();
            } else if (m_spent.size() > kMaxSpent) {
                run.swap(m_spent);
                lock.unlock();
                run.clear();
                lock.lock();
            }
        }
    }
    m_committing = false;
    if (m_flushWaiters > 0)
        m_committed.notify_all();
}

} // namespace mendora
