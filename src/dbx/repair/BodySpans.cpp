// Body bytes: MIME delimiter lines laid over the spans, base64 (Base64Spans.cpp), else the
// stand-ins.
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

// Adjacent body spans first..last: MIME delimiter lines laid over them, then base64 or the
// stand-ins for what is left.
void CTextRepairer::FillBodySpans(std::size_t first, std::size_t last)
{
    const std::size_t a = m_spans[first].at;
    const std::size_t b = m_spans[last].at + m_spans[last].length;
    std::vector<std::size_t> partStarts;
    for (std::size_t k = first; k <= last; ++k) {
        const std::size_t sa = m_spans[k].at;
        const std::size_t sb = sa + m_spans[k].length;
        // One delimiter line may end in the span and the next begin there (a closing line, then
        // the outer multipart's next part): each lays its bytes on what is still unknown.
        for (int round = 0; round < 3; ++round) {
            std::size_t ua = sa;
            while (ua < sb && Known(ua))
                ++ua;
            std::size_t ub = ua;
            while (ub < sb && !Known(ub))
                ++ub;
            if (ua == ub)
                break;
            const std::optional<Delimiter> d = BestDelimiterOver(ua, ub);
            if (!d)
                break;
            const std::size_t dEnd = d->at + d->bytes.size();
            const std::size_t from = std::max(d->at, ua);
            const std::size_t to = std::min(dEnd, ub);
            if (from >= to)
                break;
            Put(from, std::string_view(d->bytes).substr(from - d->at, to - from));
            if (d->opensPart && dEnd < sb)
                partStarts.push_back(dEnd);
        }
    }
    for (std::size_t p = a; p < b;) {
        if (Known(p)) {
            ++p;
            continue;
        }
        std::size_t q = p;
        while (q < b && !Known(q))
            ++q;
        bool done = false;
        if (std::find(partStarts.begin(), partStarts.end(), p) != partStarts.end()) {
            // The lost bytes begin a part's header.
            if (const std::optional<std::size_t> block = BlockStartingAt(p)) {
                const HeaderGuess guess = GuessHeaderBytes(p, q, *block, true, false);
                if (guess.found) {
                    PutGuess(p, guess);
                    done = true;
                }
            }
        }
        if (!done && q - p >= kBlockLength && FillPartStartInLostBlock(p, q))
            done = true;
        if (!done)
            FillBody(p, q);
        p = q;
    }
}

// Unknown body bytes a..b: base64 when the lines around agree, else the stand-ins.
void CTextRepairer::FillBody(std::size_t a, std::size_t b)
{
    if (TryBase64(a, b))
        return;
    auto it =
        std::upper_bound(m_spans.begin(), m_spans.end(), a,
                         [](std::size_t pos, const LostSpan& s) { return pos < s.at + s.length; });
    for (; it != m_spans.end() && it->at < b; ++it) {
        const std::size_t from = std::max(a, it->at);
        const std::size_t to = std::min(b, it->at + it->length);
        if (from >= to)
            continue;
        if (it->kind == LostSpan::Kind::LostBlock)
            FillNotice(from, to);
        else
            FillPlaceholder(from, to);
    }
}

