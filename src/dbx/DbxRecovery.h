// The recovery engine: one per scan. It owns the open mailbox, its private temp folder, the
// claimed-block record and the scan's candidate list, and runs the three phases of a recovery
// run: the index walk, the byte scan for data blocks, and the rebuild of the chains that no
// extracted message used; then, unless the run gives texts as stored, deeper passes that list
// the deleted messages those phases miss and the messages in use they leave without a row (see
// RecoverDeletedRuns and RecoverLiveChains).
//
// Threads: the run's phases belong to the worker thread. ExtractMessageTo, CopyMessage and their
// repaired forms may be called from another thread at the same time: they read the source with
// positioned reads only, the freed blocks only once the scan has published them and the rows of
// the deeper pass under a lock, and their zero-fill mark is their own, never the run's.
#pragma once

#include "dbx/BlockHeader.h"
#include "dbx/DbxHeader.h"
#include "dbx/FreedChains.h"
#include "dbx/OffsetMap.h"
#include "dbx/RecoveryObserver.h"
#include "dbx/SourceFile.h"
#include "dbx/TempFolder.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace mendora {

// A failure to write an output file.
class CWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A position of the mailbox whose first four bytes hold the position itself, with the three
// block-header fields that follow it.
struct BlockCandidate {
    std::uint32_t offset = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t dataLength = 0;
    std::uint32_t nextBlockOffset = 0;
};

class CDbxRecovery {
    struct ChainPlan;

public:
    // Deepest level below the root at which an index node is still read.
    static constexpr unsigned kMaxIndexDepth = 64;
    static constexpr std::uint32_t kWindowSize = 65536;
    static constexpr std::uint32_t kWindowStep = 65532; // positions examined per window
    // More candidates than this in one window are more than any mailbox holds there.
    static constexpr std::size_t kDenseWindow = 1024;

    CDbxRecovery();
    virtual ~CDbxRecovery();
    CDbxRecovery(const CDbxRecovery&) = delete;
    CDbxRecovery& operator=(const CDbxRecovery&) = delete;

    // --- the source file -------------------------------------------------------------------
    bool OpenSource(const std::string& path);
    // From now on the mailbox is read as a view of the file named at opening (see
    // CSourceFile::OpenView): a mailbox that lies inside a disk image, whole or in pieces.
    void SetSourceView(std::vector<SourcePiece> pieces, std::uint64_t length)
    {
        m_viewPieces = std::move(pieces);
        m_viewLength = length;
        m_hasView = true;
    }
    // Where the mailbox offset lies in the file opened.
    std::int64_t SourcePosition(std::uint64_t offset) const { return m_source.FilePosition(offset); }
    // Why the latest opening (OpenSource or Run's) failed; see CSourceFile::OpenError.
    const std::string& SourceOpenError() const { return m_source.OpenError(); }
    void CloseSource() { m_source.Close(); }
    bool IsSourceOpen() const { return m_source.IsOpen(); }
    std::uint64_t SourceLength() const { return m_source.Length(); }

    // --- the run (worker thread) -----------------------------------------------------------
    // Opens the mailbox and runs the phases, reporting to observer and sink. False when the
    // file could not be opened. The file stays open afterwards.
    bool Run(const std::string& sourcePath, IRecoveryObserver& observer,
             IRecoveredMessageSink& sink);

    // After the run, on the thread that ran it: lets go of what only the run's phases use (the
    // index offsets, the claimed blocks, the scan's candidates and the chains' predecessors), so
    // that an engine kept for previews and saves holds little more than its open file. Copies of
    // messages give what they gave before.
    void ReleaseRunState();

    // The text the run hands over (Repaired unless told otherwise); set before Run.
    void SetTextForm(TextForm form) { m_textForm = form; }
    TextForm GetTextForm() const { return m_textForm; }

    void RequestAbort() { m_abortRequested.store(true, std::memory_order_relaxed); }
    void ClearAbort() { m_abortRequested.store(false, std::memory_order_relaxed); }
    bool AbortRequested() const { return m_abortRequested.load(std::memory_order_relaxed); }

    // The save's stop flag, raised by the save page's Stop and by exit; read by the save. A new
    // save lowers it as it starts (a save stopped earlier keeps a stop flag of its own).
    void RequestSaveStop() { m_saveStopRequested.store(true, std::memory_order_relaxed); }
    void ClearSaveStop() { m_saveStopRequested.store(false, std::memory_order_relaxed); }
    bool SaveStopRequested() const { return m_saveStopRequested.load(std::memory_order_relaxed); }

