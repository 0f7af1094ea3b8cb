// Header bytes a mailbox and an encoded word say twice: the display name and the address of one
// mailbox ("David Moreau" <David.Moreau@...>), the domains of one field's addresses, the charset
// an encoded word opens with and the one the message declares (see EchoSpans.cpp for the order
// in which the header's echoes are tried).
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

namespace {

constexpr std::size_t kNamedReach = 64 * 1024; // bytes searched for a charset the message names

} // namespace

// A gap in the opening of an encoded word, "=?charset?Q?" or "?B?": the charsets mail declares
// that fit the known bytes around it, and of several the one the message names elsewhere.
bool CTextRepairer::FillEncodedWordStart(std::size_t a, std::size_t b)
{
    const std::size_t n = b - a;
    std::vector<std::pair<std::string, std::size_t>> fits; // the opening and where it begins
    for (const std::string_view charset : kCharsets) {
        for (const char encoding : {'Q', 'B'}) {
            const std::string opening = "=?" + std::string(charset) + "?" + encoding + "?";
            // Placed so that it covers the gap, its first byte after a blank, a quote or a
            // colon, the encoded text after it.
            for (std::size_t x = b > opening.size() ? b - opening.size() : 0; x <= a; ++x) {
                const std::size_t end = x + opening.size();
                if (!Known(end) || IsBlank(m_text[end]) || m_text[end] == '\r' ||
                    (x > 0 && !(KnownIs(x - 1, ' ') || KnownIs(x - 1, '\t') || KnownIs(x - 1, '"') ||
                                KnownIs(x - 1, ':'))) ||
                    !MatchesKnown(x, opening) || !AllKnown(x, a) || !AllKnown(b, end))
                    continue;
                fits.emplace_back(opening, x);
            }
        }
    }
    if (fits.size() > 1) {
        // The charsets the message names in known bytes elsewhere: in its first bytes, where its
        // header and its first parts' headers are (the search stays short in any text).
        std::vector<std::pair<std::string, std::size_t>> named;
        for (const auto& fit : fits) {
            const std::string charset = fit.first.substr(2, fit.first.size() - 5);
            for (const std::string& mention : {"=?" + charset + "?", "charset=\"" + charset + "\""}) {
                bool seen = false;
                const std::string_view near = std::string_view(m_text).substr(0, kNamedReach);
                for (std::size_t at = near.find(mention); at != kNpos && !seen; at = near.find(mention, at + 1))
                    seen = (at + mention.size() <= a || at >= b) && AllKnown(at, at + mention.size());
                if (seen) {
                    named.push_back(fit);
                    break;
                }
            }
        }
        fits = named;
    }
    if (fits.empty())
        return false;
    const std::string fill = fits.front().first.substr(a - fits.front().second, n);
    for (const auto& fit : fits)
        if (fit.first.substr(a - fit.second, n) != fill)
            return false;
    Put(a, fill);
    return true;
}

// A gap in an address's domain: the domain of another address of the header that fits the known
// bytes around it, the @ perhaps in the gap (the local part then whole before it).
bool CTextRepairer::FillDomain(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    const std::size_t n = b - a;
    // The address around the gap, inside its angle brackets.
    std::size_t open = a;
    while (open > 0 && Known(open - 1) && a - open <= kMaxEchoWord && m_text[open - 1] != '<' &&
           m_text[open - 1] != '>' && !IsBlank(m_text[open - 1]) && m_text[open - 1] != '\n')
        --open;
    std::size_t close = b;
    while (Known(close) && close - b <= kMaxEchoWord && m_text[close] != '>' && m_text[close] != '<' &&
           !IsBlank(m_text[close]) && m_text[close] != '\r')
        ++close;
    if (open == 0 || !KnownIs(open - 1, '<') || !KnownIs(close, '>'))
        return false;
    const std::string_view text(m_text);
    const std::string_view prefix = text.substr(open, a - open);
    const std::string_view suffix = text.substr(b, close - b);
    if (suffix.find('@') != kNpos)
        return false; // the gap is in the local part
    // The domains of the other addresses of the gap's field (its lines up to the next field),
    // else of the whole header.
    const HeaderBlock& block = m_blocks[blockIndex];
    std::size_t fieldEnd = close;
    while (fieldEnd + 2 < block.end && !(KnownCrLf(fieldEnd) && !KnownIs(fieldEnd + 2, '\t') &&
                                        !KnownIs(fieldEnd + 2, ' ')))
        ++fieldEnd;
    std::size_t fieldStart = open;
    while (fieldStart > block.start && !(KnownIs(fieldStart - 1, '\n') && Known(fieldStart) &&
                                        !IsBlank(m_text[fieldStart])))
        --fieldStart;
    const auto domainsIn = [&](std::size_t from, std::size_t to) {
        std::vector<std::string_view> domains;
        for (std::size_t p = from; p < to && p < m_text.size(); ++p) {
            if (!KnownIs(p, '@') || (p >= open && p < close))
                continue;
            std::size_t e = p + 1;
            while (Known(e) && e - p <= kMaxEchoWord &&
                   (IsWordChar(m_text[e]) || m_text[e] == '.' || m_text[e] == '-'))
                ++e;
            if (KnownIs(e, '>') && e > p + 1)
                domains.push_back(text.substr(p + 1, e - p - 1));
        }
        return domains;
    };
    std::string fill = DomainFill(prefix, n, suffix, domainsIn(fieldStart, fieldEnd));
    if (fill.empty())
        fill = DomainFill(prefix, n, suffix, domainsIn(block.start, block.end));
    if (fill.empty())
        return false;
    Put(a, fill);
    return true;
}

