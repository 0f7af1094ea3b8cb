#include "app/Startup.h"

#include "catalogue/MimeService.h"
#include "views/MessagePage.h"

#include <malloc.h>

namespace mendora {

void PrepareProcess()
{
    // The program lives on after a scan: what a scan's threads freed goes back to the system
    // instead of staying in their heaps. Large blocks come straight from the system and go back
    // to it, and a heap keeps at most a few megabytes free at its end. Left to itself, the
    // allocator raises both limits as it sees large blocks freed, and a store scanned twice
    // would hold the memory of both scans.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    RegisterPageSchemes();
}

void StartProcessServices()
{
    InitMimeService();
    StartPageEngine();
}

} // namespace mendora
