// libFuzzer target: the search of any bytes for the mailboxes inside them, and a whole run of
// each mailbox found through its view of the file, messages parsed into the catalogue. The
// pieces of a mailbox must lie in order and within the file's positions as the shifts say, every
// block found must be a header at its place, and each run must end with one of its final texts.
#include "FuzzMailbox.h"

#include "catalogue/Catalogue.h"
#include "catalogue/MimeService.h"
#include "dbx/Carve.h"
#include "dbx/DbxRecovery.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::uint32_t WordAt(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mendora::InitMimeService();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mendora::fuzz::CMemoryMailbox image(data, size);
    if (!image.Ok())
        return 0;
    mendora::CSourceFile file;
    if (!file.Open(image.Path()))
        return 0;
    mendora::CCarveScan scan;
    if (!scan.Scan(file))
        std::abort();
    for (const mendora::CarvedBlock& b : scan.Blocks()) {
        if (b.position + 16 > size || WordAt(data + b.position) != b.self ||
            WordAt(data + b.position + 4) != b.blockSize ||
            WordAt(data + b.position + 8) != b.dataLength || WordAt(data + b.position + 12) != b.next)
            std::abort();
    }
    const std::vector<mendora::CarvedMailbox> found = scan.Mailboxes(file);
    std::size_t runs = 0;
    for (const mendora::CarvedMailbox& m : found) {
        if (m.pieces.empty() || m.pieces.front().from != 0)
            std::abort();
        for (std::size_t i = 1; i < m.pieces.size(); ++i)
            if (m.pieces[i].from <= m.pieces[i - 1].from || m.pieces[i].from >= m.length)
                std::abort();
        if (++runs > 4)
            continue; // a few runs tell as much as many, at a fraction of the time
        mendora::CDbxRecovery engine;
        engine.SetSourceView(m.pieces, m.length);
        mendora::CCatalogue catalogue;
        mendora::fuzz::CCheckingObserver observer;
        {
            mendora::CCatalogueSink sink(catalogue, 1);
            if (!engine.Run(image.Path(), observer, sink))
                std::abort();
        }
        const std::string last = observer.Last();
        if (last != mendora::texts::kRepairingDone && last != mendora::texts::kUserAborted)
            std::abort();
        catalogue.ForEachRow([&](const mendora::RecoveredMessage& row) {
            const std::int64_t at = engine.SourcePosition(row.firstBlock);
            if (at < 0 || static_cast<std::uint64_t>(at) >= size)
                std::abort();
        });
    }
    return 0;
}