    // --- phase 1: index walk and message-information objects ------------------------------
    // Fills the offset array from the tree at root. False (and an empty array) when the walk
    // failed or the count cannot be what the file holds.
    bool CollectIndexOffsets(std::uint32_t rootOffset, std::uint32_t count);
    void WalkIndexNode(std::uint32_t parentOffset, std::uint32_t nodeOffset,
                       std::uint32_t baseSlot, std::uint32_t expectedCount);
    // The offset array: count slots, those the walk did not fill 0. (Only its filled slots are
    // kept, in slot order, so that a header that declares a huge count costs nothing.)
    std::vector<std::uint32_t> IndexOffsets() const;

    void ReadMessageInfo(std::uint32_t offset);
    std::uint32_t GetAttributeMask() const { return m_mask; }
    std::uint32_t GetAttributeValue(unsigned id) const;

    // --- extraction -------------------------------------------------------------------------
    // Copies the chain at firstBlock into folder + name, claiming every block visited. name is
    // in/out: it returns the name actually used. False when the chain holds no data.
    bool ExtractMessage(const std::string& folder, std::string& name, std::uint32_t firstBlock);
    // The same into memory: text receives what would have been written.
    bool ExtractMessageToBuffer(std::uint32_t firstBlock, std::string& text);
    // The zero-fill mark of the latest ExtractMessage or ExtractMessageToBuffer.
    bool ZeroFillMark() const { return m_zeroFillMark; }

    // Copies the chain at firstBlock to path; claims nothing and leaves the run's mark alone.
    // False when the offset is 0, the chain holds no data or the file cannot be created. Throws
    // CReadError or CWriteError when reading or writing fails part way.
    bool ExtractMessageTo(const std::string& path, std::uint32_t firstBlock,
                          bool* zeroFillMark = nullptr) const;

    // What a series of copies made by one thread keeps from one message to the next: the last
    // 64 KiB window read from the mailbox and the plan's buffers. Messages that lie near each
    // other then cost no read of their own. One thread at a time uses a context; passed to
    // another engine, or after the mailbox was opened again, it forgets its window first.
    class CCopyContext {
    public:
        CCopyContext();
        ~CCopyContext();
        CCopyContext(const CCopyContext&) = delete;
        CCopyContext& operator=(const CCopyContext&) = delete;

    private:
        friend class CDbxRecovery;
        std::unique_ptr<ChainPlan> m_plan;
        std::uint64_t m_source = 0; // the opening of the mailbox the window holds
    };

    // Copies the chain at firstBlock into text, byte for byte what ExtractMessageTo would write,
    // reading through the context. Claims nothing and leaves the run's mark alone. False when
    // the offset is 0 or the chain holds no data. Throws CReadError when reading fails part way.
    bool CopyMessage(std::uint32_t firstBlock, CCopyContext& context, std::string& text,
                     bool* zeroFillMark = nullptr) const;

    // The message whose first block is at firstBlock as rows show it. As stored: what
    // CopyMessage gives. Repaired, for a message whose zero-fill mark is set and for every
    // message the deeper pass listed: the chain is followed only along links that both blocks
    // agree on, and across a single block that later mail took over (a 512-byte stand-in marks
    // it); the first data word of each freed block (the client's pointer, not text) and a lost
    // block get back what the text around them tells (see RepairLostSpans); zero bytes at the end
    // of the last block are cut and the other zero bytes read as '_'. A message of the deeper
    // pass whose first block is lost gets a header saying so in that block's place (see
    // PieceHeader). Any other message is given as stored, byte for byte. Same contract as
    // CopyMessage otherwise. held, when given, receives what a repaired text still holds of the
    // message (see HeldBytes.h); for a text given as stored it tells nothing.
    bool CopyMessageText(std::uint32_t firstBlock, TextForm form, CCopyContext& context,
                         std::string& text, HeldBytes* held = nullptr) const;
    // The same into a file at path, as ExtractMessageTo writes it.
    bool ExtractMessageTextTo(const std::string& path, std::uint32_t firstBlock,
                              TextForm form) const;
    // The block header at offset as it reads (zeros where the file has none).
    BlockHeader BlockHeaderAt(std::uint32_t offset) const;
    // Whether the deeper pass listed a message at firstBlock.
    bool IsDeepRow(std::uint32_t firstBlock) const;
    // The freed blocks found by the scan with their runs and joins; null before the scan has
    // found them.
    const CFreedChains* FreedChains() const
    {
        return m_freedReady.load(std::memory_order_acquire) ? &m_freed : nullptr;
    }

    const CClaimedBlocks& ClaimedBlocks() const { return m_claimed; }
    const std::string& TempFolder() const { return m_tempFolder.Path(); }

