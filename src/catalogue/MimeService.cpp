#include "catalogue/MimeService.h"

#include "catalogue/Utf8.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unistd.h>

namespace mendora {

namespace {

// ---------------------------------------------------------------------------------------------
// Ownership of GLib / GMime objects

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct DateTimeUnref {
    void operator()(GDateTime* date) const noexcept { g_date_time_unref(date); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

struct ByteArrayUnref {
    void operator()(GByteArray* bytes) const noexcept { g_byte_array_unref(bytes); }
};
using ByteArrayPtr = std::unique_ptr<GByteArray, ByteArrayUnref>;

// A converter from GMime's cache of iconv descriptors; closing hands it back to the cache.
class CIconv {
public:
    CIconv(const char* to, const char* from) : m_cd(g_mime_iconv_open(to, from)) {}
    ~CIconv()
    {
        if (IsOpen())
            g_mime_iconv_close(m_cd);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// ---------------------------------------------------------------------------------------------
// Process-wide GMime state

// Parser options shared read-only by every parse. Header text that is 8-bit but declares no
// charset is tried as UTF-8 first and then as Windows-1252, which is what Outlook Express wrote
// on western systems; Windows-1252 accepts nearly every byte, so the result does not depend on
// the locale the program runs in.
//
// The first call starts GMime. InitMimeService() makes that call on the main thread before any
// thread exists; the parses reach here too, so that a single-threaded program needs no set-up,
// but once threads run a parse must not be the first (see InitMimeService in the header).
GMimeParserOptions* ParserOptions()
{
    static std::once_flag once;
    static GMimeParserOptions* options = nullptr;
    std::call_once(once, [] {
#ifndef NDEBUG
        if (::gettid() != ::getpid()) {
            std::fputs("mendora: GMime started on a thread other than the main one; call "
                       "InitMimeService() on the main thread before starting threads\n",
                       stderr);
            std::abort();
        }
#endif
        g_mime_init();
        options = g_mime_parser_options_new();
        const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(options, fallback);
        g_mime_parser_options_set_allow_addresses_without_domain(options, TRUE);
    });
    return options;
}

// ---------------------------------------------------------------------------------------------
// Text conversion

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool IsValidUtf8(std::string_view text)
{
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

// Puts U+FFFD in place of each byte that does not start a well-formed UTF-8 sequence (NUL bytes
// are kept).
void RepairUtf8(std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n == 0)
            break;
        i += n;
    }
    if (i == text.size())
        return;
    std::string out(text, 0, i);
    while (i < text.size()) {
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out.append(kReplacement);
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    text = std::move(out);
}

// Converts with iconv, putting U+FFFD in place of each byte the source charset rejects.
// Returns false when there is no converter for the charset. The result is always well-formed:
// iconv takes names it does not know by their letters alone (a mangled "u?t?f-8" opens its UTF-8
// decoder, which lets code points past U+10FFFF through).
bool ConvertWithIconv(std::string_view bytes, const char* charset, std::string& out)
{
    CIconv converter("UTF-8", charset);
    if (!converter.IsOpen())
        return false;

    out.clear();
    out.reserve(bytes.size() + bytes.size() / 2);
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(converter.Get(), &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1) || error == E2BIG)
            continue;
        // EILSEQ (a byte the charset rejects) or EINVAL (a sequence cut off at the end).
        out.append(kReplacement);
        ++in;
        --inLeft;
    }
    // Flush whatever shift state the converter still holds.
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(converter.Get(), nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    RepairUtf8(out);
    return true;
}

std::string FromWindows1252(std::string_view bytes)
{
    std::string out;
    if (ConvertWithIconv(bytes, "windows-1252", out))
        return out;
    // No converter at all: keep the ASCII and mark the rest.
    out.clear();
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80)
            out.push_back(c);
        else
            out.append(kReplacement);
    }
    return out;
}

// Text whose charset is unknown: UTF-8 when it is valid UTF-8, else Windows-1252.
std::string FromUndeclared(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return FromWindows1252(bytes);
}

std::string ToUtf8(std::string_view bytes, const char* charset)
{
    if (charset == nullptr || *charset == '\0')
        return FromUndeclared(bytes);

    const char* canonical = g_mime_charset_canon_name(charset);
    if (canonical == nullptr)
        return FromUndeclared(bytes);
    if (g_ascii_strcasecmp(canonical, "utf-8") == 0) {
        if (IsValidUtf8(bytes))
            return std::string(bytes);
        GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
        return valid ? std::string(valid.get()) : std::string();
    }
    // A US-ASCII label on 8-bit text is as good as none.
    if (g_ascii_strcasecmp(canonical, "us-ascii") == 0)
        return FromUndeclared(bytes);
    // Mail labelled ISO-8859-1 is in practice Windows-1252 (curly quotes, the euro sign).
    if (g_ascii_strcasecmp(canonical, "iso-8859-1") == 0)
        return FromWindows1252(bytes);

    std::string out;
    if (ConvertWithIconv(bytes, charset, out))
        return out;
    return FromUndeclared(bytes);
}

// GMime hands out header text as UTF-8; this guards against anything that slips through.
std::string HeaderText(const char* text)
{
    if (text == nullptr)
        return {};
    return FromUndeclared(text);
}

// ---------------------------------------------------------------------------------------------
// The part tree

enum class PartKind { Container, Attachment, Text, Other };

const char* PartFileName(GMimeObject* object)
{
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (name == nullptr || *name == '\0')
        name = g_mime_object_get_content_type_parameter(object, "name");
    return (name != nullptr && *name != '\0') ? name : nullptr;
}

PartKind Classify(GMimeObject* object)
{
    if (GMIME_IS_MULTIPART(object))
        return PartKind::Container;
    if (GMIME_IS_MESSAGE_PART(object))
        return PartKind::Attachment;
    if (!GMIME_IS_PART(object))
        return PartKind::Other;

    const char* disposition = g_mime_object_get_disposition(object);
    if (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0)
        return PartKind::Attachment;
    if (PartFileName(object) != nullptr)
        return PartKind::Attachment;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type != nullptr && !g_mime_content_type_is_type(type, "text", "*"))
        return PartKind::Attachment;
    return PartKind::Text;
}

// Calls visit(object, kind) for every leaf in message order; stops when visit returns false.
template <class Visit>
bool WalkLeaves(GMimeObject* object, Visit& visit)
{
    if (object == nullptr)
        return true;
    const PartKind kind = Classify(object);
    if (kind != PartKind::Container)
        return visit(object, kind);

    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
        if (!WalkLeaves(g_mime_multipart_get_part(multipart, i), visit))
            return false;
    }
    return true;
}

// The content of a part with its transfer encoding undone, still in the part's own charset.
std::string DecodedContent(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr)
        return {};
    ByteArrayPtr bytes(g_byte_array_new());
    GObjectPtr<GMimeStream> sink(g_mime_stream_mem_new_with_byte_array(bytes.get()));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(sink.get()), FALSE);
    if (g_mime_data_wrapper_write_to_stream(content, sink.get()) < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string BodyOfSubtype(GMimeMessage* message, const char* subtype)
{
    GMimeObject* found = nullptr;
    auto visit = [&](GMimeObject* object, PartKind kind) {
        if (kind != PartKind::Text)
            return true;
        GMimeContentType* type = g_mime_object_get_content_type(object);
        if (type == nullptr || !g_mime_content_type_is_type(type, "text", subtype))
            return true;
        found = object;
        return false;
    };
    WalkLeaves(g_mime_message_get_mime_part(message), visit);
    if (found == nullptr)
        return {};
    return ToUtf8(DecodedContent(GMIME_PART(found)),
                  g_mime_object_get_content_type_parameter(found, "charset"));
}

// A display name as it would stand in a header: quoted when it holds a special character.
void AppendDisplayName(std::string& out, const char* name)
{
    const std::string_view n(name);
    if (n.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) {
        out += n;
        return;
    }
    out += '"';
    for (const char c : n) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void AppendAddressList(std::string& out, InternetAddressList* list);

void AppendAddress(std::string& out, InternetAddress* address)
{
    const char* name = internet_address_get_name(address);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
        AppendDisplayName(out, name ? name : "");
        out += ": ";
        AppendAddressList(out, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
        out += ';';
        return;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address))
        return;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    if (name && *name) {
        AppendDisplayName(out, name);
        out += " <";
        out += addr ? addr : "";
        out += '>';
    } else {
        out += addr ? addr : "";
    }
}

void AppendAddressList(std::string& out, InternetAddressList* list)
{
    const int n = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ", ";
        AppendAddress(out, internet_address_list_get_address(list, i));
    }
}

