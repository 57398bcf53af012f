#include "updater.h"
#include "updater_reboot.h"

#include <sys/stat.h>

int main(int argc, char **argv)
{
    // Whatever umask the caller left (a service's may be 0): every
    // directory and file the program and the tools it starts make, and the
    // modes a boot partition of FAT is mounted with, would otherwise be open
    // to every account. First, under every name and in every mode.
    umask(022);
    // Put in the place of "/sbin/reboot", the program is that command and
    // nothing else: it never goes on to an update from the caller's
    // directory.
    const int reboot = RebootEntry(argc > 0 ? argv[0] : nullptr);
    if (reboot != 1) {
        return reboot;
    }
    return UPDTMain(argc, argv);
}