    // --- phases 2 and 3: the lost-message scan ----------------------------------------------
    void ScanForBlocks();
    void RecoverLostMessages();
    std::uint32_t FindPredecessor(std::uint32_t blockOffset);
    const std::vector<BlockCandidate>& CandidateList() const { return m_candidates; }
    // The deeper pass, after phase 3's loop: every run of freed blocks that no listed message
    // holds becomes a row of its own, found by Deep (see FreedChains.h for the rules).
    void RecoverDeletedRuns();
    // After it: every chain of blocks in use that no listed message holds and no other block in
    // use leads into becomes a row of its own, found by Deep, "Existing" (see LiveChains.cpp).
    void RecoverLiveChains();

private:
    struct AttributeSlot {
        bool present = false;
        std::uint32_t position = 0; // inside the body
        std::uint32_t span = 0;
    };

    // The blocks of one chain as the two passes of an extraction see them.
    struct CopyBlock {
        std::uint32_t dataAt;   // file position of the block's data
        std::uint32_t length;   // data length capped at 512
        bool freed;             // the header is a freed block's (self offset, block size 0x1FC)
    };
    // The two latest 64 KiB stretches of the file read at once: chains mostly run through
    // nearby blocks, so most header and data reads are served from them instead of costing a
    // system call each. Two, because a message often lies across the border of two stretches
    // and the next one begins before it: with one, both would be read again and again.
    struct ReadWindow {
        static constexpr std::uint64_t kSpan = 65536;
        struct Stretch {
            std::vector<std::uint8_t> bytes;
            std::uint64_t start = 0;
            std::uint64_t size = 0; // 0: empty
        };
        std::array<Stretch, 2> stretches;
        unsigned newest = 0;
        void Forget() { stretches[0].size = stretches[1].size = 0; }
    };
    struct ChainPlan {
        ReadWindow window;
        std::uint64_t total = 0;      // sum of the data lengths, uncapped
        bool zeroFill = false;        // the last header read had a block size other than 512
        std::vector<CopyBlock> copy;  // what the copy pass reads, in chain order
        std::vector<std::uint32_t> visited; // PlanChain's first blocks passed, kept for reuse
    };

    // The plan a context keeps, its window forgotten when it held another opening's bytes.
    ChainPlan& PlanOf(CCopyContext& context) const;
    std::size_t WindowRead(ReadWindow& w, std::uint64_t pos, std::uint8_t* out, std::size_t n) const;
    // trustedLinks: stop before the first link its two blocks do not both make (see
    // PlanRepairedChain) instead of following the chain as stored to its end.
    void PlanChain(std::uint32_t firstBlock, CClaimedBlocks* claim, ChainPlan& plan,
                   bool trustedLinks = false) const;
    template <class Write>
    void CopyChain(ChainPlan& plan, Write&& write) const;
    // Appends the plan's bytes to text.
    void CopyChainInto(ChainPlan& plan, std::string& text) const;

    // One step of a repaired chain: a block whose data is copied, after a lost block when gap.
    struct RepairStep {
        CopyBlock block;
        bool gapBefore;
    };
    // planned: the plan already holds the chain at firstBlock as stored.
    void PlanRepairedChain(std::uint32_t firstBlock, ChainPlan& plan, bool planned,
                           std::vector<RepairStep>& steps) const;
    // The repaired text of the chain at firstBlock; pieceHeader: put a header in front when the
    // message's first block is lost. shownBlocks, when given, receives the blocks it holds (the
    // freed ones only, when freedOnly); held, what the text still holds of the message.
    void RepairedText(std::uint32_t firstBlock, bool pieceHeader, bool planned, ChainPlan& plan,
                      std::string& text, std::vector<std::uint32_t>* shownBlocks = nullptr,
                      bool freedOnly = false, HeldBytes* held = nullptr) const;
    // The text of the first `blocks` blocks of the chain in use at firstBlock, as stored, with a
    // piece's header in front when it does not start like a message.
    void LiveChainText(std::uint32_t firstBlock, std::uint32_t blocks, ChainPlan& plan,
                       std::string& text) const;
    // Whether the plan's chain holds a freed block: then it is (part of) a deleted message and
    // rows show it repaired, whatever its last block says.
    static bool HoldsFreedBlock(const ChainPlan& plan);
    // The rows of the deeper passes: 0 for a run of freed blocks, else the number of blocks in use
    // the row holds. None when firstBlock is no such row's.
    std::optional<std::uint32_t> DeepRowBlocks(std::uint32_t firstBlock) const;
    void AddDeepRow(std::uint32_t firstBlock, std::uint32_t liveBlocks);
    // Which runs of freed blocks the listed messages hold, and which blocks in use the listed
    // messages of phase 3 hold (sorted), into m_heldRuns and m_heldLive for the deeper passes.
    void CollectHeldBlocks();

