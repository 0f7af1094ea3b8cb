#include "FolderListBuilder.h"

#include <algorithm>

namespace mendora::test {

std::vector<BuiltFolder> FreshStoreFolders()
{
    return {
        {0, 0xFFFFFFFF, "Outlook Express", "", 4, 0},
        {1, 0, "Local Folders", "", 3, 0},
        {4, 1, "Inbox", "Inbox.dbx", 3, 1},
        {5, 1, "Outbox", "Outbox.dbx", 3, 2},
        {6, 1, "Sent Items", "", 3, 3},
        {7, 1, "Deleted Items", "", 3, 4},
        {8, 1, "Drafts", "", 3, 5},
    };
}

CMailboxImage BuildFolderList(const std::vector<BuiltFolder>& folders)
{
    CMailboxImage image;
    std::uint32_t at = 0x24BC;
    std::vector<std::uint32_t> objects;
    for (const BuiltFolder& f : folders) {
        // Entries sorted by id; numbers of more than 24 bits go into the data area.
        const auto number = [](std::uint8_t id, std::uint32_t v) {
            return v <= 0xFFFFFF ? CMailboxImage::Inline(id, v) : CMailboxImage::DataU32(id, v);
        };
        std::vector<CMailboxImage::Attr> attrs;
        attrs.push_back(number(0x00, f.id));
        attrs.push_back(number(0x01, f.parent));
        attrs.push_back(CMailboxImage::Data(0x02, f.name + std::string(1, '\0')));
        if (!f.file.empty())
            attrs.push_back(CMailboxImage::Data(0x03, f.file + std::string(1, '\0')));
        if (f.special != 0)
            attrs.push_back(number(0x09, f.special));
        attrs.push_back(number(0x0A, f.kind));
        objects.push_back(at);
        at += image.Info(at, attrs);
    }
    // Leaves of at most 51 objects; a root over them when there is more than one.
    std::vector<std::vector<CMailboxImage::Entry>> leaves;
    for (std::size_t i = 0; i < objects.size(); i += 51) {
        std::vector<CMailboxImage::Entry> entries;
        for (std::size_t k = i; k < std::min(objects.size(), i + 51); ++k)
            entries.push_back({objects[k], 0, 0});
        leaves.push_back(std::move(entries));
    }
    const std::uint32_t root = at;
    if (leaves.size() <= 1) {
        image.Node(root, 0, leaves.empty() ? std::vector<CMailboxImage::Entry>{} : leaves[0]);
    } else {
        // The root's first child is the first leaf; each entry after it is the first object of
        // the next leaf, whose other objects hang below it.
        std::vector<CMailboxImage::Entry> rootEntries;
        std::uint32_t node = root + 0x27C;
        const std::uint32_t firstLeaf = node;
        image.Node(firstLeaf, root, leaves[0]);
        node += 0x27C;
        for (std::size_t l = 1; l < leaves.size(); ++l) {
            std::vector<CMailboxImage::Entry> rest(leaves[l].begin() + 1, leaves[l].end());
            std::uint32_t child = 0;
            if (!rest.empty()) {
                child = node;
                image.Node(child, root, rest);
                node += 0x27C;
            }
            rootEntries.push_back({leaves[l][0].value, child, static_cast<std::uint32_t>(rest.size())});
        }
        image.Node(root, 0, rootEntries, firstLeaf,
                   static_cast<std::uint32_t>(leaves[0].size()));
    }
    image.Header(static_cast<std::uint32_t>(objects.size()), root);
    image.Put32(0x04, 0x6F74FDC6);
    return image;
}

} // namespace mendora::test
