// The repaired text of a deleted message: its chain followed only along links that both blocks
// agree on (and across one block that later mail took over, where the freed blocks say so), the
// client's pointer words and lost blocks given back what the text around them tells, and nothing
// of the unused end of its last block.
#include "dbx/DbxRecovery.h"
#include "dbx/HeldBytes.h"
#include "dbx/repair/TextRepair.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mendora {

void CDbxRecovery::PlanRepairedChain(std::uint32_t firstBlock, ChainPlan& plan, bool planned,
                                     std::vector<RepairStep>& steps) const
{
    steps.clear();
    const CFreedChains* freed = FreedChains();
    bool gapNext = false;
    std::size_t joins = 0;
    // As for any chain, never more text than the file holds.
    const std::uint64_t limit = m_source.Length();
    std::uint64_t bytes = 0;
    std::uint32_t pos = firstBlock;
    while (pos != 0) {
        // The chain as stored from pos, up to the first link that its two blocks do not both
        // make: a freed block must name the block before it as previous, and a block after a
        // freed one must be freed itself (else later mail took it over).
        if (!planned || pos != firstBlock)
            PlanChain(pos, nullptr, plan, true);
        const std::size_t segment = steps.size();
        for (const CopyBlock& b : plan.copy) {
            if (steps.size() > segment) {
                const CopyBlock& a = steps.back().block;
                bool holds = !a.freed;
                if (b.freed) {
                    std::array<std::uint8_t, 4> word{};
                    WindowRead(plan.window, b.dataAt, word.data(), word.size());
                    holds = LoadU32LE(word.data()) == a.dataAt - BlockHeader::kSize;
                }
                if (!holds)
                    break;
            }
            bytes += b.length + (gapNext ? BlockHeader::kMaxDataUsed : 0);
            if (bytes > limit)
                return;
            steps.push_back({b, gapNext});
            gapNext = false;
        }
        if (steps.size() == segment || !steps.back().block.freed || freed == nullptr)
            break;
        // Across one reused block to the run the freed blocks join this one to. Joins never lead
        // back to a run already passed; the bound only guards the loop.
        pos = freed->JoinAfterBlock(steps.back().block.dataAt - BlockHeader::kSize);
        if (++joins > freed->RunCount())
            break;
        gapNext = true;
    }
}

void CDbxRecovery::RepairedText(std::uint32_t firstBlock, bool pieceHeader, bool planned,
                                ChainPlan& plan, std::string& text,
                                std::vector<std::uint32_t>* shownBlocks, bool freedOnly,
                                HeldBytes* held) const
{
    text.clear();
    std::vector<RepairStep> steps;
    PlanRepairedChain(firstBlock, plan, planned, steps);

    std::vector<LostSpan> spans;
    std::array<std::uint8_t, BlockHeader::kMaxDataUsed> buffer{};
    std::size_t lastFloor = 0;
    RepairedLastBlock last;
    bool pieceStart = false;
    for (const RepairStep& step : steps) {
        if (step.gapBefore) {
            spans.push_back({LostSpan::Kind::LostBlock, text.size(), BlockHeader::kMaxDataUsed});
            text.append(BlockHeader::kMaxDataUsed, '\0');
        }
        const std::size_t got = WindowRead(plan.window, step.block.dataAt, buffer.data(),
                                           step.block.length);
        const std::size_t start = text.size();
        lastFloor = start;
        last = {start, step.block.length, got, step.block.freed};
        text.append(reinterpret_cast<const char*>(buffer.data()), got);
        if (step.block.freed && got > 0) {
            const std::size_t word = std::min<std::size_t>(4, got);
            spans.push_back({LostSpan::Kind::PointerWord, start, word});
            lastFloor += word;
            if (&step == &steps.front())
                pieceStart = LoadUNLE(buffer.data(), static_cast<unsigned>(word)) != 0;
        }
        if (shownBlocks && (step.block.freed || !freedOnly))
            shownBlocks->push_back(step.block.dataAt - BlockHeader::kSize);
    }
    // The end of the last block after the message is not text.
    while (text.size() > lastFloor && text.back() == '\0')
        text.pop_back();
    const std::size_t stored = text.size();

    // Zero bytes that remain read as '_', as in the stored text; the spans are for the repair.
    std::size_t next = 0;
    for (char* p = text.data(); (p = static_cast<char*>(std::memchr(
                                     p, 0, static_cast<std::size_t>(text.data() + text.size() - p))));
         ++p) {
        const auto i = static_cast<std::size_t>(p - text.data());
        while (next < spans.size() && spans[next].at + spans[next].length <= i)
            ++next;
        if (!(next < spans.size() && spans[next].at <= i))
            *p = '_';
    }

    std::size_t compacted = 0;
    text = RepairLostSpans(std::move(text), spans, pieceStart, true, &compacted);
    if (held) {
        *held = HeldBytesOfRepair(spans, stored, text.size(), last, pieceStart);
        // A header notice shorter than its block moved what follows it up: the bytes no longer
        // stand at the message's own places.
        held->placed = held->placed && compacted == 0;
    }
    if (pieceHeader && pieceStart)
        text.insert(0, PieceHeader(text));
}

bool CDbxRecovery::CopyMessageText(std::uint32_t firstBlock, TextForm form, CCopyContext& context,
                                   std::string& text, HeldBytes* held) const
{
    if (held)
        *held = HeldBytes{};
    if (form == TextForm::AsStored)
        return CopyMessage(firstBlock, context, text);
    text.clear();
    if (firstBlock == 0)
        return false;
    ChainPlan& plan = PlanOf(context);
    const std::optional<std::uint32_t> deep = DeepRowBlocks(firstBlock);
    if (deep && *deep > 0) {
        LiveChainText(firstBlock, *deep, plan, text);
        return !text.empty();
    }
    if (!deep) {
        PlanChain(firstBlock, nullptr, plan);
        if (plan.total == 0)
            return false;
        if (!plan.zeroFill && !HoldsFreedBlock(plan)) {
            CopyChainInto(plan, text);
            return true;
        }
    }
    RepairedText(firstBlock, deep.has_value(), !deep, plan, text, nullptr, false, held);
    return deep ? !text.empty() : true;
}

bool CDbxRecovery::HoldsFreedBlock(const ChainPlan& plan)
{
    return std::any_of(plan.copy.begin(), plan.copy.end(), [](const CopyBlock& b) { return b.freed; });
}

bool CDbxRecovery::IsDeepRow(std::uint32_t firstBlock) const
{
    return DeepRowBlocks(firstBlock).has_value();
}

std::optional<std::uint32_t> CDbxRecovery::DeepRowBlocks(std::uint32_t firstBlock) const
{
    std::lock_guard lock(m_deepMutex);
    const auto it = m_deepRows.find(firstBlock);
    if (it == m_deepRows.end())
        return std::nullopt;
    return it->second;
}

void CDbxRecovery::AddDeepRow(std::uint32_t firstBlock, std::uint32_t liveBlocks)
{
    std::lock_guard lock(m_deepMutex);
    m_deepRows.emplace(firstBlock, liveBlocks);
}

} // namespace mendora
