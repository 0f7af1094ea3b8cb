/*
 * Answers, for the list, preview and save, whether a recovered row is a copy and how to name the
 * mailbox holding its original, on top of a shared finder and a list of mailbox names. The total
 * of copies is summed once at construction; with a null finder there are none and every row gets
 * no origin.
 */
#include "views/CopyMarks.h"

#include <utility>

namespace mendora {

CCopyMarks::CCopyMarks(std::shared_ptr<const CCopyFinder> finder, std::vector<std::string> holders)
    : m_finder(std::move(finder)), m_holders(std::move(holders))
{
    if (m_finder)
        for (std::size_t m = 0; m < m_finder->MailboxCount(); ++m)
            m_count += m_finder->CopiesIn(m).size();
}

std::optional<CopyOrigin> CCopyMarks::Of(std::uint32_t mailbox, std::uint32_t arrival) const
{
    return m_finder ? m_finder->CopyOf(mailbox, arrival) : std::nullopt;
}

const std::string& CCopyMarks::Holder(std::size_t mailbox) const
{
    static const std::string kNone;
    // A mailbox number past the names gets a static empty string, so the returned reference stays
    // valid.
    return mailbox < m_holders.size() ? m_holders[mailbox] : kNone;
}

QString CCopyMarks::Note(const CopyOrigin& origin) const
{
    return QStringLiteral("Copy of a message %1 still holds").arg(QString::fromStdString(Holder(origin.mailbox)));
}

} // namespace mendora