// A delimiter line of a declared boundary ("--BOUNDARY", closing or not, with its line ends)
// whose known bytes around a..b agree with it, the more of them the better.
std::optional<CTextRepairer::Delimiter> CTextRepairer::BestDelimiterOver(std::size_t a,
                                                                         std::size_t b) const
{
    std::optional<Delimiter> best;
    const auto size = static_cast<std::ptrdiff_t>(m_text.size());
    for (const std::string& boundary : m_delimiters) {
        const std::string forms[3] = {"\r\n--" + boundary + "\r\n", "\r\n--" + boundary + "--\r\n",
                                      "\r\n--" + boundary + "--"};
        const std::size_t needB = std::min<std::size_t>(boundary.size(), 6);
        for (int f = 0; f < 3; ++f) {
            const std::string& d = forms[f];
            const auto len = static_cast<std::ptrdiff_t>(d.size());
            for (std::ptrdiff_t o = static_cast<std::ptrdiff_t>(a) - len + 1;
                 o < static_cast<std::ptrdiff_t>(b); ++o) {
                if (o + len > size)
                    break;
                if (f == 2 && o + len != size)
                    continue; // a closing line without its CR LF only at the very end
                std::size_t matched = 0;
                std::size_t matchedB = 0;
                bool ok = true;
                for (std::ptrdiff_t k = 0; k < len && ok; ++k) {
                    const std::ptrdiff_t p = o + k;
                    if (p < 0) {
                        ok = m_pieceStart;
                        continue;
                    }
                    const auto up = static_cast<std::size_t>(p);
                    // The bytes a..b, and unknown ones next to them (a lost block beside a
                    // pointer word), may be anything.
                    if ((up >= a && up < b) || !Known(up))
                        continue;
                    const auto uk = static_cast<std::size_t>(k);
                    ok = m_text[up] == d[uk];
                    if (ok) {
                        ++matched;
                        if (uk >= 4 && uk < 4 + boundary.size())
                            ++matchedB;
                    }
                }
                if (!ok || matchedB < needB)
                    continue;
                // What follows should fit: a part's header field after an opening delimiter, a
                // line end, another delimiter or the end after a closing one.
                const auto after = static_cast<std::size_t>(o + len);
                if (f == 0) {
                    std::size_t i = std::max(after, b);
                    const std::size_t from = i;
                    while (Known(i) && IsFieldNameChar(m_text[i]) && i - from < 80)
                        ++i;
                    matched += KnownIs(i, ':') ? 1 : 0;
                } else if (after >= m_text.size() || KnownCrLf(after) ||
                           (KnownIs(after, '-') && KnownIs(after + 1, '-'))) {
                    ++matched;
                }
                if (best && matched <= best->matched)
                    continue;
                const std::size_t skip = o < 0 ? static_cast<std::size_t>(-o) : 0;
                best = Delimiter{static_cast<std::size_t>(o < 0 ? 0 : o), d.substr(skip), matched,
                                 f == 0};
            }
        }
    }
    return best;
}


// The stand-in for unknown bytes of text, after a CR before them has taken an LF and an LF
// after them a CR.
void CTextRepairer::FillPlaceholder(std::size_t a, std::size_t b)
{
    if (a < b && a > 0 && KnownIs(a - 1, '\r')) {
        Put(a, "\n");
        ++a;
    }
    if (a < b && KnownIs(b, '\n')) {
        Put(b - 1, "\r");
        --b;
    }
    Put(a, Placeholder(b - a));
}

// A lost block in text: a notice on lines of its own, padded with spaces to the block's length.
// It holds no '<', '&' or '=', so it reads the same as plain text, in HTML and in quoted-printable.
void CTextRepairer::FillNotice(std::size_t a, std::size_t b)
{
    const std::size_t n = b - a;
    std::string prefix;
    if (a > 0 && Known(a - 1)) {
        if (m_text[a - 1] == '\r')
            prefix = "\n";
        else if (m_text[a - 1] != '\n')
            prefix = "\r\n";
    }
    std::string suffix = "\r\n";
    if (KnownIs(b, '\n'))
        suffix = "\r";
    else if (KnownCrLf(b))
        suffix.clear();
    std::string text = LostNotice(n);
    if (prefix.size() + text.size() + suffix.size() > n)
        text = ShortLostNotice(n);
    if (prefix.size() + text.size() + suffix.size() > n) {
        FillPlaceholder(a, b);
        return;
    }
    text.insert(0, prefix);
    text.append(n - text.size() - suffix.size(), ' ');
    text += suffix;
    Put(a, text);
}

} // namespace mendora::repair