// Address lists as display text, "Name <addr>, ...". Formatted here rather than by GMime, whose
// formatter converts every domain through IDNA, which costs about an eighth of a whole row.
std::string AddressText(InternetAddressList* list)
{
    std::string out;
    AppendAddressList(out, list);
    return HeaderText(out.c_str());
}

// The date of one Received header, from its raw value: what follows its last ';'.
std::optional<std::int64_t> ReceivedDate(const char* raw)
{
    const char* semicolon = raw != nullptr ? std::strrchr(raw, ';') : nullptr;
    if (semicolon == nullptr)
        return std::nullopt;
    GCharPtr unfolded(g_mime_utils_header_unfold(semicolon + 1));
    const DateTimePtr date(g_mime_utils_header_decode_date(unfolded.get()));
    if (!date)
        return std::nullopt;
    return static_cast<std::int64_t>(g_date_time_to_unix(date.get()));
}

// The latest date among the Received headers, each one's date taken from after its last ';'.
std::optional<std::int64_t> NewestReceived(GMimeMessage* message)
{
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    if (headers == nullptr)
        return std::nullopt;
    std::optional<std::int64_t> newest;
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* name = g_mime_header_get_name(header);
        if (name == nullptr || g_ascii_strcasecmp(name, "Received") != 0)
            continue;
        const std::optional<std::int64_t> when = ReceivedDate(g_mime_header_get_raw_value(header));
        if (when && (!newest || *when > *newest))
            newest = when;
    }
    return newest;
}

