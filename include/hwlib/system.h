// The board as a whole. Nothing is handed to the caller.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Runs the system's status dump tool and waits for it: 0 when it ran,
// otherwise the negative result of starting it.
int CORVSysStatusDump(void);

#ifdef __cplusplus
}
#endif
