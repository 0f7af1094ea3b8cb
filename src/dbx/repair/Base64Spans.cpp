// Base64 bytes: the lost characters and line ends of a base64 body, where the lines around agree
// on their length, so that an attachment decodes to its full length.
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

// The line at from when it is made of base64 characters only: its length (0 for an empty line),
// with next set past its CR LF; kNpos for any other line.
std::size_t CTextRepairer::Base64LineAt(std::size_t from, std::size_t& next) const
{
    bool closed = false;
    const std::size_t end = LineEnd(from, closed);
    if (!closed || end - from > kMaxLine)
        return kNpos;
    for (std::size_t i = from; i < end; ++i) {
        if (!IsBase64Char(m_text[i]))
            return kNpos;
    }
    next = end + 2;
    return end - from;
}

// Where a base64 body may end: an empty line, a MIME delimiter, the end of the text, or bytes
// nobody knows.
bool CTextRepairer::Base64EndsAt(std::size_t pos) const
{
    if (pos >= m_text.size() || !Known(pos))
        return true;
    return KnownCrLf(pos) || (KnownIs(pos, '-') && KnownIs(pos + 1, '-'));
}

// Whether the text at pos continues base64 lines of lineLength characters, pos being at phase
// (0..lineLength-1 a character's column, lineLength the CR, lineLength + 1 the LF). A shorter
// last line must hold whole groups and be followed by where a base64 body ends.
bool CTextRepairer::Base64ContinuesAt(std::size_t pos, std::size_t phase, std::size_t lineLength,
                                      bool needBreak) const
{
    std::size_t breaks = 0;
    for (std::size_t step = 0; step < 3 * (lineLength + 2); ++step) {
        if (pos >= m_text.size() || !Known(pos))
            return !needBreak || breaks > 0;
        const char c = m_text[pos];
        if (phase < lineLength) {
            if (IsBase64Char(c)) {
                ++phase;
                ++pos;
                continue;
            }
            if (c == '=') {
                std::size_t column = phase;
                while (column < lineLength && column - phase < 2 && KnownIs(pos, '=')) {
                    ++column;
                    ++pos;
                }
                return column % 4 == 0 && KnownCrLf(pos) && Base64EndsAt(pos + 2);
            }
            if (c == '\r' && KnownIs(pos + 1, '\n')) {
                if (phase == 0)
                    return true; // an empty line: the body ended with a full line
                return phase % 4 == 0 && Base64EndsAt(pos + 2);
            }
            return false;
        }
        if (phase == lineLength) {
            if (c != '\r')
                return false;
            phase = lineLength + 1;
            ++pos;
            continue;
        }
        if (c != '\n')
            return false;
        phase = 0;
        ++pos;
        if (++breaks == 2)
            return true;
    }
    return true;
}

