// Phase 1: the walk of the index tree, the message-information objects it names, and the
// extraction of every message they list.
#include "dbx/AttributeEntry.h"
#include "dbx/DbxRecovery.h"
#include "dbx/IndexNode.h"
#include "dbx/MessageInfo.h"

#include <algorithm>

namespace mendora {

void CDbxRecovery::FindExistingMessages()
{
    SetProgress(0);
    std::vector<std::uint8_t> bytes(DbxHeader::kSize);
    try {
        m_source.ReadAt(0, bytes.data(), bytes.size());
    } catch (const CReadError&) {
        return;
    }
    DbxHeader header = DbxHeader::Decode(std::span<const std::uint8_t, DbxHeader::kSize>(
        bytes.data(), DbxHeader::kSize));
    if (!header.HasIndex())
        return;
    if (!CollectIndexOffsets(header.indexRootOffset, header.indexMessageCount))
        return;

    // Slot by slot; a stretch of empty slots is passed in steps of a progress percent, which is
    // all the bar and the stop flag see of it.
    const std::uint64_t count = m_capacity;
    std::size_t next = 0;
    for (std::uint64_t i = 0; i < count;) {
        if (AbortRequested())
            break;
        const std::uint64_t percent = i * 100 / count;
        SetProgress(static_cast<int>(percent));
        if (next == m_indexSlots.size() || m_indexSlots[next].slot != i) {
            const std::uint64_t filled = next < m_indexSlots.size() ? m_indexSlots[next].slot : count;
            const std::uint64_t nextPercent = ((percent + 1) * count + 99) / 100;
            i = std::min(filled, std::max(i + 1, nextPercent));
            continue;
        }
        ReadMessageInfo(m_indexSlots[next++].offset);
        if (m_mask & (1u << MessageInfo::kMessageDataAttribute)) {
            std::uint32_t first = GetAttributeValue(MessageInfo::kMessageDataAttribute);
            m_claimed.Append(first);
            ExtractToSink(first, FoundBy::Index);
        }
        ++i;
    }
    std::vector<IndexSlot>().swap(m_indexSlots);
}

// ---------------------------------------------------------------------------------------------
// Index walk

bool CDbxRecovery::CollectIndexOffsets(std::uint32_t rootOffset, std::uint32_t count)
{
    m_indexSlots.clear();
    m_capacity = 0;
    // A count above what the file could hold is a header we cannot trust: treat it like an
    // array that could not be allocated.
    const std::uint64_t length = m_source.Length();
    if (count > length / 12)
        return false;
    try {
        m_capacity = count;
        // Every node read costs 636 bytes of file, so a well-formed tree never needs more reads
        // than this; the limit stops a node that many entries name from being visited again and
        // again.
        m_nodeBudget = length / IndexNode::kSize + 1;
        m_nodesRead = 0;
        // Each message a mailbox lists takes a tree entry and a message-information object,
        // more than 48 bytes of file: no more slots than that are filled.
        m_slotBudget = length / 48 + 1024;
        m_compactAt = m_slotBudget;
        WalkIndexNode(0, rootOffset, 0, count);
    } catch (const std::exception&) {
        std::vector<IndexSlot>().swap(m_indexSlots);
        m_capacity = 0;
        return false;
    }
    CompactIndexSlots();
    return true;
}

// A well-formed tree writes its slots in order; one whose counts disagree may write a slot
// again, and the later value stands: the slots in slot order, each once.
void CDbxRecovery::CompactIndexSlots()
{
    const auto bySlot = [](const IndexSlot& a, const IndexSlot& b) { return a.slot < b.slot; };
    if (std::is_sorted(m_indexSlots.begin(), m_indexSlots.end(), bySlot) &&
        std::adjacent_find(m_indexSlots.begin(), m_indexSlots.end(),
                           [](const IndexSlot& a, const IndexSlot& b) { return a.slot == b.slot; }) ==
            m_indexSlots.end())
        return;
    std::stable_sort(m_indexSlots.begin(), m_indexSlots.end(), bySlot);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < m_indexSlots.size(); ++k) {
        if (k + 1 == m_indexSlots.size() || m_indexSlots[k + 1].slot != m_indexSlots[k].slot)
            m_indexSlots[kept++] = m_indexSlots[k];
    }
    m_indexSlots.resize(kept);
}

std::vector<std::uint32_t> CDbxRecovery::IndexOffsets() const
{
    std::vector<std::uint32_t> offsets(m_capacity, 0);
    for (const IndexSlot& s : m_indexSlots)
        offsets[s.slot] = s.offset;
    return offsets;
}

void CDbxRecovery::WalkIndexNode(std::uint32_t parentOffset, std::uint32_t nodeOffset,
                                 std::uint32_t baseSlot, std::uint32_t expectedCount)
{
    WalkNode(parentOffset, nodeOffset, baseSlot, expectedCount, 0);
}

