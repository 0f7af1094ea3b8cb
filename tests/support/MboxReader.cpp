/*
 * Parses an mbox file with GMime only to learn where each message starts, its marker line and its
 * subject, then cuts each message's text from the file's own bytes so that tests compare exactly
 * what was written. Two string helpers undo mboxrd quoting and turn CR LF into LF so that texts
 * can be compared.
 */
#include "MboxReader.h"

#include <gmime/gmime.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>

namespace mendora::test {

std::vector<MboxMessage> ReadMboxWithGMime(const std::string& path)
{
    g_mime_init();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
    std::vector<MboxMessage> out;
    std::vector<gint64> markers;
    while (!g_mime_parser_eos(parser)) {
        GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
        if (!message)
            break;
        MboxMessage m;
        char* marker = g_mime_parser_get_mbox_marker(parser);
        m.fromLine = marker ? marker : "";
        g_free(marker);
        const char* subject = g_mime_message_get_subject(message);
        m.subject = subject ? subject : "";
        // Read right after the message is built, this is the file offset of the marker line that
        // opened it; the second loop slices between consecutive offsets, so they must come in file
        // order.
        markers.push_back(g_mime_parser_get_mbox_marker_offset(parser));
        out.push_back(std::move(m));
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    // A message runs from the line after its marker to the next marker, less the blank line.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto begin = static_cast<std::size_t>(markers[i]);
        // For "From x\nA\n\nFrom y" the markers are at 0 and 10; the text starts at 7, the slice
        // is "A\n\n", and dropping one '\n' leaves "A\n".
        const std::size_t end = i + 1 < out.size() ? static_cast<std::size_t>(markers[i + 1]) : bytes.size();
        std::size_t start = bytes.find('\n', begin);
        // A marker line with no line end before the next marker gives an empty text.
        start = start == std::string::npos || start > end ? end : start + 1;
        std::string text = bytes.substr(start, end - start);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        out[i].text = std::move(text);
    }
    return out;
}

std::string UndoMboxrdQuoting(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(at, end - at);
        std::size_t quotes = 0;
        while (quotes < line.size() && line[quotes] == '>')
            ++quotes;
        // Only the first '>' goes: ">>From x" becomes ">From x", while "From x" and ">Fromage"
        // stay as they are; each line keeps its own line end.
        if (quotes > 0 && line.substr(quotes, 5) == "From ")
            line.remove_prefix(1);
        out += line;
        at = end;
    }
    return out;
}

std::string LineEndsAside(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\r\nb" becomes "a\nb\n"; a CR not followed by LF stays, and an empty text gives "\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    if (out.empty() || out.back() != '\n')
        out.push_back('\n');
    return out;
}

} // namespace mendora::test
