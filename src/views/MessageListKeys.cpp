#include "views/MessageListKeys.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace mendora {

namespace {

enum : std::uint8_t { kHasTime = 1, kDeleted = 2, kHasAttachment = 4 };

bool IsAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name is sorted by its first letter, not by the quotes or the bracket around it.
std::string_view SortFrom(std::string_view s)
{
    const std::size_t start = s.find_first_not_of(" \t\"'<");
    return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

int Sign(std::int64_t v)
{
    return (v > 0) - (v < 0);
}

bool IsText(int column)
{
    return column == RecoveredMessage::kColFrom || column == RecoveredMessage::kColTo ||
           column == RecoveredMessage::kColSubject;
}

// The first eight bytes of s from offset, big-endian, zeros past its end: two such words order
// two texts as their bytes do, up to their sixteenth byte.
std::uint64_t Word(std::string_view s, std::size_t offset)
{
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 8; ++i)
        w = (w << 8) | (offset + i < s.size() ? static_cast<unsigned char>(s[offset + i]) : 0u);
    return w;
}

// A row's sort key: its value in words that order rows as Compare does, up to the 32nd byte of a
// text. Texts alike that far are told apart by Compare, unless their length and hash say they
// are the same text (many messages share a sender): then the row numbers decide at once.
struct SortItem {
    std::uint64_t words[4];
    std::uint64_t hash;
    std::uint32_t length;
    std::uint32_t row;
};
constexpr std::size_t kWordBytes = sizeof(SortItem::words);

} // namespace

std::string CMessageListKeys::Fold(std::string_view utf8)
{
    if (IsAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return Fold(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::string CMessageListKeys::Fold(const QString& text)
{
    const QByteArray folded = text.toCaseFolded().toUtf8();
    return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
}

void CMessageListKeys::Append(const RecoveredMessage& row)
{
    Entry e{};
    e.textAt = m_text.size();
    const auto put = [this](const std::string& field) {
        const std::string folded = Fold(field);
        m_text.insert(m_text.end(), folded.begin(), folded.end());
        return static_cast<std::uint32_t>(folded.size());
    };
    e.fromLength = put(row.from);
    m_text.push_back('\0');
    e.toLength = put(row.to);
    m_text.push_back('\0');
    e.subjectLength = put(row.subject);
    e.flags = static_cast<std::uint8_t>((row.receivedTime ? kHasTime : 0) |
                                        (row.status == MessageStatus::Deleted ? kDeleted : 0) |
                                        (row.hasAttachment ? kHasAttachment : 0));
    e.time = row.receivedTime.value_or(0);
    m_rows.push_back(e);
}

void CMessageListKeys::Clear()
{
    std::vector<char>().swap(m_text);
    std::vector<Entry>().swap(m_rows);
}

std::string_view CMessageListKeys::Field(std::size_t k, int column) const
{
    const Entry& e = m_rows[k];
    const char* text = m_text.data() + e.textAt;
    switch (column) {
    case RecoveredMessage::kColFrom:
        return {text, e.fromLength};
    case RecoveredMessage::kColTo:
        return {text + e.fromLength + 1, e.toLength};
    case RecoveredMessage::kColSubject:
        return {text + e.fromLength + 1 + e.toLength + 1, e.subjectLength};
    default:
        return {};
    }
}

bool CMessageListKeys::Contains(std::size_t k, std::string_view folded) const
{
    if (folded.empty())
        return true;
    const Entry& e = m_rows[k];
    const std::size_t length = std::size_t{e.fromLength} + 1 + e.toLength + 1 + e.subjectLength;
    return ::memmem(m_text.data() + e.textAt, length, folded.data(), folded.size()) != nullptr;
}

int CMessageListKeys::Compare(std::size_t a, std::size_t b, int column) const
{
    const Entry& x = m_rows[a];
    const Entry& y = m_rows[b];
    switch (column) {
    case RecoveredMessage::kColFrom:
    case RecoveredMessage::kColTo:
    case RecoveredMessage::kColSubject:
        return Sign(SortFrom(Field(a, column)).compare(SortFrom(Field(b, column))));
    case RecoveredMessage::kColDate: {
        const bool xt = x.flags & kHasTime, yt = y.flags & kHasTime;
        if (xt != yt)
            return xt ? 1 : -1;
        return xt ? (x.time > y.time) - (x.time < y.time) : 0;
    }
    case RecoveredMessage::kColStatus:
        // "Deleted" before "Existing"
        return ((y.flags & kDeleted) != 0) - ((x.flags & kDeleted) != 0);
    case RecoveredMessage::kColAttachment:
        return ((y.flags & kHasAttachment) != 0) - ((x.flags & kHasAttachment) != 0);
    default:
        return 0;
    }
}

std::vector<std::uint32_t> CMessageListKeys::Ordered(int column, bool descending, std::size_t count) const
{
    count = std::min(count, m_rows.size());
    std::vector<SortItem> items(count);
    const bool text = IsText(column);
    for (std::size_t k = 0; k < count; ++k) {
        SortItem& item = items[k];
        item = SortItem{};
        item.row = static_cast<std::uint32_t>(k);
        const Entry& e = m_rows[k];
        if (text) {
            const std::string_view value = SortFrom(Field(k, column));
            for (std::size_t w = 0; w < 4; ++w)
                item.words[w] = Word(value, 8 * w);
            item.length = static_cast<std::uint32_t>(value.size());
            if (value.size() > kWordBytes)
                item.hash = std::hash<std::string_view>{}(value);
        } else if (column == RecoveredMessage::kColDate) {
            item.words[0] = (e.flags & kHasTime) ? 1 : 0;
            item.words[1] = (e.flags & kHasTime) ? static_cast<std::uint64_t>(e.time) ^ (std::uint64_t{1} << 63) : 0;
        } else if (column == RecoveredMessage::kColStatus) {
            item.words[0] = (e.flags & kDeleted) ? 0 : 1;
        } else if (column == RecoveredMessage::kColAttachment) {
            item.words[0] = (e.flags & kHasAttachment) ? 0 : 1;
        }
    }
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
        int c = 0;
        for (std::size_t w = 0; w < 4 && c == 0; ++w)
            c = a.words[w] != b.words[w] ? (a.words[w] < b.words[w] ? -1 : 1) : 0;
        if (c == 0 && text && !(a.length == b.length && a.hash == b.hash)) {
            if (a.length <= kWordBytes || b.length <= kWordBytes)
                c = a.length < b.length ? -1 : 1; // the same bytes as far as the shorter goes
            else
                c = Compare(a.row, b.row, column);
        }
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return a.row > b.row;
    });
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = items[i].row;
    return order;
}

} // namespace mendora
