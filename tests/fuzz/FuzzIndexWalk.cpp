// libFuzzer target: the index walk over any bytes. The first eight bytes of the input give the
// declared value count and the root offset (in place of the file header, so that small inputs
// reach the tree); the walk must end, fill exactly that many slots or none, and store only
// values that the file holds (zero beyond its end).
#include "FuzzMailbox.h"

#include "dbx/ByteOrder.h"
#include "dbx/DbxRecovery.h"

#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    mendora::fuzz::CMemoryMailbox mailbox(data, size);
    mendora::CDbxRecovery engine;
    if (!mailbox.Ok() || !engine.OpenSource(mailbox.Path()))
        return 0;
    const std::uint32_t count = mendora::LoadU32LE(data);
    const std::uint32_t root = mendora::LoadU32LE(data + 4);
    const bool ok = engine.CollectIndexOffsets(root, count);
    const auto& slots = engine.IndexOffsets();
    if (ok ? slots.size() != count : !slots.empty())
        std::abort();

    // Any stored value is a word of the file, where bytes past its end read as zero (a node may
    // run past the end).
    std::vector<std::uint8_t> padded(data, data + size);
    padded.resize(size + 3, 0);
    std::unordered_set<std::uint32_t> values;
    for (std::size_t at = 0; at < size; ++at)
        values.insert(mendora::LoadU32LE(padded.data() + at));
    for (std::uint32_t v : slots)
        if (v != 0 && !values.count(v))
            std::abort();

    // The walk entered below the root, as a parent would call it, keeps within the array too.
    if (ok && count > 0 && size >= 16)
        engine.WalkIndexNode(mendora::LoadU32LE(data + 8), mendora::LoadU32LE(data + 12), count / 2,
                             count - count / 2);
    return 0;
}
