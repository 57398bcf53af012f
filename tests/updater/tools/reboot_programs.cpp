// Puts the updater of the directory it is given at "/sbin/reboot", or puts
// the saved programs back, as the reboot module does, in a process of its
// own that a test may stop at any call, and prints the result.
#include "updater_reboot.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "replace") == 0 && chdir(argv[2]) == 0) {
        std::printf("replaced: %d\n", RebootBinaryReplace());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "restore") == 0) {
        std::printf("restored: %d\n", RebootBinaryRestore());
        return 0;
    }
    std::fprintf(stderr, "usage: %s replace directory | %s restore\n", argv[0], argv[0]);
    return 2;
}
