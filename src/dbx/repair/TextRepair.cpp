// Text repair: what the recovered text of a deleted message gets back in the bytes the mail
// client and later mail took from it. Each file of this folder decides one thing:
//
//   TextRepair.h      the spans a recovered text has lost, and what this folder gives for them
//   TextRepair.cpp    the repairer's order of work: spans, areas, then span by span (here)
//   Vocabulary.*      the field names, parameter names, values and charsets it knows, the shapes
//                     of values (address, date), and the stand-ins for unknown bytes
//   Boundaries.cpp    the MIME boundaries a text declares or its delimiter lines show
//   SpanAreas.cpp     where each span lies: the message's header, a part's header, or body
//   HeaderReader.*    every reading of a few unknown header bytes, scored, the best kept
//   HeaderSpans.cpp   header spans: known names and values, the reading, a lost block as a field
//   EchoSpans.cpp     header bytes the header says elsewhere: words, contexts, list folds
//   MailboxEchoes.cpp a mailbox's name and address, its field's domains, encoded-word charsets
//   PartHeaderRest.cpp a lost block that took a header's end and the next part's start
//   BodySpans.cpp     body spans: delimiter lines, else the placeholder or the lost-block notice
//   Base64Spans.cpp   base64 lines and line ends where the lines around agree
//   PieceHeader.cpp   the header in front of a piece whose first block is lost
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

CTextRepairer::CTextRepairer(std::string& text, const std::vector<LostSpan>& spans, bool pieceStart)
    : m_text(text), m_pieceStart(pieceStart), m_known(text.size(), 1),
      m_readings(kReadings + text.size() / 16), m_echoBudget(kEchoBytes + 4 * text.size())
{
    BuildRegions(spans);
    CollectBoundaries();
}

bool CTextRepairer::AllKnown(std::size_t from, std::size_t to) const
{
    if (to > m_text.size())
        return false;
    for (std::size_t i = from; i < to; ++i) {
        if (!m_known[i])
            return false;
    }
    return true;
}

void CTextRepairer::Put(std::size_t at, std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size() && at + i < m_text.size(); ++i) {
        m_text[at + i] = bytes[i];
        m_known[at + i] = 1;
    }
}

// The end of the line that holds from: the position of its CR LF (closed), or of the first
// unknown byte or the end of the text.
std::size_t CTextRepairer::LineEnd(std::size_t from, bool& closed) const
{
    std::size_t i = from;
    while (i < m_text.size() && m_known[i]) {
        if (m_text[i] == '\r' && KnownIs(i + 1, '\n')) {
            closed = true;
            return i;
        }
        ++i;
    }
    closed = false;
    return i;
}

void CTextRepairer::BuildRegions(const std::vector<LostSpan>& spans)
{
    const std::size_t size = m_text.size();
    std::size_t prevEnd = 0;
    for (const LostSpan& s : spans) {
        if (s.length == 0 || s.at >= size || s.at < prevEnd)
            continue;
        LostSpan kept = s;
        kept.length = std::min(s.length, size - s.at);
        prevEnd = kept.at + kept.length;
        m_spans.push_back(kept);
        std::fill(m_known.begin() + static_cast<std::ptrdiff_t>(kept.at),
                  m_known.begin() + static_cast<std::ptrdiff_t>(prevEnd), 0);
    }
    for (std::size_t i = 0; i < m_spans.size(); ++i) {
        const std::size_t end = m_spans[i].at + m_spans[i].length;
        if (!m_regions.empty() && m_regions.back().end == m_spans[i].at) {
            m_regions.back().last = i;
            m_regions.back().end = end;
        } else {
            m_regions.push_back({i, i, m_spans[i].at, end});
        }
    }
    m_area.assign(m_spans.size(), EArea::Body);
    m_block.assign(m_spans.size(), 0);
}


// What ended the message where its last block held only the pointer word: the rest of a MIME
// closing boundary, the end of an unfinished line, or nothing.
std::string CTextRepairer::FinalCompletion(std::size_t at) const
{
    const std::string_view before = std::string_view(m_text).substr(0, at);
    const auto endsWithLine = [&](const std::string& line) {
        if (before.size() < line.size() || before.substr(before.size() - line.size()) != line)
            return false;
        const std::size_t start = before.size() - line.size();
        return start == 0 || before[start - 1] == '\n';
    };
    // A closing delimiter short of its dashes; one that has them is a line left open.
    for (const std::string& boundary : m_boundaries) {
        const std::string open = "--" + boundary;
        if (endsWithLine(open + "-"))
            return "-\r\n";
        if (endsWithLine(open))
            return "--\r\n";
    }
    if (before.empty() || before.back() == '\n')
        return {};
    return before.back() == '\r' ? "\n" : "\r\n";
}

void CTextRepairer::Run()
{
    if (m_spans.empty())
        return;
    Classify();
    const LostSpan& lastSpan = m_spans.back();
    const bool finalWord = lastSpan.kind == LostSpan::Kind::PointerWord &&
                           lastSpan.at + lastSpan.length == m_text.size();
    const std::size_t count = m_spans.size() - (finalWord ? 1 : 0);
    for (std::size_t i = 0; i < count;) {
        if (m_area[i] != EArea::Body) {
            FillHeaderSpan(i);
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < count && m_area[j + 1] == EArea::Body &&
               m_spans[j + 1].at == m_spans[j].at + m_spans[j].length)
            ++j;
        FillBodySpans(i, j);
        i = j + 1;
    }
    if (finalWord) {
        const std::size_t at = lastSpan.at;
        const std::string tail = FinalCompletion(at);
        m_text.resize(at);
        m_text += tail;
    }
}

} // namespace mendora::repair

namespace mendora {

std::string RepairLostSpans(std::string text, const std::vector<LostSpan>& spans, bool pieceStart,
                            bool shortHeaderNotices, std::size_t* removed)
{
    repair::CTextRepairer repairer(text, spans, pieceStart);
    repairer.Run();
    std::size_t gone = 0;
    if (shortHeaderNotices) {
        const auto& padding = repairer.Padding();
        for (auto it = padding.rbegin(); it != padding.rend(); ++it) {
            text.erase(it->first, it->second);
            gone += it->second;
        }
    }
    if (removed)
        *removed = gone;
    return text;
}

} // namespace mendora