// Fills a..b with base64 characters ('A') and CR LF where the line length puts them, when the
// full lines before and after the range agree on that length and on the range's phase.
bool CTextRepairer::TryBase64(std::size_t a, std::size_t b)
{
    const std::size_t size = m_text.size();
    if (a >= b || b >= size || !Known(b))
        return false;
    const std::size_t u = b - a;

    // What the text before tells: the line length and the phase at a.
    enum class ELeft { Open, Column, Full };
    ELeft left = ELeft::Open;
    std::size_t leftLength = 0;
    std::size_t leftPhase = 0;
    std::size_t openChars = 0; // Open: base64 characters before a on a line begun out of sight
    bool openCr = false;       // and a CR after them
    if (a == 0) {
        if (!m_pieceStart)
            return false;
    } else if (Known(a - 1)) {
        const bool cr = m_text[a - 1] == '\r';
        const std::size_t end = cr ? a - 1 : a;
        std::size_t fs = end;
        while (fs > 0 && Known(fs - 1) && m_text[fs - 1] != '\n') {
            --fs;
            if (end - fs > kMaxLine)
                return false;
        }
        for (std::size_t i = fs; i < end; ++i) {
            if (!IsBase64Char(m_text[i]))
                return false;
        }
        const std::size_t lf = end - fs;
        if (fs == 0 || !Known(fs - 1)) {
            if (fs == 0 && !m_pieceStart)
                return false;
            openChars = lf;
            openCr = cr;
        } else {
            if (fs < 2 || !KnownIs(fs - 2, '\r'))
                return false;
            const std::size_t pe = fs - 2;
            std::size_t ps = pe;
            while (ps > 0 && Known(ps - 1) && m_text[ps - 1] != '\n') {
                --ps;
                if (pe - ps > kMaxLine)
                    return false;
            }
            const std::size_t prevLength = pe - ps;
            bool prevBase64 = true;
            for (std::size_t i = ps; i < pe && prevBase64; ++i)
                prevBase64 = IsBase64Char(m_text[i]);
            const bool prevStartSeen = ps > 0 && Known(ps - 1);
            if (prevLength == 0 || (prevBase64 && !prevStartSeen)) {
                // The body's first line (after the blank line), or a line after one cut short.
                if (cr) {
                    if (lf % 4 != 0 || lf < kMinBase64Line)
                        return false;
                    left = ELeft::Full;
                    leftLength = lf;
                    leftPhase = lf + 1;
                } else {
                    left = ELeft::Column;
                    leftPhase = lf;
                }
            } else if (prevBase64) {
                if (prevLength % 4 != 0 || prevLength < kMinBase64Line)
                    return false;
                // The line before that, when base64 too, has the same length.
                if (ps >= 2 && KnownCrLf(ps - 2)) {
                    std::size_t pps = ps - 2;
                    while (pps > 0 && Known(pps - 1) && m_text[pps - 1] != '\n' &&
                           ps - 2 - pps <= kMaxLine)
                        --pps;
                    bool base64 = true;
                    for (std::size_t i = pps; i < ps - 2 && base64; ++i)
                        base64 = IsBase64Char(m_text[i]);
                    if (base64 && pps < ps - 2 && ps - 2 - pps != prevLength)
                        return false;
                }
                left = ELeft::Full;
                leftLength = prevLength;
                if (cr ? lf != leftLength : lf > leftLength)
                    return false;
                leftPhase = cr ? leftLength + 1 : lf;
            } else {
                return false;
            }
        }
    }

    // What the text after tells: the rest of the line the range ends in, and the next lines.
    const bool lfFirst = m_text[b] == '\n';
    std::size_t rest = 0;
    bool restClosed = false;
    std::size_t afterRest = 0;
    if (lfFirst) {
        restClosed = true;
        afterRest = b + 1;
    } else {
        std::size_t i = b;
        while (i < size && Known(i) && (IsBase64Char(m_text[i]) || m_text[i] == '='))
            ++i;
        if (KnownCrLf(i)) {
            restClosed = true;
            rest = i - b;
            afterRest = i + 2;
        } else if (i < size && Known(i)) {
            return false;
        }
    }
    std::size_t rightLength = 0;
    bool restOnFullLine = false;
    if (restClosed) {
        std::size_t next = 0;
        const std::size_t length = Base64LineAt(afterRest, next);
        if (length != kNpos && length > 0) {
            restOnFullLine = true;
            std::size_t next2 = 0;
            const std::size_t length2 = Base64LineAt(next, next2);
            bool followed = length2 != kNpos && length2 > 0;
            if (!followed && Known(next) && IsBase64Char(m_text[next])) {
                // a last line with padding
                bool closed = false;
                const std::size_t end = LineEnd(next, closed);
                followed = closed && end > next && m_text[end - 1] == '=';
            }
            if (followed && length % 4 == 0 && length >= kMinBase64Line)
                rightLength = length;
        }
    }

    std::size_t lineLength = left == ELeft::Full ? leftLength : 0;
    if (rightLength) {
        if (lineLength && lineLength != rightLength)
            return false;
        lineLength = rightLength;
    }
    if (!lineLength)
        return false;
    const std::size_t period = lineLength + 2;
    std::size_t phase = 0;
    if (left != ELeft::Open) {
        phase = leftPhase;
        if (phase > lineLength + 1 || (left == ELeft::Column && phase > lineLength))
            return false;
    } else {
        std::size_t phaseB = 0;
        if (lfFirst)
            phaseB = lineLength + 1;
        else if (restClosed && restOnFullLine && rest <= lineLength)
            phaseB = lineLength - rest;
        else
            return false;
        phase = (phaseB + period - u % period) % period;
        if (openCr ? (phase != lineLength + 1 || openChars > lineLength)
                   : (phase > lineLength || openChars > phase))
            return false;
    }
    const std::size_t phaseA = phase;
    std::string fill(u, 'A');
    for (std::size_t i = 0; i < u; ++i) {
        if (phase == lineLength)
            fill[i] = '\r';
        else if (phase == lineLength + 1)
            fill[i] = '\n';
        phase = (phase + 1) % period;
    }
    if (Base64ContinuesAt(b, phase, lineLength, left != ELeft::Full)) {
        Put(a, fill);
        return true;
    }
    // Or the body ends in the range: its last line is finished with whole groups, then the line
    // end and perhaps the empty line after it.
    if (left != ELeft::Full || phaseA >= lineLength)
        return false;
    for (std::size_t chars = 0; chars < u && phaseA + chars <= lineLength; ++chars) {
        const std::size_t column = phaseA + chars;
        if (column == 0 || column % 4 != 0)
            continue;
        for (const std::string_view end : {"\r\n", "\r\n\r\n"}) {
            for (std::size_t cut = 1; cut <= end.size(); ++cut) {
                // the range holds the first cut bytes of end; the text after it holds the rest
                if (chars + cut != u || m_text.compare(b, end.size() - cut, end.substr(cut)) != 0 ||
                    !AllKnown(b, b + end.size() - cut))
                    continue;
                if (!Base64EndsAt(b + end.size() - cut))
                    continue;
                Put(a, std::string(chars, 'A') + std::string(end.substr(0, cut)));
                return true;
            }
        }
    }
    return false;
}

} // namespace mendora::repair