// Blanks and angle brackets stripped from both ends of a reference to a part.
std::string_view TrimReference(std::string_view text, bool brackets)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (brackets && text.size() >= 2 && text.front() == '<' && text.back() == '>')
        text = text.substr(1, text.size() - 2);
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first leaf part whose reference, as label(part) reads it, equals wanted: exactly if any
// part matches so, else ignoring case.
template <class Label>
GMimePart* FindPart(GMimeMessage* message, std::string_view wanted, Label label)
{
    GMimePart* exact = nullptr;
    GMimePart* loose = nullptr;
    auto visit = [&](GMimeObject* object, PartKind) {
        if (!GMIME_IS_PART(object))
            return true;
        const char* value = label(object);
        if (value == nullptr)
            return true;
        const std::string_view have = TrimReference(value, true);
        if (have.empty())
            return true;
        if (have == wanted) {
            exact = GMIME_PART(object);
            return false;
        }
        if (loose == nullptr && EqualsIgnoringCase(have, wanted))
            loose = GMIME_PART(object);
        return true;
    };
    WalkLeaves(g_mime_message_get_mime_part(message), visit);
    return exact != nullptr ? exact : loose;
}

CMimeMessage::PartContent ContentOf(GMimePart* part)
{
    CMimeMessage::PartContent content;
    GMimeObject* object = GMIME_OBJECT(part);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type != nullptr) {
        GCharPtr mimeType(g_mime_content_type_get_mime_type(type));
        if (mimeType)
            content.contentType = mimeType.get();
        const char* charset = g_mime_content_type_get_parameter(type, "charset");
        if (g_mime_content_type_is_type(type, "text", "*") && charset != nullptr && *charset)
            content.contentType += std::string("; charset=") + charset;
    }
    if (content.contentType.empty())
        content.contentType = "application/octet-stream";
    content.bytes = DecodedContent(part);
    return content;
}

