// Where a header ends when the bytes around its end are lost: a lost block that took the end of
// the message's header and the start of its first part, and pointer words that hold a line end.
#include "TextRepairFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mendora {
namespace {

using namespace repairtest;

const std::string kPartHeader = "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                                "Content-Transfer-Encoding: quoted-printable\r\n";

// A multipart/mixed message whose text part's start is at `around`'s '|', placed 4 bytes past
// the start of the third block (its pointer word before it); the message's header ends in the
// second block.
std::string MessageWithPartRestAt(const std::string& around)
{
    const std::string lead = around.substr(0, around.find('|'));
    const std::string body = lead + around.substr(around.find('|') + 1) +
                             "Gr=FC=DFe aus M=FCnchen,\r\nAnna\r\n\r\n--" + kBoundary + "\r\n" +
                             "Content-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                             "<HTML><BODY>Gr=FC=DFe</BODY></HTML>\r\n\r\n--" +
                             kBoundary + "--\r\n";
    const std::size_t cut = kHeader.find("X-Priority");
    const std::size_t frame = std::string("References: <@anna>\r\n").size();
    const std::size_t fill = 2 * kBlock + 4 - kHeader.size() - frame - lead.size();
    return kHeader.substr(0, cut) + "References: <" + std::string(fill, 'a') + "@anna>\r\n" +
           kHeader.substr(cut) + body;
}

TEST(HeaderEndRepair, LostBlockTookTheHeaderEndAndThePartStart)
{
    const std::string opening = "This is a multi-part message in MIME format.\r\n\r\n--" + kBoundary + "\r\n";
    const std::string delimiter = "--" + kBoundary;
    const std::string encoding = kPartHeader.substr(kPartHeader.find("Content-Transfer"));
    struct Case {
        const char* name;
        std::string around;
        std::string part; // what follows the delimiter line once repaired
    };
    const Case cases[] = {
        {"the field name's end lost",
         opening + "Content-Type:| text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n" + encoding + "\r\n",
         kPartHeader},
        // The lines before the one the block cut are lost with it.
        {"a name's tail left",
         opening + kPartHeader.substr(0, kPartHeader.find("g:")) + "|" +
             kPartHeader.substr(kPartHeader.find("g:")) + "\r\n",
         encoding},
        {"the delimiter line cut",
         "This is a multi-part message in MIME format.\r\n\r\n" + delimiter.substr(0, 20) + "|" +
             delimiter.substr(20) + "\r\n" + kPartHeader + "\r\n",
         kPartHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = MessageWithPartRestAt(c.around);
        ASSERT_EQ(text.find('|'), std::string::npos);
        ASSERT_LT(text.find("\r\n\r\n"), 2 * kBlock);
        ASSERT_GT(text.find("\r\n\r\n"), kBlock);
        const std::string out = Repair(text, {Word(0), Lost(kBlock), Word(2 * kBlock)});
        // The header ends in the block, the notice in the body before the first delimiter line,
        // and the text part has its header and its delimiter line back.
        const std::size_t end = out.find("\r\n\r\n");
        EXPECT_GE(end + 2, kBlock);
        EXPECT_LT(end, 2 * kBlock);
        const std::size_t part = out.find("\r\n--" + kBoundary + "\r\n" + c.part + "\r\nGr=FC");
        EXPECT_NE(part, std::string::npos) << out.substr(kBlock);
        const std::size_t notice = out.find("lost here");
        EXPECT_GT(notice, end);
        EXPECT_LT(notice, part);
    }
}

TEST(HeaderEndRepair, PointerWordsThatHoldALineEnd)
{
    // The word after a lost block in the header holds the header's last line end and the blank
    // line's CR: no line of blanks before the body.
    {
        const std::string line = "X-Note: " + std::string(kBlock - 8, 'y');
        const std::string text = HeaderWithBlockStartAt("X-Priority: 3\r\n|" + line + "0\r\n\r\n");
        ASSERT_EQ(text.substr(2 * kBlock, 5), "0\r\n\r\n");
        const std::string out = Repair(text, {Word(0), Lost(kBlock), Word(2 * kBlock)});
        EXPECT_EQ(out.find("\r\n\r\n", kBlock), 2 * kBlock + 1);
        EXPECT_EQ(out.find("\r\n\t\r\n"), std::string::npos);
        EXPECT_EQ(out.find("\r\n \r\n"), std::string::npos);
    }

    // A piece whose header's blank line a pointer word holds, after a closed line: the header is
    // the piece's, its blank line where the word begins.
    {
        const std::string header = kHeader.substr(kHeader.find("Date:"));
        const std::string text = "????ect: Photos\r\n" + header.substr(0, header.size() - 2) +
                                 "????Gr=FC=DFe aus M=FCnchen\r\nAnna\r\n";
        const std::size_t at = text.rfind("????");
        const std::string out = Repair(text, {Word(0), Word(at)}, true);
        EXPECT_EQ(out.substr(0, 4), "Subj");
        EXPECT_EQ(out.substr(at, 2), "\r\n");
    }
}

// Past the readings a text's header spans are given (a header of thousands of them), the line
// ends the bytes must hold still come back: a field after them keeps its line.
TEST(HeaderEndRepair, LineEndPastTheReadingsBudget)
{
    std::string text = "From: \"Anna Berg\" <anna.berg@example.net>\r\n";
    std::vector<LostSpan> spans;
    std::uint32_t x = 12345;
    for (int i = 0; i < 2900; ++i) { // a header block of about 62 KiB, short of the longest one
        std::string value;
        for (int k = 0; k < 12; ++k) {
            x = x * 1103515245u + 12345u;
            value += static_cast<char>('a' + (x >> 16) % 26);
        }
        text += "X-Note: " + value.substr(0, 6);
        spans.push_back(Word(text.size()));
        text += value.substr(6) + "\r\n";
    }
    text += "X-Mailer: Microsoft Outlook Express 6.00.2900.21";
    const std::size_t at = text.size();
    spans.push_back(Word(at));
    text += "80\r\nX-MimeOLE: P\r\n\r\nHello\r\n";
    const std::string out = Repair(text, spans);
    EXPECT_EQ(out.substr(at, 4), "??\r\n");
}

} // namespace
} // namespace mendora
