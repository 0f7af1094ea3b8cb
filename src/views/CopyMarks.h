// The deleted messages of a scan that are copies of mail the mailbox or the store still holds,
// as the list, the preview and the save see them once every mailbox of the scan is recovered.
// Which rows are copies, and of which message, is the finder's answer (catalogue/Copies.h), the
// command line's own; this adds how the program names the mailbox that holds each original: the
// folder's name in a store (its path where two folders share a name), else the file's name.
//
// A row is named as the finder names it: its mailbox and its arrival there (the k-th row that
// mailbox's run gave, counted from 0), which is its place among its mailbox's rows in the list.
#pragma once

#include "catalogue/Copies.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mendora {

class CCopyMarks {
public:
    // finder: decided; holders: the name of each mailbox of the scan, by its number.
    CCopyMarks(std::shared_ptr<const CCopyFinder> finder, std::vector<std::string> holders);

    // The original of the mailbox's arrival-th row, when that row is a copy.
    std::optional<CopyOrigin> Of(std::uint32_t mailbox, std::uint32_t arrival) const;
    // The copies in all the mailboxes.
    std::size_t Count() const { return m_count; }
    // The preview's note on a copy: "Copy of a message Work still holds".
    QString Note(const CopyOrigin& origin) const;
    // How the mailbox of an original is named.
    const std::string& Holder(std::size_t mailbox) const;

private:
    std::shared_ptr<const CCopyFinder> m_finder;
    std::vector<std::string> m_holders;
    std::size_t m_count = 0;
};

} // namespace mendora
