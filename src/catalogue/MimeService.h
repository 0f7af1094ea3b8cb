// The MIME service: the one module that talks to GMime.
//
// Every GMime object lives inside this module and is released by RAII; nothing of GMime leaks
// into the header. A message that GMime cannot parse is "none" (an empty optional), and no
// property read throws out of the module.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendora {

// Starts GMime and makes the parser options that every parse shares. GMime's start reads the
// environment, and a thread that sets a variable meanwhile (setenv, qputenv) can move the
// environment away under it. So a program calls this on its main thread before it starts any
// thread of its own, and sets no environment variable once threads run. Later calls do nothing.
//
// A parse that comes first starts GMime itself, which is right only in a program with one
// thread (a tool, a single-threaded test). In a build with assertions, GMime started first on
// any thread but the main one stops the program with a message naming this call.
void InitMimeService();

class CMimeMessage {
public:
    CMimeMessage(CMimeMessage&&) noexcept;
    CMimeMessage& operator=(CMimeMessage&&) noexcept;
    ~CMimeMessage();

    // Header fields as display text: encoded words decoded, charsets converted to UTF-8,
    // address lists as "Name <addr>, ..."; an empty text when the field is absent.
    std::string From() const;
    std::string To() const;
    std::string Subject() const;
    std::string CC() const;

    // The date of the newest Received header, else the Date header, else none.
    // Seconds since 1970-01-01 UTC.
    std::optional<std::int64_t> ReceivedTime() const;

    // Bodies decoded (transfer encoding and charset) to UTF-8; empty when absent.
    std::string TextBody() const;
    std::string HTMLBody() const;

    // File name of each attachment in message order; an empty text when a part has none.
    std::vector<std::string> AttachmentFileNames() const;

    // Each attachment in message order, one for each name AttachmentFileNames gives: its file
    // name (empty when it has none), its content type without parameters, the transfer encoding
    // it came in, lower case ("base64", "quoted-printable"; empty when the part names none), and
    // its content with that encoding undone. An attached message's content is the message
    // itself.
    struct Attachment {
        std::string fileName;
        std::string contentType;
        std::string transferEncoding;
        std::string bytes;
    };
    std::vector<Attachment> Attachments() const;

    // One part of the message as a page that shows it refers to it: its content type
    // ("image/gif"; text types carry their charset parameter when the part names one) and its
    // content with the transfer encoding undone, in the part's own charset.
    struct PartContent {
        std::string contentType;
        std::string bytes;
    };

    // The first part whose Content-ID is id, given with or without its angle brackets; an exact
    // match wins over one that ignores case. None when no part has it.
    std::optional<PartContent> PartByContentId(std::string_view id) const;

    // The first part whose Content-Location is location (surrounding blanks ignored); an exact
    // match wins over one that ignores case. None when no part has it.
    std::optional<PartContent> PartByContentLocation(std::string_view location) const;

    struct Impl;

private:
    explicit CMimeMessage(std::unique_ptr<Impl> impl);
    friend std::optional<CMimeMessage> OpenMimeMessage(const std::string& path);
    friend std::optional<CMimeMessage> ParseMimeMessage(std::string_view bytes);
    std::unique_ptr<Impl> m_impl;
};

// What a list of messages shows of one: its sender, recipients and subject as display text,
// the time ReceivedTime gives, and whether an attachment of it has a file name.
struct MessageSummary {
    std::string from;
    std::string to;
    std::string subject;
    std::optional<std::int64_t> receivedTime;
    bool hasAttachment = false;
};

// The summary of a parsed message.
MessageSummary SummaryOf(const CMimeMessage& message);

// The summary of message text read from its header block alone, without parsing the message
// whole; the same as SummaryOf(*ParseMimeMessage(bytes)) gives. None when the header block alone
// cannot say it for certain (a line that is not a header field, no end to the block, a
// multipart whose parts may name a file): then the message is parsed whole.
std::optional<MessageSummary> SummarizeHeaderBlock(std::string_view bytes);

// Loads an .eml file; none when it cannot be read or parsed.
std::optional<CMimeMessage> OpenMimeMessage(const std::string& path);

// Parses message text held in memory; none when it cannot be parsed.
std::optional<CMimeMessage> ParseMimeMessage(std::string_view bytes);

} // namespace mendora
