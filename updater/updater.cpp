// The program's entry: start-up, the command line, and the choice of the one
// mode this run carries out.
#include "corelib.h"
#include "corv_conventions.h"
#include "hwlib.h"
#include "shared_dir.h"
#include "updater.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kOptionString = "hgxspv:ir:d:a:f:b:k:l:";
constexpr const char *kRootMountPoint = "/tmpRoot";
constexpr const char *kRecoverPatchDir = "/.corv/patch";
constexpr const char *kDisableNcqScript = "/usr/corv/etc/rc.d/J30DisableNCQ.sh";
constexpr int kOptionErrorProgress = -21;

struct Options {
    char szRecoverRoot[32] = "";
    bool verifyRecover = false;
    bool diskCheck = false;
    bool recoverBackup = false;
    bool hookPre = false;
    bool hookPost = false;
    bool compatibility = false;
    bool smallUpdate = false;
    bool shutdown = false;
    bool decompress = false;
};

int InvalidOption(int option)
{
    CORV_LOG("updater: invalid option [%c]", option);
    UPDTProgressSet('A', kOptionErrorProgress);
    return -1;
}

// A path that does not fit its buffer would name another directory than the
// one asked for, so it is refused rather than cut.
bool CopyWhole(char *buf, size_t size, const char *szArg)
{
    const size_t length = strlen(szArg);
    if (length >= size) {
        return false;
    }
    memcpy(buf, szArg, length + 1);
    return true;
}

void PrintUsage()
{
    WLIBCBannerPrint();
    printf("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n");
    printf(" -g: for group update\n");
    printf(" -v: specify an avaible volume for upgrade task.\n");
    printf(" -x: decompress hda1.tgz to CorvUpgrade.tar, default to mv hda1.tgz to CorvUpgrade.tar.gz\n");
    printf(" -d: specify an upd@ter path and check version of system on disk.\n");
    printf(" -a: check the recover patch is available or not.\n");
    printf(" -k: execute pre/post hook\n");
    fflush(stdout);
}

int VerifyRecoverPatch(const char *szRoot)
{
    char szPath[1024];
    snprintf(szPath, sizeof szPath, "%s%s", szRoot, kRecoverPatchDir);
    if (CORVBootVerifyPatch(szPath) == 0) {
        return 0;
    }
    CORV_LOG("fail to verify recover patch at %s", szPath);
    return -1;
}

// A disk without a readable system accepts any patch.
int CheckVersionOnDisk(const char *szPatchDir)
{
    int result = 0;
    char szDevPath[32] = {};
    CORVDiskSysDevicePathGet(szDevPath, sizeof szDevPath);
    if (UPDTMountRootPartition(szDevPath) != 0) {
        CORV_LOG("fail to mount root partition at %s", kRootMountPoint);
        result = UPDT_ERR_MOUNT_ROOT;
    } else {
        SYSVERINFO sys{};
        int error = 0;
        if (UPDTGetSysVerInfo(kRootMountPoint, &sys, &error) == 0) {
            PATCHVERINFO patch{};
            if (UPDTGetPatchVerInfo(szPatchDir, &patch, &error) != 0 ||
                UPDTCheckVersion(&sys, &patch, gIsNetInstall, 1, &error) != 0) {
                result = error;
            }
        }
    }
    UPDTUmount(kRootMountPoint);
    return result;
}

void RunDisableNcq()
{
    if (access(kDisableNcqScript, F_OK) != 0) {
        return;
    }
    if (UPDTShellStatus(kDisableNcqScript) == 0) {
        CORV_LOG("Disable NCQ done");
    }
}

int RunUpdateFlow(const char *szProgram, const Options &options)
{
    const UPDTFLOWOPTIONS flow{szProgram, options.smallUpdate, options.recoverBackup, options.shutdown,
                               options.decompress};
    return UPDTUpdateFlow(&flow);
}

} // namespace

