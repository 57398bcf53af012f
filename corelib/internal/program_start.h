// Starting a program with the child set-up of the fork flags, without
// copying the caller.
#pragma once

#include "spawn_actions.h"

#include <spawn.h>
#include <sys/types.h>

namespace corv {

// Starts szPath with argv (argv[0] included) as a child of
// WLIBCProcFork(flags) that then calls execv would start it, through
// posix_spawn: the same descriptors, environment, working directory,
// session and priority. Returns the child, or -1 when the flags ask for what
// only a forked child can do (detach, change its priority) or the program
// was not started that way; the caller then forks, which also gives a
// program that cannot run its exit status 255.
pid_t SpawnAsForked(const char *szPath, char *const argv[], int flags);

// What a spawned program must find whatever else it is given, as a forked
// child's program would: none of its caller's named locks, and the C
// library's own signals at their default (posix_spawn leaves them ignored).
// spawnFlags: further posix_spawn flags. False when an action could not be
// added.
bool AddEveryProgramsSetUp(posix_spawn_file_actions_t *actions, posix_spawnattr_t *attributes, short spawnFlags);

} // namespace corv
