// When memory runs out inside a public routine, the routine fails as the
// libraries' rule says (its failure value, the out-of-memory code 0x0200 in
// the error state) and the process goes on: no exception reaches a caller,
// none ends the process in std::terminate. Each case runs its routine once
// in a child to count the allocations it makes through operator new, then
// once more per allocation, each in a child of its own in which exactly that
// allocation fails. Routines that no longer allocate through operator new
// at all are held to that.
#include "appliance.h"
#include "appliance_system.h"
#include "corelib.h"
#include "failing_allocator.h"
#include "halib.h"
#include "hwlib.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_hook.h"
#include "vault.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// What a child reports about one call.
struct Outcome {
    long result = 0;
    int code = 0;
    bool failed = false; // the armed allocation was reached and failed
    long allocations = 0;
};

enum class Allocates { kNever, kSome };

struct Case {
    const char *name;
    // Lays the appliance in the test process before any call.
    std::function<void()> lay;
    // The call, in the child; its result as a number.
    std::function<long()> call;
    long failure;
    Allocates allocates;
};

// The child's exit status when the call threw.
constexpr int kExceptionLeft = 3;

// Runs the call in a child with the nth allocation failing (0: none).
// False when the child did not report normally: it was killed (a
// std::terminate aborts) or exited before reporting.
bool RunArmed(const Case &c, long nth, Outcome *pOutcome, std::string *pHow)
{
    int report[2];
    if (pipe(report) != 0) {
        *pHow = "pipe failed";
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        WLIBCErrSet(ERR_NONE, nullptr, 0);
        failalloc::Arm(nth);
        Outcome outcome;
        try {
            outcome.result = c.call();
        } catch (...) {
            _exit(kExceptionLeft);
        }
        outcome.allocations = failalloc::Disarm();
        outcome.failed = failalloc::Failed();
        outcome.code = WLIBCErrCodeGet();
        const bool written = write(report[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
        _exit(written ? 0 : 1);
    }
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        *pHow = "fork failed";
        return false;
    }
    Outcome outcome;
    ssize_t got;
    while ((got = read(report[0], &outcome, sizeof outcome)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof outcome)) {
        *pHow = WIFSIGNALED(status)                       ? "killed by signal " + std::to_string(WTERMSIG(status))
                : WEXITSTATUS(status) == kExceptionLeft ? std::string("an exception left the routine")
                                                        : "exited with " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    *pOutcome = outcome;
    return true;
}

void Check(const Case &c)
{
    SCOPED_TRACE(c.name);
    c.lay();
    Outcome clean;
    std::string how;
    ASSERT_TRUE(RunArmed(c, 0, &clean, &how)) << "a call without a failing allocation: " << how;
    ASSERT_NE(clean.result, c.failure) << "the call fails even with all the memory it wants";
    if (c.allocates == Allocates::kNever) {
        EXPECT_EQ(clean.allocations, 0) << "allocations through operator new";
        return;
    }
    ASSERT_GT(clean.allocations, 0) << "the routine allocates nothing: the case shows nothing";
    for (long nth = 1; nth <= clean.allocations; ++nth) {
        Outcome armed;
        ASSERT_TRUE(RunArmed(c, nth, &armed, &how)) << "allocation " << nth << " of " << clean.allocations
                                                    << " failing: " << how;
        if (armed.failed) {
            EXPECT_EQ(armed.result, c.failure) << "allocation " << nth << " failing";
            EXPECT_EQ(armed.code, ERR_OUT_OF_MEMORY) << "allocation " << nth << " failing";
        } else {
            EXPECT_EQ(armed.result, clean.result) << "allocation " << nth << " never made";
        }
    }
}

class AllocationFailure : public appliance::ApplianceTest {};

constexpr const char *kLongPath = "/volume1/a mount point whose name does not fit a short string";

TEST_F(AllocationFailure, CoreLibrary)
{
    const Case cases[] = {
        {"WLIBCFileSetKeyValue",
         [] { appliance::WriteFile("/tmp/nothrow/settings.conf", "other=\"1\"\nkey=\"old\"\n"); },
         [] {
             return static_cast<long>(WLIBCFileSetKeyValue("/tmp/nothrow/settings.conf", "key",
                                                           "a value longer than a short string", "%s=\"%s\"\n"));
         },
         -1, Allocates::kNever},
        {"WLIBCConfIsVirtualMachine",
         [] { appliance::WriteFile("/etc.defaults/corvinfo.conf", "corvbios=\"hvbase\"\n"); },
         [] { return static_cast<long>(WLIBCConfIsVirtualMachine()); }, 0, Allocates::kNever},
    };
    for (const Case &c : cases) {
        Check(c);
    }
}

TEST_F(AllocationFailure, DiskAndHardwareLibrary)
{
    const Case cases[] = {
        {"CORVDevPartitionGet", [] {},
         [] {
             char name[32];
             return static_cast<long>(CORVDevPartitionGet("/dev/sda3", name, sizeof name));
         },
         -1, Allocates::kSome},
        {"CORVExternalDiskPortEnum", [] {},
         [] {
             SzList *list = WLIBCSzListAlloc(512);
             const int result = CORVExternalDiskPortEnum(DISK_PORT_INTERNAL, &list);
             WLIBCSzListFree(list);
             return static_cast<long>(result);
         },
         -1, Allocates::kSome},
        {"CORVDiskActionVersionMatch", [] {},
         [] { return static_cast<long>(CORVDiskActionVersionMatch(100, "1-50,60-70,80-85,90-$")); }, 0,
         Allocates::kNever},
    };
    for (const Case &c : cases) {
        Check(c);
    }
}

TEST_F(AllocationFailure, ClusterLibrary)
{
    const Case cases[] = {
        {"HASetupEnv", [] { setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1); },
         [] { return static_cast<long>(HASetupEnv()); }, -1, Allocates::kSome},
        {"HAStringPrintf", [] {},
         [] { return static_cast<long>(HAStringPrintf("%s and %d more", "a text of some length", 3).size()); }, 0,
         Allocates::kSome},
    };
    for (const Case &c : cases) {
        Check(c);
    }
}

TEST_F(AllocationFailure, SecretVault)
{
    const Case cases[] = {
        // On a cluster node the serial comes from the cluster's
        // configuration, which is cached in a file rewritten on the way.
        {"VaultKeySerialPart",
         [] {
             appliance::WriteFile("/etc.defaults/corvinfo.conf", "support_dual_head=\"yes\"\nsupport_qvx=\"yes\"\n");
             appliance::WriteFile(HA_RUNNING_FLAG, "");
             appliance::WriteFile(HA_CONF_FILE, "ha_sn=\"HASERIAL\"\n");
         },
         [] {
             unsigned char digest[16];
             return static_cast<long>(VaultKeySerialPart(digest, sizeof digest));
         },
         0, Allocates::kNever},
    };
    for (const Case &c : cases) {
        Check(c);
    }
}

TEST_F(AllocationFailure, Updater)
{
    const Case cases[] = {
        {"HAHandlerStartScript", [] {}, [] { return HAHandlerStartScript() != nullptr ? 1L : 0L; }, 0,
         Allocates::kSome},
        {"UPDTUmount", [] {}, [] { return static_cast<long>(UPDTUmount(kLongPath)); }, -1, Allocates::kSome},
        {"UPDTFlashBackupComplete",
         [] {
             std::snprintf(gszPatchDir, sizeof gszPatchDir, "%s", "/volume1/a patch directory with a long name");
             appliance::WriteFile(std::string(gszPatchDir) + "/b@ckup/complete", "");
         },
         [] { return static_cast<long>(UPDTFlashBackupComplete()); }, 0, Allocates::kNever},
    };
    for (const Case &c : cases) {
        Check(c);
    }
}

} // namespace
