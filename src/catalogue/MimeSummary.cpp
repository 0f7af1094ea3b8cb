// The summaries of messages for the list: from a parsed message, or from the header block alone
// where that says the same as the whole parse.
#include "catalogue/MimeService.h"

#include "catalogue/MimeShared.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mendora {

// The GMime helpers this file shares with the MIME service (MimeShared.h).
using namespace mime;

MessageSummary SummaryOf(const CMimeMessage& message)
{
    MessageSummary summary;
    summary.from = message.From();
    summary.to = message.To();
    summary.subject = message.Subject();
    summary.receivedTime = message.ReceivedTime();
    const std::vector<std::string> names = message.AttachmentFileNames();
    summary.hasAttachment = std::any_of(names.begin(), names.end(),
                                        [](const std::string& n) { return !n.empty(); });
    return summary;
}

namespace {

// One field of a header block as the parser keeps it: its name without the blanks before the
// colon, and its raw value, everything after the colon up to and with the line end of its last
// line.
struct RawField {
    std::string_view name;
    std::string_view raw;
};

// Splits the header block at the start of text into its fields, and gives where the body
// starts. False unless every line up to the blank line that ends the block is a field or the
// continuation of one, the way the parser reads them too: a name of visible characters other
// than the colon, blanks, a colon; continuations start with a blank. A NUL or a CR that does
// not end a line is left to the parser.
bool SplitHeaderBlock(std::string_view text, std::vector<RawField>& fields, std::size_t& body)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            return false;
        std::string_view line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return false;
        if (line.empty()) {
            body = nl + 1;
            return !fields.empty();
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (fields.empty())
                return false;
            RawField& last = fields.back();
            last.raw = std::string_view(last.raw.data(), text.data() + nl + 1 - last.raw.data());
        } else {
            std::size_t n = 0;
            while (n < line.size() && line[n] > ' ' && line[n] < 127 && line[n] != ':')
                ++n;
            std::size_t colon = n;
            while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
                ++colon;
            if (n == 0 || colon >= line.size() || line[colon] != ':')
                return false;
            fields.push_back({line.substr(0, n), text.substr(at + colon + 1, nl + 1 - (at + colon + 1))});
        }
        at = nl + 1;
    }
    return false;
}

// Whether a part of the body may carry a file name: a line that starts a Content- field, or
// continues a field, with "name" in it followed on the line by '=' or by nothing but blanks. A
// body without one has no part with a name or filename parameter.
bool MayNameAFile(std::string_view body)
{
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t nl = body.find('\n', at);
        if (nl == std::string_view::npos)
            nl = body.size();
        std::string_view line = body.substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A CR or NUL inside a line is the parser's to read: it may join what stands around it.
        // (Two scans of the line: a search for either byte would test every byte on its own.)
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return true;
        const bool fieldLine = (!line.empty() && (line[0] == ' ' || line[0] == '\t')) ||
                               (line.size() >= 8 && g_ascii_strncasecmp(line.data(), "content-", 8) == 0);
        if (!fieldLine)
            continue;
        for (std::size_t k = 0; k + 4 <= line.size(); ++k) {
            if (g_ascii_strncasecmp(line.data() + k, "name", 4) != 0)
                continue;
            const std::string_view rest = line.substr(k + 4);
            if (rest.find('=') != std::string_view::npos ||
                rest.find_first_not_of(" \t") == std::string_view::npos)
                return true;
        }
    }
    return false;
}

std::string Copy(std::string_view raw)
{
    return std::string(raw);
}

// Whether text holds word, in any case.
bool Contains(std::string_view text, std::string_view word)
{
    for (std::size_t k = 0; k + word.size() <= text.size(); ++k)
        if (g_ascii_strncasecmp(text.data() + k, word.data(), word.size()) == 0)
            return true;
    return false;
}

// A field's value as the parsed object reads it: unfolded, encoded words decoded.
GCharPtr DecodedValue(GMimeParserOptions* options, const RawField& f)
{
    GCharPtr unfolded(g_mime_utils_header_unfold(Copy(f.raw).c_str()));
    return GCharPtr(g_mime_utils_header_decode_text(options, unfolded.get()));
}

// Whether a Content- field reads the same raw and decoded: plain ASCII without encoded words.
// (The parser chooses the kind of part from the raw value, the part reads its parameters from
// the decoded one.)
bool ReadsTheSameEitherWay(const RawField* f)
{
    if (f == nullptr)
        return true;
    for (const char c : f->raw)
        if (static_cast<unsigned char>(c) >= 0x80 || (c < ' ' && c != '\t' && c != '\r' && c != '\n'))
            return false;
    return f->raw.find("=?") == std::string_view::npos;
}

