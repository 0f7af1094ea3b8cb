#include "dbx/FolderList.h"

#include "dbx/DbxHeader.h"
#include "dbx/IndexNode.h"
#include "dbx/MessageInfo.h"
#include "dbx/SourceFile.h"

#include <array>
#include <unordered_set>

namespace mendora {

namespace {

// A folder object holds a few short strings and numbers; a body longer than this is no folder.
constexpr std::uint32_t kMaxFolderBody = 64 * 1024;
// The deepest level below the root at which a node is still read.
constexpr unsigned kMaxDepth = 64;

class CFolderListReader {
public:
    explicit CFolderListReader(const CSourceFile& source) : m_source(source) {}

    FolderList Read();

private:
    void Walk(std::uint32_t parent, std::uint32_t node, unsigned depth);
    void AddValue(std::uint32_t value);
    void Decode(std::uint32_t offset, FolderList& list);

    const CSourceFile& m_source;
    std::vector<std::uint32_t> m_values;
    std::unordered_set<std::uint32_t> m_seen;
    std::uint64_t m_nodeBudget = 0;
    std::uint64_t m_maxValues = 0;
    bool m_damaged = false;
};

FolderList CFolderListReader::Read()
{
    FolderList list;
    const std::uint64_t length = m_source.Length();
    if (length < DbxHeader::kSize) {
        list.state = FolderListState::NotAFolderList;
        return list;
    }
    std::array<std::uint8_t, DbxHeader::kSize> bytes{};
    m_source.ReadAt(0, bytes.data(), bytes.size());
    const DbxHeader header = DbxHeader::Decode(bytes);
    if (header.fileKind != DbxHeader::kFolderList) {
        list.state = FolderListState::NotAFolderList;
        return list;
    }
    // Each node read costs 636 bytes of file and each object at least 12, which bounds a tree
    // whose nodes or values name the same places again and again.
    m_nodeBudget = length / IndexNode::kSize + 1;
    m_maxValues = length / MessageInfo::kHeaderSize;
    if (header.indexRootOffset != 0)
        Walk(0, header.indexRootOffset, 0);
    if (m_values.size() != header.indexMessageCount)
        m_damaged = true;
    for (std::uint32_t value : m_values)
        Decode(value, list);
    list.state = m_damaged ? FolderListState::Damaged : FolderListState::Read;
    return list;
}

// The tree is walked like a mailbox's index: a node must be where it is named, name the node that
// pointed to it as its parent, and use no more entries than it has room for. Its values are taken
// in tree order; the counts the nodes declare are not needed for that.
void CFolderListReader::Walk(std::uint32_t parent, std::uint32_t node, unsigned depth)
{
    if (depth > kMaxDepth || m_nodeBudget == 0 ||
        std::uint64_t(node) + IndexNode::kSize > m_source.Length()) {
        m_damaged = true;
        return;
    }
    --m_nodeBudget;
    std::array<std::uint8_t, IndexNode::kSize> bytes{};
    m_source.ReadAt(node, bytes.data(), bytes.size());
    const IndexNode n = IndexNode::Decode(bytes);
    if (!n.ChecksOut(node, parent)) {
        m_damaged = true;
        return;
    }
    if (n.firstChildOffset != 0)
        Walk(node, n.firstChildOffset, depth + 1);
    for (unsigned i = 0; i < n.entryCount; ++i) {
        const IndexEntry& e = n.entries[i];
        if (e.value != 0)
            AddValue(e.value);
        if (e.childOffset != 0)
            Walk(node, e.childOffset, depth + 1);
    }
}

void CFolderListReader::AddValue(std::uint32_t value)
{
    if (m_values.size() >= m_maxValues) {
        m_damaged = true;
        return;
    }
    if (!m_seen.insert(value).second) {
        m_damaged = true; // one object named twice
        return;
    }
    m_values.push_back(value);
}

void CFolderListReader::Decode(std::uint32_t offset, FolderList& list)
{
    const std::uint64_t length = m_source.Length();
    if (std::uint64_t(offset) + MessageInfo::kHeaderSize > length) {
        m_damaged = true;
        return;
    }
    std::array<std::uint8_t, MessageInfo::kHeaderSize> head{};
    m_source.ReadAt(offset, head.data(), head.size());
    const MessageInfo info = MessageInfo::Decode(head);
    if (info.selfOffset != offset || info.bodyLength > kMaxFolderBody ||
        std::uint64_t(offset) + MessageInfo::kHeaderSize + info.bodyLength > length) {
        m_damaged = true;
        return;
    }
    std::vector<std::uint8_t> body(info.bodyLength);
    m_source.ReadAt(std::uint64_t(offset) + MessageInfo::kHeaderSize, body.data(), body.size());
    FolderObject folder = FolderObject::Decode(body, info.attributeCount);
    folder.offset = offset;
    list.folders.push_back(std::move(folder));
}

} // namespace

std::string_view FolderListStateText(FolderListState state)
{
    switch (state) {
    case FolderListState::Read: return "read";
    case FolderListState::Damaged: return "damaged";
    case FolderListState::NotAFolderList: return "not a folder list";
    case FolderListState::Unreadable: return "unreadable";
    }
    return "unreadable";
}

FolderList ReadFolderList(const std::string& path)
{
    CSourceFile source;
    if (!source.Open(path))
        return {};
    try {
        return CFolderListReader(source).Read();
    } catch (const std::exception&) {
        // A read error part way (or no memory for a body): nothing of it is trusted.
        return {};
    }
}

} // namespace mendora