void CDbxRecovery::WalkNode(std::uint32_t parentOffset, std::uint32_t nodeOffset,
                            std::uint64_t baseSlot, std::uint64_t expectedCount, unsigned depth)
{
    if (baseSlot + expectedCount > m_capacity)
        return;
    if (nodeOffset > m_source.Length())
        return;
    if (depth > kMaxIndexDepth)
        return;
    if (m_nodesRead >= m_nodeBudget)
        return;
    ++m_nodesRead;

    std::array<std::uint8_t, IndexNode::kSize> bytes{};
    m_source.ReadAt(nodeOffset, bytes.data(), bytes.size());
    const IndexNode node = IndexNode::Decode(bytes);
    if (!node.ChecksOut(nodeOffset, parentOffset))
        return;

    std::uint64_t filled = 0;
    if (node.firstChildOffset != 0) {
        WalkNode(nodeOffset, node.firstChildOffset, baseSlot, node.firstChildValueCount,
                 depth + 1);
        filled = node.firstChildValueCount;
    }
    for (unsigned i = 0; i < node.entryCount; ++i) {
        const IndexEntry& e = node.entries[i];
        if (e.value != 0) {
            ++filled;
            if (baseSlot + filled > m_capacity)
                return;
            if (m_indexSlots.size() >= m_compactAt) {
                // Slots written again take no room once compacted; the filled ones are bounded.
                CompactIndexSlots();
                if (m_indexSlots.size() >= m_slotBudget)
                    return;
                m_compactAt = std::max<std::uint64_t>(m_slotBudget, 2 * m_indexSlots.size());
            }
            m_indexSlots.push_back({static_cast<std::uint32_t>(baseSlot + filled - 1), e.value});
        }
        if (e.childOffset != 0) {
            WalkNode(nodeOffset, e.childOffset, baseSlot + filled, e.childValueCount, depth + 1);
            filled += e.childValueCount;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Message-information objects

void CDbxRecovery::ReadMessageInfo(std::uint32_t offset)
{
    std::vector<std::uint8_t>().swap(m_body);
    m_bodyLength = 0;
    m_attributeCount = 0;
    m_mask = 0;
    m_slots.fill(AttributeSlot{});
    m_currentOffset = offset;

    const std::uint64_t length = m_source.Length();
    if (offset > length)
        return;
    try {
        std::array<std::uint8_t, MessageInfo::kHeaderSize> head{};
        m_source.ReadAt(offset, head.data(), head.size());
        const MessageInfo info = MessageInfo::Decode(head);
        if (info.selfOffset != offset)
            return;
        // A body that would run past the end of the file is not a real object.
        if (std::uint64_t(offset) + MessageInfo::kHeaderSize + info.bodyLength > length)
            return;
        m_bodyLength = info.bodyLength;
        m_attributeCount = info.attributeCount;
        // No entry can reach past its 24-bit position in the data area plus a 4-byte value, so
        // only that much of a longer body is read (a hostile length would otherwise read the
        // whole file into memory).
        constexpr std::uint32_t kUsefulBody = 4u * 255 + 0xFFFFFFu + 4u;
        m_body.resize(std::min(info.bodyLength, kUsefulBody));
        m_source.ReadAt(std::uint64_t(offset) + MessageInfo::kHeaderSize, m_body.data(),
                        m_body.size());
    } catch (const std::exception&) {
        std::vector<std::uint8_t>().swap(m_body);
        m_bodyLength = 0;
        m_attributeCount = 0;
        m_mask = 0;
        return;
    }

    const std::uint32_t data = 4u * m_attributeCount;
    bool havePrevious = false;
    unsigned previousId = 0;
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < m_attributeCount; ++i) {
        // Entries that do not fit in the body are absent.
        if (std::uint64_t(4) * i + AttributeEntry::kSize > m_bodyLength)
            break;
        const AttributeEntry a = AttributeEntry::Decode(LoadU32LE(m_body.data() + 4 * i));
        if (a.isInline) {
            if (a.id < AttributeEntry::kStoredIds)
                m_slots[a.id] = {true, 4 * i + 1, 3};
        } else {
            const std::uint32_t p = data + a.value24;
            if (a.id < AttributeEntry::kStoredIds)
                m_slots[a.id] = {true, p, 0};
            if (havePrevious && previousId < AttributeEntry::kStoredIds)
                m_slots[previousId].span = p - m_slots[previousId].position; // unsigned 32-bit
            havePrevious = true;
            previousId = a.id;
        }
        mask |= 1u << (a.id % 32);
    }
    if (havePrevious && previousId < AttributeEntry::kStoredIds)
        m_slots[previousId].span = m_bodyLength - m_slots[previousId].position;
    m_mask = mask;
}

std::uint32_t CDbxRecovery::GetAttributeValue(unsigned id) const
{
    if (id >= AttributeEntry::kStoredIds)
        return 0;
    const AttributeSlot& s = m_slots[id];
    if (!s.present)
        return 0;
    const unsigned n = s.span >= 4 ? 4 : s.span;
    // A value that does not lie wholly inside the body is absent.
    if (std::uint64_t(s.position) + n > m_body.size())
        return 0;
    return LoadUNLE(m_body.data() + s.position, n);
}

} // namespace mendora