std::string MimeTypeOf(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    GCharPtr mimeType(type != nullptr ? g_mime_content_type_get_mime_type(type) : nullptr);
    return mimeType ? std::string(mimeType.get()) : std::string("application/octet-stream");
}

// An attachment as the message holds it: a part's content decoded, an attached message
// written out whole.
CMimeMessage::Attachment AttachmentOf(GMimeObject* object)
{
    CMimeMessage::Attachment attachment;
    attachment.fileName = HeaderText(PartFileName(object));
    attachment.contentType = MimeTypeOf(object);
    if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
        if (encoding != GMIME_CONTENT_ENCODING_DEFAULT) {
            const char* name = g_mime_content_encoding_to_string(encoding);
            attachment.transferEncoding = name != nullptr ? name : "";
        }
        attachment.bytes = DecodedContent(part);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner != nullptr) {
            ByteArrayPtr bytes(g_byte_array_new());
            GObjectPtr<GMimeStream> sink(g_mime_stream_mem_new_with_byte_array(bytes.get()));
            g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(sink.get()), FALSE);
            // With the CR LF line ends mail has.
            std::unique_ptr<GMimeFormatOptions, void (*)(GMimeFormatOptions*)> format(
                g_mime_format_options_new(), &g_mime_format_options_free);
            g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
            if (g_mime_object_write_to_stream(GMIME_OBJECT(inner), format.get(), sink.get()) >= 0)
                attachment.bytes.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
        }
    }
    return attachment;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CMimeMessage

struct CMimeMessage::Impl {
    explicit Impl(GObjectPtr<GMimeMessage> parsed) : message(std::move(parsed)) {}

    GObjectPtr<GMimeMessage> message;
    // GMime fills some values in lazily and reads part content through the shared source
    // stream, so reads of one message are serialised.
    mutable std::mutex mutex;
};

