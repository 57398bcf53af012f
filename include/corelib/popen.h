// Pipe streams to and from a program started by path, without a shell.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// One open pipe stream; the open ones form a process-wide list.
typedef struct PopenEntry {
    FILE *stream;
    pid_t pid;
    struct PopenEntry *next;
} PopenEntry;

// Mode letters: exactly one of r (read the child's output) and w (write its
// input); B with r adds its standard error, E with r takes only its standard
// error; e keeps close-on-exec on the caller's end (without it, later
// children of the caller inherit that end); p runs the child as the
// executable's owner. The arguments after argv[0] end with a null.
FILE *WLIBCPopen(const char *szPath, const char *szMode, ...);
// argv includes argv[0].
FILE *WLIBCPopenV(const char *szPath, const char *szMode, char *const argv[]);
// Closes the stream and waits for its child: the raw wait status, or -1.
int WLIBCPclose(FILE *stream);

#ifdef __cplusplus
}
#endif