// What a gap of n bytes between prefix and suffix (an address's known bytes) holds where the
// address's domain is one of domains: empty unless exactly one reading fits.
std::string CTextRepairer::DomainFill(std::string_view prefix, std::size_t n, std::string_view suffix,
                                      const std::vector<std::string_view>& domains)
{
    const std::size_t at = prefix.find('@');
    std::string fill;
    for (const std::string_view domain : domains) {
        // The local part as far as the @ the prefix holds, or all of the prefix when the gap
        // begins with the @.
        const std::string whole = std::string(at != kNpos ? prefix.substr(0, at) : prefix) + "@" +
                                  std::string(domain);
        if (whole.size() != prefix.size() + n + suffix.size() ||
            !EqualNoCase(std::string_view(whole).substr(0, prefix.size()), prefix) ||
            !EqualNoCase(std::string_view(whole).substr(prefix.size() + n), suffix))
            continue;
        const std::string f = whole.substr(prefix.size(), n);
        if (!fill.empty() && fill != f)
            return {};
        fill = f;
    }
    return fill;
}

namespace {

// The words of a plain display name or of an address's local part: letters and digits, split
// at what joins them ("Farid Keller", "Farid.Keller", "farid_keller"); empty where the text holds
// anything else (an encoded word, a comment).
std::vector<std::string_view> NameWords(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && IsWordChar(text[i]))
            continue;
        if (i < text.size() && separators.find(text[i]) == std::string_view::npos)
            return {};
        if (i > start)
            words.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return words;
}

std::string Joined(const std::vector<std::string_view>& words, std::string_view separator)
{
    std::string out;
    for (const std::string_view w : words) {
        if (!out.empty())
            out += separator;
        out += w;
    }
    return out;
}

bool HasUpper(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

} // namespace

// What the header's addresses join the words of their local parts with: a dot unless they show
// more underscores or hyphens.
char CTextRepairer::LocalJoint(std::size_t blockIndex) const
{
    const HeaderBlock& block = m_blocks[blockIndex];
    std::size_t dots = 0, underscores = 0, hyphens = 0;
    for (std::size_t p = block.start; p < block.end && p < m_text.size(); ++p) {
        if (!KnownIs(p, '<'))
            continue;
        std::size_t q = p + 1;
        std::size_t d = 0, u = 0, h = 0;
        while (Known(q) && q - p < kMaxEchoWord && m_text[q] != '@' && m_text[q] != '>') {
            d += m_text[q] == '.' ? 1 : 0;
            u += m_text[q] == '_' ? 1 : 0;
            h += m_text[q] == '-' ? 1 : 0;
            ++q;
        }
        if (KnownIs(q, '@')) {
            dots += d;
            underscores += u;
            hyphens += h;
        }
        p = q;
    }
    if (underscores > dots && underscores >= hyphens)
        return '_';
    return hyphens > dots ? '-' : '.';
}

