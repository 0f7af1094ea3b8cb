/*
 * Wraps a CStreamingSave so deleted rows wait in a CTempSpool until their copies are decided. When
 * deleted messages share the main target, every row after the first waiting one waits too.
 * OnCommitted numbers every committed row by arrival, and Finish runs once. For each waiting row
 * in arrival order, Finish drops a deleted row the finder reports as a copy and counts it under
 * its original's mailbox; otherwise it hands the spooled text to the streaming save, then finishes
 * it.
 */
#include "catalogue/SaveWithoutCopies.h"

namespace mendora {

CSaveWithoutCopies::CSaveWithoutCopies(const CDbxRecovery& engine, const SaveRequest& request,
                                       SaveScope scope, const CCatalogue& catalogue,
                                       const CCopyFinder& finder, std::size_t mailbox,
                                       ISaveObserver* observer)
    : m_save(engine, request, scope, observer), m_scope(scope),
      m_deletedApart(!request.deletedFolder.empty()), m_catalogue(catalogue), m_finder(finder),
      m_mailbox(mailbox)
{
}

CSaveWithoutCopies::~CSaveWithoutCopies() = default;

bool CSaveWithoutCopies::Begin()
{
    return m_save.Begin();
}

std::string CSaveWithoutCopies::Prepare(const RecoveredMessage& row) const
{
    return m_save.Prepare(row);
}

void CSaveWithoutCopies::OnCommitted(const RecoveredMessage& row, const ExtractedMessage& message,
                                     std::string prepared)
{
    // Numbered before the scope check, so numbers follow every committed row, as RowByArrival and
    // CopyOf take them.
    const std::uint32_t arrival = m_arrival++;
    if (!InScope(row, m_scope))
        return;
    // For example, without a deleted subfolder, rows E1, D1, E2 give: E1 written now, D1 waits,
    // and E2 waits because the list is no longer empty.
    const bool waits = row.status == MessageStatus::Deleted || (!m_deletedApart && !m_waiting.empty());
    if (!waits) {
        m_save.OnCommitted(row, message, std::move(prepared));
        return;
    }
    // The spool is made only when the first row waits.
    if (!m_spool)
        m_spool = std::make_unique<CTempSpool>();
    m_waiting.push_back({arrival, m_spool->Append(message.text), message.text.size()});
}

SaveResult CSaveWithoutCopies::Finish()
{
    // A second call returns the stored result without writing again.
    if (m_finished)
        return m_result;
    m_finished = true;
    ExtractedMessage message;
    for (const Waiting& w : m_waiting) {
        const RecoveredMessage row = m_catalogue.RowByArrival(w.arrival);
        if (row.status == MessageStatus::Deleted) {
            if (const std::optional<CopyOrigin> origin = m_finder.CopyOf(m_mailbox, w.arrival)) {
                ++m_leftOut[origin->mailbox];
                continue;
            }
        }
        // A text that cannot be read back is copied out of the mailbox again.
        if (!m_spool->Read(w.at, w.length, message.text)) {
            m_save.CopyOutLater(row);
            continue;
        }
        // One message object is reused; its fields are set again from the catalogue's row, and the
        // file name is prepared anew since the earlier one was not kept.
        message.deleted = row.status == MessageStatus::Deleted;
        message.firstBlock = row.firstBlock;
        message.foundBy = row.foundBy;
        m_save.OnCommitted(row, message, m_save.Prepare(row));
    }
    m_waiting.clear();
    m_spool.reset();
    m_result = m_save.Finish();
    return m_result;
}

} // namespace mendora