int UPDTMain(int argc, char **argv)
{
    gBootPartitionsExist = CORVBootPartitionsExist();
    gSupportEmmcBoot = WLIBCConfIsYes("support_emmc_boot");
    CORV_LOG("Start of the updater...");
    UPDTLogWrite("Start of the update...");
    // Root's flags and files in the shared "/tmp" are told from second names
    // of other files only by the kernel's hard-link protection: without it
    // the log says so, once a run.
    corv::RootHardLinksProtected();
    snprintf(gszLanguage, sizeof gszLanguage, "%s", "enu");
    snprintf(gszWorkVolume, sizeof gszWorkVolume, "%s", "/volume1");
    gIsNetInstall = 0;
    gIsGroupUpdate = 0;
    const char *szProgram = argc > 0 ? argv[0] : "";

    Options options;
    optind = 0; // glibc: parse afresh, also when called again in one process
    for (int c; (c = getopt(argc, argv, kOptionString)) != -1;) {
        switch (c) {
        case 'h':
            PrintUsage();
            return 0;
        case 'g':
            gIsGroupUpdate = 1;
            if (gSupportEmmcBoot) {
                snprintf(gszWorkVolume, sizeof gszWorkVolume, "%s", "/tmp");
            }
            break;
        case 'v':
            // An empty work volume would stage the payloads into "/".
            if (optarg[0] == '\0' || !CopyWhole(gszWorkVolume, sizeof gszWorkVolume, optarg)) {
                return InvalidOption(c);
            }
            break;
        case 'x':
            options.decompress = true;
            break;
        case 's':
            options.shutdown = true;
            break;
        case 'p':
            options.compatibility = true;
            snprintf(gszProgramPath, sizeof gszProgramPath, "%s", szProgram);
            break;
        case 'i':
            options.recoverBackup = true;
            break;
        case 'r':
            if (optarg[0] == '\0' || !CopyWhole(gszWorkVolume, sizeof gszWorkVolume, optarg)) {
                return InvalidOption(c);
            }
            options.smallUpdate = true;
            break;
        case 'd':
            if (!CopyWhole(gszWorkVolume, sizeof gszWorkVolume, optarg)) {
                return InvalidOption(c);
            }
            options.diskCheck = true;
            break;
        case 'a':
            if (!CopyWhole(options.szRecoverRoot, sizeof options.szRecoverRoot, optarg)) {
                return InvalidOption(c);
            }
            options.verifyRecover = true;
            break;
        case 'k':
            if (strcmp(optarg, "pre") == 0) {
                options.hookPre = true;
            } else if (strcmp(optarg, "post") == 0) {
                options.hookPost = true;
            } else {
                CORV_LOG("updater: invalid option for -k [pre/post]");
                UPDTProgressSet('A', kOptionErrorProgress);
                return -1;
            }
            break;
        case 'l':
            // Cut to the buffer: the pre-upgrade check takes the cut name
            // only when it is a plain folder name, else its default texts.
            if (optarg[0] != '\0') {
                snprintf(gszLanguage, sizeof gszLanguage, "%s", optarg);
            }
            break;
        default: // unknown, argument missing, -f, -b
            return InvalidOption(c);
        }
    }

    // The installer ramdisk has no "/initrd"; an installed system has.
    if (access("/initrd", F_OK) != 0) {
        gIsNetInstall = 1;
    }

    if (gIsNetInstall) {
        RunDisableNcq();
        if (options.diskCheck) {
            return CheckVersionOnDisk(gszWorkVolume);
        }
        if (options.verifyRecover) {
            return VerifyRecoverPatch(options.szRecoverRoot);
        }
        return RunUpdateFlow(szProgram, options);
    }
    if (options.diskCheck) {
        CORV_LOG("Bad parameters: is network install: %d", gIsNetInstall);
        return -1;
    }
    if (options.verifyRecover) {
        return VerifyRecoverPatch(options.szRecoverRoot);
    }
    if (options.compatibility) {
        return UPDTCheckCompatibility();
    }
    if (options.hookPre) {
        return HookRunAll(1);
    }
    if (options.hookPost) {
        return HookRunAll(0);
    }
    return RunUpdateFlow(szProgram, options);
}
