// Writes the seed corpora of the fuzz targets into DIR/<target>/ (tests/fuzz/corpus in the
// repository): small mailboxes, structures and folder lists made by the test builders, and a few
// message texts. The seeds only give the fuzzer a start; keep them small.
//
//   mendora-fuzz-corpus DIR
#include "FolderListBuilder.h"
#include "MailboxBuilder.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace {

using mendora::test::CMailboxImage;
using E = CMailboxImage::Entry;

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void WriteImage(const std::filesystem::path& path, const CMailboxImage& img)
{
    WriteFile(path, std::string(img.bytes.begin(), img.bytes.end()));
}

std::string ShortMessage(const std::string& subject, const std::string& body)
{
    return "From: \"Anna Berg\" <anna@example.net>\r\nTo: ben@example.org\r\nSubject: " + subject +
           "\r\nDate: Tue, 1 Mar 2005 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n\r\n" + body + "\r\n";
}

void RunSeeds(const std::filesystem::path& dir)
{
    {
        // A mailbox as the mail client writes it: listed messages and a deleted one.
        mendora::test::CMailboxWriter writer;
        writer.AddMessage(ShortMessage("Minutes", "See you on Monday."));
        writer.AddMessage(ShortMessage("Deleted one", std::string(700, 'x')), true);
        writer.AddMessage(ShortMessage("Long", std::string(1200, 'y')));
        const auto bytes = writer.Build();
        WriteFile(dir / "written.dbx", std::string(bytes.begin(), bytes.end()));
    }
    {
        // A small index over two objects, attribute 4 inline and in the data area.
        CMailboxImage img;
        img.Header(2, 0x2500);
        img.Node(0x2500, 0, {{0x2780}, {0x27C0}});
        img.Info(0x2780, {CMailboxImage::Inline(0, 1), CMailboxImage::Inline(4, 0x2800)});
        img.Info(0x27C0, {CMailboxImage::Inline(0, 2), CMailboxImage::DataU32(4, 0x2A10),
                          CMailboxImage::Data(8, std::string("Subject\0", 8))});
        img.Chain({0x2800}, ShortMessage("Indexed", "one"));
        img.Chain({0x2A10, 0x2C20}, ShortMessage("Two blocks", std::string(500, 'z')));
        WriteImage(dir / "index.dbx", img);
    }
    {
        // Deleted messages whose head, middle and tail blocks later mail took over, a base64
        // attachment among them: the deeper pass and the text repair.
        mendora::test::CMailboxWriter writer;
        const std::string attachment =
            "--b\r\nContent-Type: application/octet-stream;\r\n\tname=\"a.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            std::string(76, 'Q') + "\r\n" + std::string(76, 'R') + "\r\nSSSS\r\n\r\n--b--\r\n";
        const std::string gone = ShortMessage("Gone", std::string(1100, 'g')) + attachment;
        const std::size_t last = mendora::test::BlockCount(gone) - 1;
        for (int i = 0; i < 3; ++i)
            writer.AddMessage(gone, true);
        for (std::size_t i = 0; i < 3; ++i) {
            writer.AddMessage(ShortMessage("Later", "short"), i == 2);
            writer.ReuseBlock(i, i == 0 ? 0 : i == 1 ? 1 : last, 3 + i);
        }
        const auto bytes = writer.Build();
        WriteFile(dir / "reused.dbx", std::string(bytes.begin(), bytes.end()));
    }
    {
        // No header: a deleted chain, a live chain, a chain that loops and one leaving the file.
        CMailboxImage img;
        img.DeletedChain({0x20, 0x230}, ShortMessage("Lost", std::string(600, 'q')));
        img.Chain({0x440}, ShortMessage("Orphan", "alone"), 0x1000);
        img.Block(0x650, 512, 8, 0x670, "loop one");
        img.Block(0x670, 512, 8, 0x650, "loop two");
        img.Block(0x690, 512, 8, 0x7FFFFF00, "runs off");
        WriteImage(dir / "blocks.bin", img);
    }
}

