// What the message list is searched and sorted by, kept per row so that neither a keystroke in
// the search field nor a click on a column header reads the rows again: the sender, the
// recipients and the subject case-folded, one after another in one block of UTF-8, and the
// received time, the status and the attachment mark. The texts are folded as Qt folds case, so
// a search finds what the list shows in any letter case; ASCII text, the usual case, is folded
// in place without Qt.
//
// The keys are made only once the list is searched or sorted for the first time, and then kept
// up with the rows as they arrive; a list that is only browsed never pays for them.
#pragma once

#include "catalogue/RecoveredMessage.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendora {

class CMessageListKeys {
public:
    // The text as a search compares it: case-folded UTF-8.
    static std::string Fold(std::string_view utf8);
    static std::string Fold(const QString& text);

    // Keys of the next row to arrive (arrival index Size()).
    void Append(const RecoveredMessage& row);
    void Clear();
    std::size_t Size() const { return m_rows.size(); }
    // Bytes held.
    std::size_t MemoryBytes() const { return m_text.capacity() + m_rows.capacity() * sizeof(Entry); }

    // Whether From, To or Subject of row k holds the folded text (never across two of them).
    bool Contains(std::size_t k, std::string_view folded) const;
    // Rows a and b by a column's value, ascending: negative when a comes first, 0 for the same
    // value. From, To and Subject by their folded text (leading quotes and spaces aside), Date
    // by the received time (none first), Status by its text, the attachment mark with
    // attachments first.
    int Compare(std::size_t a, std::size_t b, int column) const;
    // Rows 0 to count - 1 (count at most Size()) in the order of Compare for column, ascending
    // or descending, rows of the same value the newer first. Each row's value is drawn once
    // into a small sort key beside its row number, so that the sort runs over one array instead
    // of reading the rows' texts at every comparison.
    std::vector<std::uint32_t> Ordered(int column, bool descending, std::size_t count) const;

private:
    struct Entry {
        std::uint64_t textAt;
        std::uint32_t fromLength;
        std::uint32_t toLength;
        std::uint32_t subjectLength;
        std::uint8_t flags;
        std::int64_t time;
    };
    std::string_view Field(std::size_t k, int column) const;

    std::vector<char> m_text; // per row: from '\0' to '\0' subject
    std::vector<Entry> m_rows;
};

} // namespace mendora