// The type a part's Content-Type field gives it; none without the field.
GObjectPtr<GMimeContentType> PartType(GMimeParserOptions* options, const RawField* contentType)
{
    if (contentType == nullptr)
        return nullptr;
    return GObjectPtr<GMimeContentType>(g_mime_content_type_parse(options, DecodedValue(options, *contentType).get()));
}

// Whether a leaf part with these fields is an attachment with a name: its disposition's filename,
// else its type's name, not empty. type may be none for a part without a name in its type.
bool NamesAFile(GMimeParserOptions* options, GMimeContentType* type, const RawField* disposition)
{
    const char* name = nullptr;
    GObjectPtr<GMimeContentDisposition> parsed;
    if (disposition != nullptr && Contains(disposition->raw, "filename")) {
        parsed.reset(g_mime_content_disposition_parse(options, DecodedValue(options, *disposition).get()));
        if (parsed)
            name = g_mime_content_disposition_get_parameter(parsed.get(), "filename");
    }
    if ((name == nullptr || *name == '\0') && type != nullptr)
        name = g_mime_content_type_get_parameter(type, "name");
    return name != nullptr && *name != '\0';
}

// Whether one of the parts of a multipart with this boundary that come before anything in doubt
// is a leaf with a file name. Each line that is the boundary alone starts a part wherever it
// stands (the parser ends any inner part at a boundary of an outer one); the walk stops at the
// closing line, at a line that only starts like the boundary, and at a part whose header block
// does not read cleanly.
bool FirstPartsNameAFile(GMimeParserOptions* options, std::string_view body, const char* boundary)
{
    if (boundary == nullptr || *boundary == '\0')
        return false;
    const std::string marker = std::string("--") + boundary;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t nl = body.find('\n', at);
        if (nl == std::string_view::npos)
            return false;
        std::string_view line = body.substr(at, nl - at);
        at = nl + 1;
        if (line.substr(0, marker.size()) != marker)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() != marker.size())
            return false; // the closing line, or one the parser may read either way
        std::vector<RawField> fields;
        std::size_t partBody = 0;
        if (!SplitHeaderBlock(body.substr(at), fields, partBody))
            return false;
        const RawField* contentType = nullptr;
        const RawField* disposition = nullptr;
        for (const RawField& f : fields) {
            const bool isType = EqualsIgnoringCase(f.name, "Content-Type");
            if (!isType && !EqualsIgnoringCase(f.name, "Content-Disposition"))
                continue;
            const RawField*& slot = isType ? contentType : disposition;
            if (slot != nullptr)
                return false;
            slot = &f;
        }
        if (!ReadsTheSameEitherWay(contentType) || !ReadsTheSameEitherWay(disposition))
            return false;
        const GObjectPtr<GMimeContentType> type = PartType(options, contentType);
        const bool container = type && g_mime_content_type_is_type(type.get(), "multipart", "*");
        if (!container && NamesAFile(options, type.get(), disposition))
            return true;
        // Inside a multipart or an attached message a boundary of its own (the same text, too)
        // may come first: what follows is no longer certain.
        if (container || (type && g_mime_content_type_is_type(type.get(), "message", "*")))
            return false;
    }
    return false;
}

// Senders and recipients repeat from message to message (the mailbox owner's own address most
// of all), and GMime reads an address field into an object for each address, which is made,
// signalled and freed again: each thread keeps what the fields it read last gave, by their bytes.
// A field's text depends on nothing but its bytes, so a kept one is what reading it again gives.
class CAddressFieldTexts {
public:
    // The display text of the addresses of one From or To field, or none when the field holds
    // something but not a list that reads to its end.
    const std::optional<std::string>& Text(GMimeParserOptions* options, std::string_view raw)
    {
        if (raw.size() > kMaxKept) {
            m_uncached = Read(options, raw);
            return m_uncached;
        }
        if (const auto kept = m_texts.find(raw); kept != m_texts.end())
            return kept->second;
        if (m_texts.size() >= kMaxFields)
            m_texts.clear();
        return m_texts.emplace(std::string(raw), Read(options, raw)).first->second;
    }

private:
    static constexpr std::size_t kMaxKept = 512;    // bytes of a field kept
    static constexpr std::size_t kMaxFields = 2048; // fields kept, then forgotten all at once