CMimeMessage::CMimeMessage(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CMimeMessage::CMimeMessage(CMimeMessage&&) noexcept = default;
CMimeMessage& CMimeMessage::operator=(CMimeMessage&&) noexcept = default;
CMimeMessage::~CMimeMessage() = default;

namespace {

// Runs a property read under the message's lock; any failure inside yields the empty value.
template <class Result, class Read>
Result SafeRead(const std::unique_ptr<CMimeMessage::Impl>& impl, Read read) noexcept
{
    if (!impl)
        return Result();
    try {
        std::lock_guard lock(impl->mutex);
        return read(impl->message.get());
    } catch (...) {
        return Result();
    }
}

} // namespace

std::string CMimeMessage::From() const
{
    return SafeRead<std::string>(m_impl, [](GMimeMessage* message) {
        return AddressText(g_mime_message_get_from(message));
    });
}

std::string CMimeMessage::To() const
{
    return SafeRead<std::string>(m_impl, [](GMimeMessage* message) {
        return AddressText(g_mime_message_get_to(message));
    });
}

std::string CMimeMessage::CC() const
{
    return SafeRead<std::string>(m_impl, [](GMimeMessage* message) {
        return AddressText(g_mime_message_get_cc(message));
    });
}

std::string CMimeMessage::Subject() const
{
    return SafeRead<std::string>(m_impl, [](GMimeMessage* message) {
        return HeaderText(g_mime_message_get_subject(message));
    });
}

std::optional<std::int64_t> CMimeMessage::ReceivedTime() const
{
    return SafeRead<std::optional<std::int64_t>>(
        m_impl, [](GMimeMessage* message) -> std::optional<std::int64_t> {
            if (const std::optional<std::int64_t> received = NewestReceived(message))
                return received;
            // The message owns the date it parsed from its Date header.
            GDateTime* date = g_mime_message_get_date(message);
            if (date == nullptr)
                return std::nullopt;
            return static_cast<std::int64_t>(g_date_time_to_unix(date));
        });
}

std::string CMimeMessage::TextBody() const
{
    return SafeRead<std::string>(
        m_impl, [](GMimeMessage* message) { return BodyOfSubtype(message, "plain"); });
}

std::string CMimeMessage::HTMLBody() const
{
    return SafeRead<std::string>(
        m_impl, [](GMimeMessage* message) { return BodyOfSubtype(message, "html"); });
}

std::vector<std::string> CMimeMessage::AttachmentFileNames() const
{
    return SafeRead<std::vector<std::string>>(m_impl, [](GMimeMessage* message) {
        std::vector<std::string> names;
        auto visit = [&](GMimeObject* object, PartKind kind) {
            if (kind == PartKind::Attachment)
                names.push_back(HeaderText(PartFileName(object)));
            return true;
        };
        WalkLeaves(g_mime_message_get_mime_part(message), visit);
        return names;
    });
}

std::vector<CMimeMessage::Attachment> CMimeMessage::Attachments() const
{
    return SafeRead<std::vector<Attachment>>(m_impl, [](GMimeMessage* message) {
        std::vector<Attachment> attachments;
        auto visit = [&](GMimeObject* object, PartKind kind) {
            if (kind == PartKind::Attachment)
                attachments.push_back(AttachmentOf(object));
            return true;
        };
        WalkLeaves(g_mime_message_get_mime_part(message), visit);
        return attachments;
    });
}

std::optional<CMimeMessage::PartContent> CMimeMessage::PartByContentId(std::string_view id) const
{
    const std::string_view wanted = TrimReference(id, true);
    if (wanted.empty())
        return std::nullopt;
    return SafeRead<std::optional<PartContent>>(
        m_impl, [wanted](GMimeMessage* message) -> std::optional<PartContent> {
            GMimePart* part = FindPart(message, wanted, [](GMimeObject* object) {
                return g_mime_object_get_content_id(object);
            });
            if (part == nullptr)
                return std::nullopt;
            return ContentOf(part);
        });
}

std::optional<CMimeMessage::PartContent>
CMimeMessage::PartByContentLocation(std::string_view location) const
{
    const std::string_view wanted = TrimReference(location, false);
    if (wanted.empty())
        return std::nullopt;
    return SafeRead<std::optional<PartContent>>(
        m_impl, [wanted](GMimeMessage* message) -> std::optional<PartContent> {
            GMimePart* part = FindPart(message, wanted, [](GMimeObject* object) {
                return g_mime_part_get_content_location(GMIME_PART(object));
            });
            if (part == nullptr)
                return std::nullopt;
            return ContentOf(part);
        });
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// Parses a whole message from a memory stream. The parser lets parts refer to their content
// inside the stream instead of copying it; content is decoded only when a body is read.
GObjectPtr<GMimeMessage> ParseStream(GMimeStream* stream, GMimeParserOptions* options)
{
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    return GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Summaries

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
        if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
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

void InitMimeService()
{
    ParserOptions();
}

std::optional<CMimeMessage> ParseMimeMessage(std::string_view bytes)
{
    try {
        GMimeParserOptions* options = ParserOptions();
        // The memory stream holds the one copy of the text that the parts point into.
        GObjectPtr<GMimeStream> stream(
            g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
        GObjectPtr<GMimeMessage> message = ParseStream(stream.get(), options);
        if (!message)
            return std::nullopt;
        return CMimeMessage(std::make_unique<CMimeMessage::Impl>(std::move(message)));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<CMimeMessage> OpenMimeMessage(const std::string& path)
{
    try {
        GMimeParserOptions* options = ParserOptions();
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
        if (!file)
            return std::nullopt;
        // Read straight into the buffer the memory stream will own.
        ByteArrayPtr bytes(g_byte_array_new());
        char chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            g_byte_array_append(bytes.get(), reinterpret_cast<const guint8*>(chunk),
                                static_cast<guint>(got));
        if (std::ferror(file.get()))
            return std::nullopt;
        file.reset();

        GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(bytes.release()));
        GObjectPtr<GMimeMessage> message = ParseStream(stream.get(), options);
        if (!message)
            return std::nullopt;
        return CMimeMessage(std::make_unique<CMimeMessage::Impl>(std::move(message)));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace mendora