    void CompactIndexSlots();
    void WalkNode(std::uint32_t parentOffset, std::uint32_t nodeOffset, std::uint64_t baseSlot,
                  std::uint64_t expectedCount, unsigned depth);
    void FindExistingMessages();
    // The byte scan of phase 2 over the whole file into candidates (and the freed blocks among
    // them into freed, when given); atWindow(pos) before each window; stops early on abort or
    // when stop is raised.
    template <class AtWindow>
    void ScanBytes(std::vector<BlockCandidate>& candidates, std::vector<FreedBlock>* freed,
                   const std::atomic<bool>& stop, AtWindow&& atWindow) const;
    // The byte scan needs nothing the index walk finds, so a run starts it beside the walk, on
    // a thread of its own, and ScanForBlocks takes what it found (see BlockScan.cpp).
    struct ByteScan;
    void StartByteScan();
    void ExtractToSink(std::uint32_t firstBlock, FoundBy foundBy);

    void SetStatus(std::string_view text);
    void SetProgress(int position);

    bool OpenSourceFile(const std::string& path);

    CSourceFile m_source;
    std::vector<SourcePiece> m_viewPieces;
    std::uint64_t m_viewLength = 0;
    bool m_hasView = false;
    CTempFolder m_tempFolder;

    // index walk
    std::uint32_t m_capacity = 0;
    struct IndexSlot {
        std::uint32_t slot;
        std::uint32_t offset;
    };
    std::vector<IndexSlot> m_indexSlots; // the filled slots, as written, then in slot order
    std::uint64_t m_slotBudget = 0;      // at most so many distinct slots are filled
    std::uint64_t m_compactAt = 0;       // written slots at which they are next compacted
    std::uint32_t m_currentOffset = 0;
    std::uint64_t m_nodeBudget = 0;
    std::uint64_t m_nodesRead = 0;

    CClaimedBlocks m_claimed;

    // the last decoded message-information object
    std::array<AttributeSlot, 32> m_slots{};
    std::uint32_t m_bodyLength = 0;
    std::uint8_t m_attributeCount = 0;
    std::vector<std::uint8_t> m_body;
    std::uint32_t m_mask = 0;

    std::unique_ptr<ByteScan> m_byteScan; // the scan under way beside the index walk
    std::vector<BlockCandidate> m_candidates;
    std::vector<FreedBlock> m_freedFound; // candidates that are freed blocks, while phase 2 runs
    CFreedChains m_freed;                 // built from them once phase 2 is done
    std::atomic<bool> m_freedReady{false};
    // The blocks of each message handed over in phases 1 and 3 (that message's chain as rows show
    // it: the freed ones of phase 1, all of phase 3), for the deeper passes:
    // m_handedBlocks[m_handedEnd[k-1] .. m_handedEnd[k]).
    std::vector<std::uint32_t> m_handedBlocks;
    std::vector<std::size_t> m_handedEnd;
    std::size_t m_phase1Claims = 0; // the claims phase 1 made come first in m_claimed's order
    std::vector<bool> m_heldRuns;              // for the deeper passes, see CollectHeldBlocks
    std::vector<std::uint32_t> m_heldLive;
    mutable std::mutex m_deepMutex;
    // The rows the deeper passes made, by first block: see DeepRowBlocks.
    std::unordered_map<std::uint32_t, std::uint32_t> m_deepRows;
    COffsetMap m_predecessors; // next block offset -> first candidate naming it, see FindPredecessor
    bool m_predecessorsBuilt = false;
    bool m_haveZeroNext = false;
    std::uint32_t m_firstZeroNext = 0;

    bool m_zeroFillMark = false;
    TextForm m_textForm = TextForm::Repaired;
    std::atomic<bool> m_abortRequested{false};
    std::atomic<bool> m_saveStopRequested{false};

    // reporting during Run
    IRecoveryObserver* m_observer = nullptr;
    IRecoveredMessageSink* m_sink = nullptr;
    int m_lastProgress = -1;
    ChainPlan m_plan; // reused by the worker's extractions
};

// The byte scan under way on its own thread: what it found, the window it has reached, and
// whether it is done. Raising stop (as the destructor does) ends it at the next window.
struct CDbxRecovery::ByteScan {
    std::vector<BlockCandidate> candidates;
    std::vector<FreedBlock> freed;
    std::atomic<std::uint64_t> position{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false; // under mutex
    std::thread thread;

    ByteScan() = default;
    ByteScan(const ByteScan&) = delete;
    ByteScan& operator=(const ByteScan&) = delete;
    ~ByteScan()
    {
        stop.store(true, std::memory_order_relaxed);
        if (thread.joinable())
            thread.join();
    }
};

} // namespace mendora