// A gap in a mailbox whose display name and address say the same name: "David Moreau"
// <David.Moreau@...> gives back the letters of either from the other, the address's words
// joined as the header's other addresses join theirs, or not at all. Only a plain name and a
// local part that its words make, and only where one reading fits.
bool CTextRepairer::FillMailboxEcho(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    const std::size_t n = b - a;
    const std::string_view text(m_text);
    // The known bytes of the line on either side of the gap.
    std::size_t left = a;
    while (left > 0 && Known(left - 1) && a - left < kMaxLine && m_text[left - 1] != '\n')
        --left;
    std::size_t right = b;
    while (Known(right) && right - b < kMaxLine && m_text[right] != '\r')
        ++right;
    const std::string_view before = text.substr(left, a - left);
    const std::string_view after = text.substr(b, right - b);

    std::string fill;
    const auto note = [&](const std::string& f) {
        if (!fill.empty() && fill != f)
            return false;
        fill = f;
        return true;
    };
    const std::size_t open = before.rfind('<');
    if (open != kNpos && before.find_first_of(">\"", open) == kNpos) {
        // The gap is in the address: the name before " <" says its local part.
        if (open < 2 || before[open - 1] != ' ')
            return false;
        std::string_view name = before.substr(0, open - 1);
        if (name.ends_with('"')) {
            const std::size_t q = name.rfind('"', name.size() - 2);
            if (q == kNpos)
                return false;
            name = name.substr(q + 1, name.size() - q - 2);
        } else {
            const std::size_t cut = name.find_last_of(",:\t");
            name = name.substr(cut == kNpos ? 0 : cut + 1);
            while (!name.empty() && name.front() == ' ')
                name.remove_prefix(1);
        }
        const std::vector<std::string_view> words = NameWords(name, " ");
        const std::string_view prefix = before.substr(open + 1);
        const std::size_t close = after.find('>');
        if (words.empty() || close == kNpos || prefix.find('@') != kNpos)
            return false;
        const std::size_t at = after.substr(0, close).find('@');
        const std::string_view localAfter = at == kNpos ? std::string_view() : after.substr(0, at);
        const bool lower = !HasUpper(prefix) && !HasUpper(localAfter);
        const char joint = LocalJoint(blockIndex);
        for (const std::string_view separator : {std::string_view(&joint, 1), std::string_view()}) {
            std::string local = Joined(words, separator);
            if (lower)
                std::transform(local.begin(), local.end(), local.begin(), [](char c) { return AsciiLower(c); });
            if (at == kNpos)
                local += '@'; // the gap took the @ as well, and nothing of the domain
            if (local.size() != prefix.size() + n + localAfter.size() ||
                !EqualNoCase(std::string_view(local).substr(0, prefix.size()), prefix) ||
                !EqualNoCase(std::string_view(local).substr(prefix.size() + n), localAfter))
                continue;
            if (!note(local.substr(prefix.size(), n)))
                return false;
        }
    } else {
        // The gap is in the display name: the address after it says its words.
        const std::size_t bracket = after.find(" <");
        if (bracket == kNpos)
            return false;
        std::string_view suffix = after.substr(0, bracket);
        std::string_view prefix = before;
        const bool quoted = suffix.ends_with('"');
        if (quoted) {
            suffix.remove_suffix(1);
            const std::size_t q = prefix.rfind('"');
            if (q == kNpos || suffix.find('"') != kNpos)
                return false;
            prefix = prefix.substr(q + 1);
        } else {
            const std::size_t cut = prefix.find_last_of(",:\t\"");
            prefix = prefix.substr(cut == kNpos ? 0 : cut + 1);
            while (!prefix.empty() && prefix.front() == ' ')
                prefix.remove_prefix(1);
        }
        const std::string_view address = after.substr(bracket + 2);
        const std::size_t at = address.find('@');
        if (at == kNpos || address.find('>') == kNpos || address.find('>') < at)
            return false;
        const std::string_view local = address.substr(0, at);
        const std::vector<std::string_view> words = NameWords(local, "._-");
        if (words.size() < 2 && !(words.size() == 1 && words[0] == local))
            return false;
        std::string name = Joined(words, " ");
        if (name.size() != prefix.size() + n + suffix.size() ||
            !EqualNoCase(std::string_view(name).substr(0, prefix.size()), prefix) ||
            !EqualNoCase(std::string_view(name).substr(prefix.size() + n), suffix))
            return false;
        // The name's case where the address writes in small letters only: each word's first
        // letter as the name's first.
        if (!HasUpper(local)) {
            const std::string_view known = prefix.empty() ? suffix : prefix;
            const bool capital = !known.empty() && HasUpper(known.substr(0, 1));
            for (std::size_t i = 0; i < name.size(); ++i) {
                const bool initial = i == 0 || name[i - 1] == ' ';
                if (initial && capital && name[i] >= 'a' && name[i] <= 'z')
                    name[i] = static_cast<char>(name[i] - 'a' + 'A');
            }
        }
        note(name.substr(prefix.size(), n));
    }
    if (fill.empty() || fill.find_first_of("\r\n\"<>") != std::string::npos)
        return false;
    Put(a, fill);
    return true;
}

} // namespace mendora::repair