void MessageInfoSeeds(const std::filesystem::path& dir)
{
    CMailboxImage img;
    // Objects one after another; each checks out where it lies.
    std::uint32_t at = 0;
    at += img.Info(at, {CMailboxImage::Inline(0, 7), CMailboxImage::Inline(4, 0x123456)});
    at += img.Info(at, {CMailboxImage::Inline(1, 0x81), CMailboxImage::Data(4, std::string("\x10\x20", 2)),
                        CMailboxImage::Data(5, std::string("subject\0", 8))});
    at += img.Info(at, {CMailboxImage::Inline(36, 1), CMailboxImage::DataU32(4, 0xABCDEF01),
                        CMailboxImage::Data(40, "xx"), CMailboxImage::Data(8, std::string("s\0", 2))});
    img.InfoRaw(at, 8, 5, std::string("\x84\x01\x02\x03\x04\x00\x00\x00", 8)); // entries past the body
    WriteImage(dir / "objects.bin", img);

    CMailboxImage strings;
    std::vector<CMailboxImage::Attr> attrs;
    for (std::uint8_t id = 0; id < 28; ++id)
        attrs.push_back(id % 3 == 0 ? CMailboxImage::Inline(id, id)
                                    : CMailboxImage::Data(id, std::string(id % 7, 'a' + id % 26) + '\0'));
    strings.Info(0, attrs);
    WriteImage(dir / "many.bin", strings);
}

void IndexSeeds(const std::filesystem::path& dir)
{
    // The first eight bytes stand for the header's count and root.
    {
        CMailboxImage img;
        img.Put32(0, 3);
        img.Put32(4, 0x10);
        img.Node(0x10, 0, {{0x111, 0x510, 1}}, 0x290, 1);
        img.Node(0x290, 0x10, {{0x222}});
        img.Node(0x510, 0x10, {{0x333}});
        WriteImage(dir / "three.bin", img);
    }
    {
        // A rejected child (self offset wrong) between accepted values, and a count too big.
        CMailboxImage img;
        img.Put32(0, 6);
        img.Put32(4, 0x10);
        img.Node(0x10, 0, {{0x111}, {0x222, 0x510, 9}}, 0x290, 2);
        img.Node(0x290, 0x10, {{0xAAA}, {0xBBB}});
        img.Put32(0x290, 0x294);
        img.Node(0x510, 0x10, {{0x333}});
        WriteImage(dir / "rejected.bin", img);
    }
    {
        // Nodes naming each other, and one whose entries all name the same child.
        CMailboxImage img;
        img.Put32(0, 60);
        img.Put32(4, 0x10);
        std::vector<E> same(51, E{0x444, 0x290, 0});
        img.Node(0x10, 0, same);
        img.Node(0x290, 0x10, {{0x555, 0x10, 1}});
        WriteImage(dir / "cycles.bin", img);
    }
}

void MimeSeeds(const std::filesystem::path& dir)
{
    std::mt19937 rng(3);
    for (unsigned i = 0; i < 6; ++i) {
        const std::string text = mendora::test::MakeMessageText(rng, i);
        if (text.size() < 6000)
            WriteFile(dir / ("generated" + std::to_string(i) + ".eml"), text);
    }
    WriteFile(dir / "encoded.eml",
              "From: =?iso-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.de>\r\n"
              "To: \"=?utf-8?B?0JDQvdC90LA=?=\" <anna@example.ru>, bad@\r\n"
              "Subject: =?koi8-r?B?8NLJ18XU?= and =?bogus?Q?x?=\r\n"
              "Received: from a by b; Wed, 2 Mar 2005 11:00:00 +0000\r\n"
              "Content-Type: text/plain; charset=windows-1252\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe =\r\nsoft=3D\r\n");
    WriteFile(dir / "truncated.eml",
              "From: a@example.net\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n--b2\r\n"
              "Content-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n--b2--\r\n--b1\r\n"
              "Content-Type: message/rfc822\r\n\r\nFrom: inner@example.org\r\nSubject: inner\r\n\r\n"
              "body\r\n--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nQUJD@@RE\r\n");
}

void FolderListSeeds(const std::filesystem::path& dir)
{
    using mendora::test::BuiltFolder;
    // The folders of a fresh store, and a list whose folders nest, loop and name files oddly.
    WriteImage(dir / "fresh.dbx", mendora::test::BuildFolderList(mendora::test::FreshStoreFolders()));
    WriteImage(dir / "odd.dbx", mendora::test::BuildFolderList({
                                    {0, 0xFFFFFFFF, "Outlook Express", "", 4, 0},
                                    {1, 0, "Local Folders", "", 3, 0},
                                    {20, 21, "Loop", "loop.dbx"},
                                    {21, 20, "Back", "back.dbx"},
                                    {22, 1, "Gel\xF6scht", "..\\x.dbx"},
                                    {23, 1, "", "nameless.dbx"},
                                }));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: mendora-fuzz-corpus DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    try {
        RunSeeds(dir / "run");
        MessageInfoSeeds(dir / "message_info");
        IndexSeeds(dir / "index_walk");
        MimeSeeds(dir / "mime");
        FolderListSeeds(dir / "folder_list");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
