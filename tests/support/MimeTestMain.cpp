// The main of the core's test programs whose cases parse messages on threads of their own (the
// catalogue's parsers, a recovery worker): the message service starts here, on the main thread,
// before any case starts a thread, as it does in the programs (see InitMimeService).
#include "catalogue/MimeService.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    mendora::InitMimeService();
    return RUN_ALL_TESTS();
}
