#include "updater.h"
#include "updater_reboot.h"

int main(int argc, char **argv)
{
    // Put in the place of "/sbin/reboot", the program is that command and
    // nothing else: it never goes on to an update from the caller's
    // directory.
    const int reboot = RebootEntry(argc > 0 ? argv[0] : nullptr);
    if (reboot != 1) {
        return reboot;
    }
    return UPDTMain(argc, argv);
}
