#include "catalogue/Copies.h"

#include "dbx/DbxRecovery.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

namespace mendora {

namespace {

constexpr std::size_t kBlock = 512; // the data of one block
constexpr std::size_t kWord = 4;    // the pointer word a freed block holds at its start
// The candidates one irregular deleted message is read against, at most.
constexpr std::size_t kMaxCandidates = 16;

// A header field the key is made of: where its lines lie in the text, and where its value starts.
struct KeyField {
    std::size_t begin = 0;
    std::size_t value = 0;
    std::size_t end = 0;
    bool found = false;
};

// want in lower case, letters and '-' only.
bool NameIs(std::string_view name, std::string_view want)
{
    if (name.size() != want.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) | 0x20) != static_cast<unsigned char>(want[i]))
            return false;
    return true;
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The line at `at` without its line end, and where the next one starts.
std::string_view LineAt(std::string_view text, std::size_t at, std::size_t& next)
{
    const std::size_t eol = text.find('\n', at);
    next = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view line = text.substr(at, next - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// The first Message-ID, From, Date and Subject fields of the message's header.
std::array<KeyField, 4> KeyFields(std::string_view text)
{
    static constexpr std::array<std::string_view, 4> kNames = {"message-id", "from", "date", "subject"};
    std::array<KeyField, 4> fields;
    KeyField* open = nullptr; // the field whose folded lines may follow
    std::size_t found = 0;
    for (std::size_t at = 0, next = 0; at < text.size(); at = next) {
        const std::string_view line = LineAt(text, at, next);
        if (line.empty())
            break; // the blank line that ends the header
        if (line[0] == ' ' || line[0] == '\t') {
            if (open)
                open->end = next;
            continue;
        }
        open = nullptr;
        if (found == fields.size())
            break;
        // Only a line that starts like one of the names can be one of the fields.
        const char first = static_cast<char>(line[0] | 0x20);
        if (first != 'm' && first != 'f' && first != 'd' && first != 's')
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = Trimmed(line.substr(0, colon));
        for (std::size_t k = 0; k < kNames.size(); ++k) {
            if (fields[k].found || !NameIs(name, kNames[k]))
                continue;
            fields[k] = {at, at + colon + 1, next, true};
            open = &fields[k];
            ++found;
            break;
        }
    }
    return fields;
}

// Adds the field's value, unfolded and each line's part trimmed, to d; whether it is not empty.
bool AddValue(std::string_view text, const KeyField& f, CTextDigester& d)
{
    bool any = false;
    for (std::size_t at = f.value, next = 0; f.found && at < f.end; at = next) {
        const std::string_view piece = Trimmed(LineAt(text, at, next));
        any = any || !piece.empty();
        d.Add(piece);
    }
    return any;
}

// The key the candidates of a copy are found by: its Message-ID, or without one its From, Date
// and Subject; 0 when it has none of them. The range is where the fields it was made of lie.
struct Key {
    std::uint64_t value = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

Key KeyOf(std::string_view text)
{
    const std::array<KeyField, 4> f = KeyFields(text);
    Key key;
    CTextDigester id;
    id.Add("M");
    if (AddValue(text, f[0], id)) {
        key = {id.Finish().lo | 1, f[0].begin, f[0].end};
        return key;
    }
    CTextDigester fds;
    fds.Add("F");
    bool any = false;
    key.begin = text.size();
    for (std::size_t k = 1; k < 4; ++k) {
        any = AddValue(text, f[k], fds) || any;
        fds.Add(std::string_view("\0", 1));
        if (f[k].found) {
            key.begin = std::min(key.begin, f[k].begin);
            key.end = std::max(key.end, f[k].end);
        }
    }
    if (!any)
        return {};
    key.value = fds.Finish().lo | 1; // never 0
    return key;
}

// The digest of the bytes past the first four of every block: what a deleted copy of the text,
// laid out as usual, still holds.
TextDigest GridDigest(std::string_view text)
{
    CTextDigester d;
    for (std::size_t at = kWord; at < text.size(); at += kBlock)
        d.Add(text.substr(at, std::min(kBlock - kWord, text.size() - at)));
    return d.Finish();
}

// The digest of the bytes of text[0, length) outside the gaps; none when text is shorter.
std::optional<TextDigest> HeldDigest(std::string_view text, const std::vector<HeldBytes::Gap>& gaps,
                                     std::uint64_t length)
{
    if (text.size() < length)
        return std::nullopt;
    CTextDigester d;
    std::size_t at = 0;
    for (const HeldBytes::Gap& g : gaps) {
        d.Add(text.substr(at, g.at - at));
        at = g.at + g.length;
    }
    d.Add(text.substr(at, static_cast<std::size_t>(length) - at));
    return d.Finish();
}

// Whether the gaps are the pointer words at the start of every block and nothing else.
bool OnlyPointerWords(const std::vector<HeldBytes::Gap>& gaps, std::size_t length)
{
    std::size_t k = 0;
    for (const HeldBytes::Gap& g : gaps) {
        const std::size_t at = k * kBlock;
        if (g.at != at || g.length != std::min(kWord, length - at))
            return false;
        ++k;
    }
    return k == (length + kBlock - 1) / kBlock;
}

bool Overlaps(const std::vector<HeldBytes::Gap>& gaps, std::size_t begin, std::size_t end)
{
    for (const HeldBytes::Gap& g : gaps)
        if (g.at < end && begin < g.at + g.length)
            return true;
    return false;
}

} // namespace

CCopyFinder::CCopyFinder(std::vector<std::string> mailboxPaths, std::size_t residentNotes)
    : m_mailboxes(mailboxPaths.size()), m_residentNotes(std::max<std::size_t>(1, residentNotes))
{
    for (std::size_t i = 0; i < mailboxPaths.size(); ++i)
        m_mailboxes[i].path = std::move(mailboxPaths[i]);
}

void CCopyFinder::Note(std::size_t mailbox, std::uint32_t arrival, const RecoveredMessage& row,
                       const ExtractedMessage& message)
{
    Mailbox& m = m_mailboxes.at(mailbox);
    const std::string_view text = message.text;
    if (row.status == MessageStatus::Existing) {
        // Only a text that is the message byte for byte is anyone's original.
        if (!message.storedText.empty() || message.held.repaired || text.empty() ||
            text.size() > 0xFFFFFFFFu)
            return;
        m.existing.push_back({GridDigest(text), KeyOf(text).value,
                              static_cast<std::uint32_t>(text.size()), message.firstBlock});
        if (m.existing.size() == m_residentNotes) {
            if (!m.spilled)
                m.spilled = std::make_unique<CTempSpool>();
            m.spilled->Append(std::string_view(reinterpret_cast<const char*>(m.existing.data()),
                                               m.existing.size() * sizeof(ExistingNote)));
            m.existing.clear();
        }
        return;
    }
    const HeldBytes& held = message.held;
    if (!held.repaired || !held.placed)
        return;
    Key key = KeyOf(text);
    if (key.value == 0)
        return; // nothing says which message it is
    const TextDigest digest = *HeldDigest(text, held.gaps, text.size());
    if (held.maxLength != HeldBytes::kNoBound && OnlyPointerWords(held.gaps, text.size())) {
        // Laid out as usual: it holds what GridDigest takes of its original.
        m.deleted.push_back({digest, key.value, held.minLength, held.maxLength, arrival, kRegular});
        return;
    }
    // Its candidates are found by its key, so the key must be the message's own.
    if (Overlaps(held.gaps, key.begin, key.end))
        return;
    m.deleted.push_back({digest, key.value, held.minLength, held.maxLength, arrival,
                         static_cast<std::uint32_t>(m.irregular.size())});
    m.irregular.push_back({held.gaps, text.size()});
}

void CCopyFinder::Decide()
{
    // The deleted messages laid out as usual, by digest, and the others by key; each takes the
    // first existing message that fits it, in the order of the mailboxes and in each of the
    // first blocks. The existing messages pass by once, mailbox by mailbox.
    struct Wanted {
        TextDigest digest;
        std::uint32_t mailbox;
        std::uint32_t index; // in that mailbox's deleted notes
    };
    std::vector<Wanted> regular;
    std::unordered_map<std::uint64_t, std::vector<Wanted>> irregularByKey;
    std::vector<std::vector<std::optional<CopyOrigin>>> found(m_mailboxes.size());
    std::vector<std::vector<std::vector<CopyOrigin>>> candidates(m_mailboxes.size());
    for (std::uint32_t b = 0; b < m_mailboxes.size(); ++b) {
        const Mailbox& m = m_mailboxes[b];
        found[b].resize(m.deleted.size());
        candidates[b].resize(m.irregular.size());
        for (std::uint32_t i = 0; i < m.deleted.size(); ++i) {
            const DeletedNote& d = m.deleted[i];
            if (d.irregular == kRegular)
                regular.push_back({d.digest, b, i});
            else
                irregularByKey[d.key].push_back({d.digest, b, i});
        }
    }
    std::sort(regular.begin(), regular.end(), [](const Wanted& a, const Wanted& b) { return a.digest < b.digest; });
    const auto fits = [](const DeletedNote& d, const ExistingNote& e) {
        return e.length >= d.minLength && e.length <= d.maxLength;
    };
    const auto before = [](const CopyOrigin& a, const CopyOrigin& b) {
        return a.mailbox != b.mailbox ? a.mailbox < b.mailbox : a.firstBlock < b.firstBlock;
    };
    for (std::uint32_t b = 0; b < m_mailboxes.size(); ++b) {
        ForEachExisting(b, [&](const ExistingNote& e) {
            const CopyOrigin here{b, e.firstBlock};
            auto [from, to] = std::equal_range(regular.begin(), regular.end(), Wanted{e.digest, 0, 0},
                                               [](const Wanted& x, const Wanted& y) { return x.digest < y.digest; });
            for (auto it = from; it != to; ++it) {
                std::optional<CopyOrigin>& origin = found[it->mailbox][it->index];
                if (fits(m_mailboxes[it->mailbox].deleted[it->index], e) && (!origin || before(here, *origin)))
                    origin = here;
            }
            if (irregularByKey.empty())
                return;
            const auto wanted = irregularByKey.find(e.key);
            if (wanted == irregularByKey.end())
                return;
            for (const Wanted& w : wanted->second) {
                const DeletedNote& d = m_mailboxes[w.mailbox].deleted[w.index];
                if (!fits(d, e) || e.length < m_mailboxes[w.mailbox].irregular[d.irregular].length)
                    continue;
                // The first kMaxCandidates of them, in order, are read again.
                std::vector<CopyOrigin>& c = candidates[w.mailbox][d.irregular];
                c.insert(std::upper_bound(c.begin(), c.end(), here, before), here);
                if (c.size() > kMaxCandidates)
                    c.pop_back();
            }
        });
    }
    DecideIrregular(candidates, found);

    for (std::uint32_t b = 0; b < m_mailboxes.size(); ++b) {
        Mailbox& m = m_mailboxes[b];
        m.copies.clear();
        for (std::size_t i = 0; i < m.deleted.size(); ++i)
            if (found[b][i])
                m.copies.emplace_back(m.deleted[i].arrival, *found[b][i]);
        std::sort(m.copies.begin(), m.copies.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<DeletedNote>().swap(m.deleted);
        std::vector<Irregular>().swap(m.irregular);
        std::vector<ExistingNote>().swap(m.existing);
        m.spilled.reset();
    }
}

// A deleted message laid out otherwise is compared with its candidates (existing messages of
// its key): their texts are read again, and the bytes it holds compared.
void CCopyFinder::DecideIrregular(const std::vector<std::vector<std::vector<CopyOrigin>>>& candidates,
                                  std::vector<std::vector<std::optional<CopyOrigin>>>& found)
{
    // The mailboxes are opened as they are needed, once each.
    std::vector<std::unique_ptr<CDbxRecovery>> readers(m_mailboxes.size());
    CDbxRecovery::CCopyContext context;
    std::string text;
    const auto read = [&](const CopyOrigin& e) -> bool {
        std::unique_ptr<CDbxRecovery>& reader = readers[e.mailbox];
        if (!reader) {
            reader = std::make_unique<CDbxRecovery>();
            reader->OpenSource(m_mailboxes[e.mailbox].path);
        }
        try {
            return reader->IsSourceOpen() && reader->CopyMessage(e.firstBlock, context, text);
        } catch (const std::exception&) {
            return false;
        }
    };
    for (std::size_t b = 0; b < m_mailboxes.size(); ++b) {
        const Mailbox& m = m_mailboxes[b];
        for (std::size_t i = 0; i < m.deleted.size(); ++i) {
            const DeletedNote& d = m.deleted[i];
            if (d.irregular == kRegular)
                continue;
            const Irregular& held = m.irregular[d.irregular];
            for (const CopyOrigin& c : candidates[b][d.irregular]) {
                if (read(c) && HeldDigest(text, held.gaps, held.length) == d.digest) {
                    found[b][i] = c;
                    break;
                }
            }
        }
    }
}

template <class Fn>
void CCopyFinder::ForEachExisting(std::size_t mailbox, Fn&& fn) const
{
    const Mailbox& m = m_mailboxes[mailbox];
    if (m.spilled) {
        std::vector<ExistingNote> chunk(m_residentNotes);
        const std::uint64_t bytes = chunk.size() * sizeof(ExistingNote);
        for (std::uint64_t at = 0; at + bytes <= m.spilled->Size(); at += bytes) {
            if (!m.spilled->Read(at, bytes, chunk.data()))
                break; // notes that cannot be read back are no one's original
            for (const ExistingNote& e : chunk)
                fn(e);
        }
    }
    for (const ExistingNote& e : m.existing)
        fn(e);
}

std::optional<CopyOrigin> CCopyFinder::CopyOf(std::size_t mailbox, std::uint32_t arrival) const
{
    if (mailbox >= m_mailboxes.size())
        return std::nullopt;
    const auto& copies = m_mailboxes[mailbox].copies;
    const auto it = std::lower_bound(copies.begin(), copies.end(), arrival,
                                     [](const auto& c, std::uint32_t k) { return c.first < k; });
    if (it == copies.end() || it->first != arrival)
        return std::nullopt;
    return it->second;
}

std::string CopiesText(std::size_t count, std::string_view holder,
                       const std::vector<std::pair<std::string, std::size_t>>& byFolder)
{
    std::string text = std::to_string(count) +
                       (count == 1 ? " deleted message is a copy" : " deleted messages are copies") +
                       " of mail the " + std::string(holder) + " still holds";
    for (std::size_t k = 0; k < byFolder.size(); ++k)
        text += (k ? ", " : " (") + byFolder[k].first + ": " + std::to_string(byFolder[k].second);
    return byFolder.empty() ? text : text + ")";
}

} // namespace mendora
