#include "app/Startup.h"

#include "catalogue/MimeService.h"
#include "views/MessagePage.h"

namespace mendora {

void PrepareProcess()
{
    RegisterPageSchemes();
}

void StartProcessServices()
{
    InitMimeService();
    StartPageEngine();
}

} // namespace mendora
