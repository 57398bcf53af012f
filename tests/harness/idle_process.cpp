// Stands in for a daemon that only has to be there: it ignores its
// arguments and runs until a signal ends it. Built for the machine that runs
// the sandbox (not the cross target), so that /proc shows this program
// itself rather than the user-mode emulator.
#include <unistd.h>

int main()
{
    for (;;) {
        pause();
    }
}
