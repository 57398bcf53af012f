// The hook walk: every hook runs in a child of its own, so that a crash or a
// stray exit inside it cannot take the updater down.
#include "updater_hook.h"

#include "child_wait.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "system_files.h"
#include "updater.h"

#include <cstdlib>
#include <unistd.h>

// Rows run in order until the null-action row. Version 0 rows run on every build; the re-key row
// is soft, so its failure does not stop the upgrade.
const HOOKACTION gPreUpgradeHooks[] = {
    {0, HookNone, HOOK_TYPE_HARD},
    {0, HAPassivePreHookBuiltin, HOOK_TYPE_HARD},
    {0, HAPassivePreHookPackage, HOOK_TYPE_HARD},
    {0, HAInfoHdRemoteCopy, HOOK_TYPE_HARD},
    {23722, UpdateCorvPKIVaultKey, HOOK_TYPE_SOFT},
    {25000, KPTISettingSync, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

const HOOKACTION gPostUpgradeHooks[] = {
    {0, HookNone, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

namespace {


} // namespace

int HookNone(void)
{
    return 0;
}

int HookForkRun(HOOKFUNC action)
{
    corv::ChildWaitAllowed waitable;
    const pid_t pid = WLIBCProcForkCloseIO();
    if (pid < 0) {
        CORV_LOG("fork failed");
        return -1;
    }
    if (pid == 0) {
        // _exit keeps the child from running the updater's exit handlers or flushing its copies of
        // stdio buffers.
        _exit(action());
    }
    int status = 0;
    if (corv::WaitChild(pid, &status) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int HookActionRun(const HOOKACTION *row, uint32_t build)
{
    if (row == nullptr || row->action == nullptr) {
        CORV_LOG("bad parameter");
        return -1;
    }
    if (row->version != 0) {
        // Only builds above the row's version skip it: build 25001 skips the 25000 row, build
        // 25000 runs it.
        if (row->version < build) {
            return 0;
        }
        CORV_LOG("execute hook action for version: %d", static_cast<int>(row->version));
    }
    const int result = HookForkRun(row->action);
    if (result != 0) {
        CORV_LOG("failed to execute action: %d", static_cast<int>(row->version));
    }
    return result;
}

int HookRunTable(const HOOKACTION *table, int pre, uint32_t build)
{
    for (const HOOKACTION *row = table; row->action != nullptr; ++row) {
        const int result = HookActionRun(row, build);
        if (result == 0) {
            continue;
        }
        // Post failures and soft pre failures are only logged, so the walk carries on.
        if (!pre) {
            CORV_LOG("post-hook of version %d failed, err=%d", static_cast<int>(row->version), result);
        } else if (row->type == HOOK_TYPE_HARD) {
            CORV_LOG("upgrade flow is interruptted by hard type pre-hook, err=%d", result);
            return result;
        }
    }
    return 0;
}

int HookRunAll(int kind)
{
    char szBuild[16] = {};
    if (WLIBCFileGetKeyValue(corv::kVersionFile, "buildnumber", szBuild, sizeof szBuild, 0) < 0) {
        CORV_LOG("Failed to get buildnum from %s", corv::kVersionFile);
    }
    // When the file cannot be read, szBuild stays empty and strtoul gives 0, so every versioned
    // row runs.
    const uint32_t build = static_cast<uint32_t>(std::strtoul(szBuild, nullptr, 10));
    // Any kind other than 1 walks the post table.
    return kind == 1 ? HookRunTable(gPreUpgradeHooks, 1, build) : HookRunTable(gPostUpgradeHooks, 0, build);
}
