// libFuzzer target: the decoding of message-information objects over any bytes. Every position
// of the input whose first four bytes hold the position itself (as far as 64 of them) is decoded
// as an object, one after the other with the same engine; a value may only come from an
// attribute the presence mask names, and no read may leave the object's body (AddressSanitizer
// sees the body buffer's bounds).
#include "FuzzMailbox.h"

#include "dbx/ByteOrder.h"
#include "dbx/DbxRecovery.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mendora::fuzz::CMemoryMailbox mailbox(data, size);
    mendora::CDbxRecovery engine;
    if (!mailbox.Ok() || !engine.OpenSource(mailbox.Path()))
        return 0;
    unsigned decoded = 0;
    for (std::size_t p = 0; p + 4 <= size && decoded < 64; ++p) {
        if (mendora::LoadU32LE(data + p) != p)
            continue;
        ++decoded;
        engine.ReadMessageInfo(static_cast<std::uint32_t>(p));
        const std::uint32_t mask = engine.GetAttributeMask();
        for (unsigned id = 0; id < 40; ++id) {
            const std::uint32_t value = engine.GetAttributeValue(id);
            if (value != 0 && (id >= 32 || !(mask & (1u << id))))
                std::abort();
        }
    }
    // An object beyond the end of the file leaves nothing behind.
    engine.ReadMessageInfo(static_cast<std::uint32_t>(size + 1));
    if (engine.GetAttributeMask() != 0 || engine.GetAttributeValue(4) != 0)
        std::abort();
    return 0;
}
