#include "dbx/repair/TextRepair.h"
#include "dbx/repair/Vocabulary.h"

#include <algorithm>

namespace mendora {

using namespace repair;

std::string PieceHeader(std::string_view text, std::size_t length)
{
    // Delimiter lines: "--" and a boundary-like token, "--" after it on the closing one. The
    // boundary of the last closing line is the outermost; without one, that of the last line.
    std::string boundary;
    bool closing = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find("\r\n", pos);
        if (end == kNpos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.size() > 2 + 6 && line.substr(0, 2) == "--") {
            line.remove_prefix(2);
            const bool closes = line.size() > 2 && line.substr(line.size() - 2) == "--";
            if (closes)
                line.remove_suffix(2);
            const bool token = line.size() >= 6 && line.size() <= 70 &&
                               std::all_of(line.begin(), line.end(), [](char c) {
                                   return IsAlpha(c) || IsDigit(c) ||
                                          std::string_view("'()+_,-./:=?").find(c) != kNpos;
                               });
            if (token && (closes || !closing)) {
                boundary = line;
                closing = closing || closes;
            }
        }
        pos = end + 2;
    }

    std::string fields = "Subject: Piece of a deleted message\r\n";
    std::string body;
    if (!boundary.empty()) {
        fields += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary +
                  "\"\r\n";
        // A part without header fields is plain text.
        if (!text.starts_with("--" + boundary + "\r\n"))
            body = "--" + boundary + "\r\n\r\n";
    }
    fields += "X-Mendora-Lost: the start of this deleted message was overwritten by later mail";
    // Spaces at the end of the notice make the header as long as the block it stands for.
    const std::size_t rest = fields.size() + 4 + body.size();
    if (rest < length)
        fields.append(length - rest, ' ');
    return fields + "\r\n\r\n" + body;
}

} // namespace mendora