    static std::optional<std::string> Read(GMimeParserOptions* options, std::string_view raw)
    {
        GObjectPtr<InternetAddressList> list(internet_address_list_parse(options, Copy(raw).c_str()));
        if (!list && raw.find_first_not_of(" \t\r\n") != std::string_view::npos)
            return std::nullopt;
        return AddressText(list.get());
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept
        {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::optional<std::string>, Hash, std::equal_to<>> m_texts;
    std::optional<std::string> m_uncached;
};

// The display text of the addresses of a message's From (To) fields into text. Every field adds
// its addresses, as in the parsed message. False when a field does not read to its end: the
// message then keeps the addresses read before the fault, which the header block cannot tell.
bool AddressesOf(GMimeParserOptions* options, const std::vector<const RawField*>& fields,
                 std::string& text)
{
    if (fields.size() == 1) {
        thread_local CAddressFieldTexts texts;
        const std::optional<std::string>& one = texts.Text(options, fields.front()->raw);
        if (one)
            text = *one;
        return one.has_value();
    }
    GObjectPtr<InternetAddressList> all;
    for (const RawField* f : fields) {
        GObjectPtr<InternetAddressList> list(internet_address_list_parse(options, Copy(f->raw).c_str()));
        if (!list && f->raw.find_first_not_of(" \t\r\n") != std::string_view::npos)
            return false;
        if (list && !all)
            all = std::move(list);
        else if (list)
            internet_address_list_append(all.get(), list.get());
    }
    text = AddressText(all.get());
    return true;
}

} // namespace

std::optional<MessageSummary> SummarizeHeaderBlock(std::string_view bytes)
{
    try {
        GMimeParserOptions* options = ParserOptions();
        std::vector<RawField> fields;
        std::size_t body = 0;
        if (!SplitHeaderBlock(bytes, fields, body))
            return std::nullopt;

        const RawField* contentType = nullptr;
        const RawField* disposition = nullptr;
        const RawField* subject = nullptr;
        const RawField* date = nullptr;
        std::vector<const RawField*> fromFields, toFields;
        std::optional<std::int64_t> newest;
        for (const RawField& f : fields) {
            const auto is = [&](std::string_view name) { return EqualsIgnoringCase(f.name, name); };
            if (is("Content-Type") || is("Content-Disposition")) {
                const RawField*& slot = is("Content-Type") ? contentType : disposition;
                if (slot != nullptr || !ReadsTheSameEitherWay(&f))
                    return std::nullopt; // which of two the parser takes is its own matter
                slot = &f;
            } else if (is("From")) {
                fromFields.push_back(&f);
            } else if (is("To")) {
                toFields.push_back(&f);
            } else if (is("Subject")) {
                subject = &f; // the last one counts
            } else if (is("Date")) {
                date = &f;
            } else if (is("Received")) {
                const std::optional<std::int64_t> when = ReceivedDate(Copy(f.raw).c_str());
                if (when && (!newest || *when > *newest))
                    newest = when;
            }
        }

        // The value of a field as the parsed message gives it: unfolded, encoded words decoded.
        const auto value = [&](const RawField& f) { return DecodedValue(options, f); };
        MessageSummary summary;
        if (!AddressesOf(options, fromFields, summary.from) || !AddressesOf(options, toFields, summary.to))
            return std::nullopt;
        if (subject != nullptr)
            summary.subject = HeaderText(value(*subject).get());
        summary.receivedTime = newest;
        if (!newest && date != nullptr) {
            const GCharPtr text = value(*date);
            const DateTimePtr when(g_mime_utils_header_decode_date(text.get()));
            if (when)
                summary.receivedTime = static_cast<std::int64_t>(g_date_time_to_unix(when.get()));
        }

        // The attachment mark. A message of one part is an attachment with a name when its own
        // fields name a file; the parts of a multipart are read whole unless none can. A field
        // without the word is not parsed: a type is named in plain ASCII, a parameter by its name.
        const GObjectPtr<GMimeContentType> type =
            contentType != nullptr && (Contains(contentType->raw, "multipart") || Contains(contentType->raw, "name"))
                ? PartType(options, contentType)
                : nullptr;
        if (type && g_mime_content_type_is_type(type.get(), "multipart", "*")) {
            const std::string_view rest = bytes.substr(body);
            if (!MayNameAFile(rest))
                summary.hasAttachment = false;
            else if (!g_mime_content_type_is_type(type.get(), "multipart", "digest") && // parts default to messages
                     FirstPartsNameAFile(options, rest, g_mime_content_type_get_parameter(type.get(), "boundary")))
                summary.hasAttachment = true;
            else
                return std::nullopt;
            return summary;
        }
        summary.hasAttachment = NamesAFile(options, type.get(), disposition);
        return summary;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace mendora
