// The upgrade hooks: small actions the upgrade service has the updater run
// before ("-k pre") and after ("-k post") it installs a patch, each in a
// child process of its own.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*HOOKFUNC)(void);

// One row of a hook table; a table ends with a row whose action is null.
typedef struct HOOKACTION {
    // 0: always run; otherwise only while the installed build is at most this.
    uint32_t version;
    // 0 is success.
    HOOKFUNC action;
    uint32_t type;
} HOOKACTION;

enum {
    HOOK_TYPE_SOFT = 1, // a failure is only logged
    HOOK_TYPE_HARD = 2, // a failing pre-upgrade hook stops the upgrade
};

extern const HOOKACTION gPreUpgradeHooks[];
extern const HOOKACTION gPostUpgradeHooks[];

// Walks one table for the installed build: pre (non-zero) stops at the first
// failing hard hook and returns its result; a post walk runs every row and
// returns 0.
int HookRunTable(const HOOKACTION *table, int pre, uint32_t build);
// 0 when the row was skipped or its hook succeeded, else the hook's result;
// -1 for a null row.
int HookActionRun(const HOOKACTION *row, uint32_t build);
// Runs the hook in a child: its exit status (the result modulo 256), or -1
// when the fork failed or the child ended by a signal.
int HookForkRun(HOOKFUNC action);
int HookNone(void);

// The hooks themselves.
int UpdateCorvPKIVaultKey(void);
int HAInfoHdRemoteCopy(void);
int HAPassivePreHookPackage(void);
int HAPassivePreHookBuiltin(void);
int KPTISettingSync(void);
// 1 when the passive node confirmed the setting, else 0.
int RemoteKPTISet(int enable);
// Reads the stream to its end into a NUL-terminated heap text (*pText must
// be null; the caller frees it): the bytes read plus one, or 0.
int PipeReadAll(FILE *stream, char **pText);
// Formats into min(cbBuffer, 512) bytes: the length, or -1 when the text
// does not fit or formatting fails.
int HASnprintfBounded(char *szBuffer, size_t cbBuffer, const char *szFormat, ...)
    __attribute__((format(printf, 3, 4)));

// The three edit scripts (sed commands) that teach the passive node's message
// handler the steps of this upgrade.
const char *HAHandlerCheckPatchScript(void);
const char *HAHandlerStartScript(void);
const char *HAHandlerPreUpgradeScript(void);

#ifdef __cplusplus
}
#endif
