// Puts the updater of the directory it is given at "/sbin/reboot" as the
// reboot module does, in a process of its own that a test may stop at any
// call, and prints the result.
#include "updater_reboot.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    const int result = RebootBinaryReplace();
    std::printf("replaced: %d\n", result);
    return 0;
}
