/*
 * Builds the command line's JSON text and its fitted table columns. JsonString and FitColumn walk
 * text one UTF-8 sequence at a time through Utf8SequenceLength, turning each invalid byte into
 * U+FFFD. The row builders join fixed keys with JsonString values and share their trailing fields
 * through RowFields. WithCopyOf reopens a finished row object to add one more member.
 */
#include "cli/JsonWriter.h"

#include "catalogue/Utf8.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace mendora::cli {

namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t Utf8Sequence(std::string_view s)
{
    return Utf8SequenceLength(s, 0);
}

} // namespace

std::string IsoUtc(std::int64_t t)
{
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // gmtime_r fails for a time it cannot convert, and the result is then empty.
    if (!::gmtime_r(&tt, &tm))
        return {};
    char buf[32];
    // "2004-01-05T09:12:00Z" takes 20 bytes plus the terminator.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

namespace {

// The fields every row has after how it was found: sender, receiver, subject, date, attachment.
std::string RowFields(const RecoveredMessage& r)
{
    // A missing receivedTime becomes JSON null; the closing brace here ends the object that
    // RowJson or CarvedRowJson opened.
    return ", \"from\": " + JsonString(r.from) + ", \"to\": " + JsonString(r.to) +
           ", \"subject\": " + JsonString(r.subject) + ", \"date\": " +
           (r.receivedTime ? JsonString(IsoUtc(*r.receivedTime)) : std::string("null")) +
           ", \"attachment\": " + (r.hasAttachment ? "true" : "false") + "}";
}

} // namespace

std::string RowJson(const RecoveredMessage& r)
{
    return "{\"offset\": " + std::to_string(r.firstBlock) +
           ", \"status\": " + JsonString(MessageStatusText(r.status)) +
           ", \"found_by\": " + JsonString(FoundByText(r.foundBy)) + RowFields(r);
}

std::string WithCopyOf(std::string rowJson, std::string_view mailbox, std::uint32_t offset)
{
    // Drops the row's closing brace so copy_of lands inside the same object, then closes both the
    // inner object and the row.
    if (!rowJson.empty() && rowJson.back() == '}')
        rowJson.pop_back();
    return rowJson + ", \"copy_of\": {\"mailbox\": " + JsonString(mailbox) +
           ", \"offset\": " + std::to_string(offset) + "}}";
}

std::string CarvedRowJson(const RecoveredMessage& r, std::size_t mailbox, std::uint64_t position,
                          std::int64_t shift)
{
    return "{\"position\": " + std::to_string(position) + ", \"shift\": " + std::to_string(shift) +
           ", \"mailbox\": " + std::to_string(mailbox) + ", \"offset\": " + std::to_string(r.firstBlock) +
           ", \"status\": " + JsonString(MessageStatusText(r.status)) +
           ", \"found_by\": \"carve\", \"carved_by\": " + JsonString(FoundByText(r.foundBy)) + RowFields(r);
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        // Printable ASCII other than the quote and the backslash goes as it is, a run at a time.
        std::size_t plain = 0;
        // Takes the longest run of bytes 0x20 to 0x7E other than the quote and the backslash.
        while (plain < text.size()) {
            const auto b = static_cast<unsigned char>(text[plain]);
            if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\')
                break;
            ++plain;
        }
        if (plain > 0) {
            out.append(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        // Reached only when the first byte is a quote, backslash, control byte, DEL or a byte from
        // 0x80 up.
        const std::size_t n = Utf8Sequence(text);
        if (n == 0) {
            // Only one byte is consumed, so three bad bytes in a row become three U+FFFD.
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        if (n == 1) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
            }
        } else {
            // A valid multi-byte sequence is copied raw, which JSON allows.
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    out += '"';
    return out;
}

std::string FitColumn(std::string_view text, std::size_t width)
{
    // Split into code points so that width counts code points, not bytes.
    std::vector<std::string> points;
    while (!text.empty()) {
        std::size_t n = Utf8Sequence(text);
        if (n == 0)
            points.emplace_back("\xEF\xBF\xBD");
        else if (n == 1 && static_cast<unsigned char>(text[0]) < 0x20)
            points.emplace_back(" ");
        else
            points.emplace_back(text.substr(0, n));
        text.remove_prefix(n == 0 ? 1 : n);
    }
    std::string out;
    if (points.size() > width) {
        // E.g. 12 points at width 10 keep 7 and add "..."; at width 3 or less only dots remain, so
        // width 2 gives "..".
        const std::size_t keep = width > 3 ? width - 3 : 0;
        for (std::size_t i = 0; i < keep; ++i)
            out += points[i];
        out.append(width - keep, '.');
        return out;
    }
    for (const std::string& p : points)
        out += p;
    // Pads with spaces to exactly width code points.
    out.append(width - points.size(), ' ');
    return out;
}

} // namespace mendora::cli
