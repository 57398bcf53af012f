// The hook walk: tables of hooks run in children, the version gates, soft and
// hard failures; and "updater -k pre|post" run as the upgrade service runs it.
#include "appliance.h"
#include "appliance_system.h"
#include "halib.h"
#include "shell_command.h"
#include "updater.h"
#include "updater_hook.h"

#include "../halib/ha_fixture.h"
#include "../vault/vault_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each hook leaves a file behind, so the test sees which ran.
int Ran(const char *name, int result)
{
    appliance::WriteFile(std::string("/tmp/ran.") + name, "");
    return result;
}
int SoftFails() { return Ran("soft", 1); }
int Returns256() { return Ran("256", 256); }
int HardFails() { return Ran("hard", 3); }
int Succeeds() { return Ran("last", 0); }
int KilledBySignal()
{
    Ran("killed", 0);
    raise(SIGKILL);
    return 0;
}
int WritesToStandardOutput()
{
    // The child's streams are on /dev/null: nothing reaches the caller's.
    return write(1, "x", 1) == 1 && write(2, "x", 1) == 1 ? 0 : 9;
}

bool RanHook(const char *name)
{
    return appliance::Exists(std::string("/tmp/ran.") + name);
}

using HookWalk = appliance::ApplianceTest;

TEST_F(HookWalk, HardFailureStopsAPreWalkSoftDoesNot)
{
    const HOOKACTION table[] = {
        {0, SoftFails, HOOK_TYPE_SOFT},
        {0, Returns256, HOOK_TYPE_HARD},
        {0, HardFails, HOOK_TYPE_HARD},
        {0, Succeeds, HOOK_TYPE_HARD},
        {0, nullptr, 0},
    };
    EXPECT_EQ(HookRunTable(table, 1, 0), 3);
    EXPECT_TRUE(RanHook("soft"));
    EXPECT_TRUE(RanHook("256")) << "256 is seen as 0: the walk went on";
    EXPECT_TRUE(RanHook("hard"));
    EXPECT_FALSE(RanHook("last"));
    EXPECT_TRUE(appliance::SyslogHas("updater_hook.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas("failed to execute action: 0"));
    EXPECT_TRUE(appliance::SyslogHas("upgrade flow is interruptted by hard type pre-hook, err=3"));

    // A post walk runs every row and never fails.
    appliance::Reset();
    EXPECT_EQ(HookRunTable(table, 0, 0), 0);
    EXPECT_TRUE(RanHook("last"));
    EXPECT_TRUE(appliance::SyslogHas("post-hook of version 0 failed, err=1"));
    EXPECT_TRUE(appliance::SyslogHas("post-hook of version 0 failed, err=3"));
}

TEST_F(HookWalk, AChildKilledByASignalFails)
{
    const HOOKACTION table[] = {
        {0, KilledBySignal, HOOK_TYPE_HARD},
        {0, Succeeds, HOOK_TYPE_HARD},
        {0, nullptr, 0},
    };
    EXPECT_EQ(HookForkRun(KilledBySignal), -1);
    EXPECT_EQ(HookRunTable(table, 1, 0), -1);
    EXPECT_TRUE(RanHook("killed"));
    EXPECT_FALSE(RanHook("last"));
    EXPECT_EQ(HookForkRun(WritesToStandardOutput), 0);
    EXPECT_EQ(HookActionRun(nullptr, 0), -1);
    EXPECT_TRUE(appliance::SyslogHas("bad parameter"));
}

TEST_F(HookWalk, VersionGates)
{
    struct Case {
        uint32_t version;
        uint32_t build;
        bool runs;
    } cases[] = {
        {0, 4294967295u, true},   {23722, 0, true},     {23722, 23721, true}, {23722, 23722, true},
        {23722, 23723, false},    {25000, 25000, true}, {25000, 25001, false},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        const HOOKACTION row = {c.version, HardFails, HOOK_TYPE_HARD};
        EXPECT_EQ(HookActionRun(&row, c.build), c.runs ? 3 : 0) << c.version << " at " << c.build;
        EXPECT_EQ(RanHook("hard"), c.runs) << c.version << " at " << c.build;
        EXPECT_EQ(appliance::SyslogHas("execute hook action for version: " + std::to_string(c.version)),
                  c.runs && c.version != 0)
            << c.version << " at " << c.build;
    }
}

TEST_F(HookWalk, TheInstalledBuildGatesTheRealTables)
{
    // Outside a cluster only the vault and the kernel-setting rows have
    // anything to do; without an identity the vault's soft failure does
    // not stop the walk.
    struct Case {
        const char *version; // null: no VERSION file
        bool vault;
        bool kpti;
    } cases[] = {
        {"buildnumber=\"23722\"\n", true, true},
        {"buildnumber=\"23723\"\n", false, true},
        {"buildnumber=\"25000\"\n", false, true},
        {"buildnumber=\"25001\"\n", false, false},
        {"productversion=\"7.0\"\n", true, true},
        {nullptr, true, true},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
        if (c.version != nullptr) {
            appliance::WriteFile("/etc.defaults/VERSION", c.version);
        }
        const std::string name = c.version != nullptr ? c.version : "no VERSION";
        EXPECT_EQ(HookRunAll(1), 0) << name;
        EXPECT_EQ(appliance::SyslogHas("execute hook action for version: 23722"), c.vault) << name;
        EXPECT_EQ(appliance::SyslogHas("UpdateCorvPKIVaultKey fail (load)"), c.vault) << name;
        EXPECT_EQ(appliance::SyslogHas("execute hook action for version: 25000"), c.kpti) << name;
        EXPECT_EQ(appliance::SyslogHas("Failed to get buildnum from /etc.defaults/VERSION"), c.version == nullptr)
            << name;
        EXPECT_EQ(HookRunAll(0), 0) << name;
    }
}

class UpdaterHooks : public vaulttest::VaultTest {
protected:
    appliance::CommandResult Run(const std::string &args, const std::string &wrapper = "")
    {
        std::string command = wrapper.empty() ? "" : corv::ShellQuote(wrapper) + " ";
        for (const auto &part : appliance::ProgramPrefix()) {
            command += corv::ShellQuote(part) + " ";
        }
        command += corv::ShellQuote(appliance::BuildDir() + "/updater/updater") + " " + args;
        return appliance::RunCommand(command);
    }

    void SetUp() override
    {
        vaulttest::VaultTest::SetUp();
        appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
        appliance::WriteFile("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
        appliance::WriteFile(VAULT_FILE, legacy_, 0400);
        for (const char *package : {"Docker", "Hostvane", "Quillpost", "Fleetfile"}) {
            for (const char *library : {"libcorvpki.so", "libcorvpki.so.6"}) {
                appliance::WriteFile(std::string("/var/packages/") + package + "/target/lib/" + library, "elf");
            }
        }
        appliance::WriteFile("/var/packages/Docker/target/lib/libother.so", "elf");
    }

    const std::vector<unsigned char> block_ = vaulttest::Block(5);
    const std::string legacy_ = vaulttest::Sealed(block_, vaulttest::kLegacyKey);
};

TEST_F(UpdaterHooks, PreHooksReKeyTheVault)
{
    auto result = Run("-k pre");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(appliance::ReadFile(VAULT_FILE), vaulttest::Sealed(block_, vaulttest::kKey));
    for (const char *package : {"Docker", "Hostvane", "Quillpost", "Fleetfile"}) {
        EXPECT_FALSE(appliance::Exists(std::string("/var/packages/") + package + "/target/lib/libcorvpki.so"));
        EXPECT_FALSE(appliance::Exists(std::string("/var/packages/") + package + "/target/lib/libcorvpki.so.6"));
    }
    EXPECT_TRUE(appliance::Exists("/var/packages/Docker/target/lib/libother.so"));

    // Once converted, the hook leaves the file alone.
    ASSERT_EQ(chmod(VAULT_FILE, 0644), 0);
    appliance::WriteFile("/var/packages/Docker/target/lib/libcorvpki.so", "elf");
    result = Run("-k pre");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(appliance::SyslogHas("updater_hook_pre_lib.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas("new vault, skip update"));
    EXPECT_TRUE(appliance::Exists("/var/packages/Docker/target/lib/libcorvpki.so"));
    struct stat st {};
    ASSERT_EQ(stat(VAULT_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u) << "the permissions are fixed all the same";

    EXPECT_EQ(Run("-k post").status, 0);
}

TEST_F(UpdaterHooks, AFailingHardPreHookIsTheExitStatus)
{
    // Active node of a running cluster whose control tool cannot run: the
    // passive-node preparation fails with -1, seen as 255.
    appliance::Remove(HA_NOT_RUNNING_FLAG);
    appliance::WriteFile(HA_RUNNING_FLAG, "");
    appliance::WriteFile(HA_ROLE_ACTIVE_FLAG, "");
    auto result = Run("-k pre");
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get HA status"));
    EXPECT_TRUE(appliance::SyslogHas("upgrade flow is interruptted by hard type pre-hook, err=255"));
    EXPECT_EQ(appliance::ReadFile(VAULT_FILE), legacy_) << "the walk stopped before the vault";
    // The post walk has nothing that can fail.
    EXPECT_EQ(Run("-k post").status, 0);
}

TEST_F(UpdaterHooks, ReKeyKilledBeforeTheRenameLeavesTheOldVault)
{
    // Every rename kills the process that tries it, as a power cut between
    // writing the new file and moving it into place would end it.
    auto result = Run("-k pre", appliance::TreeFile(HOOK_KILL_AT_RENAME));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(appliance::SyslogHas("failed to execute action: 23722"));
    EXPECT_EQ(appliance::ReadFile(VAULT_FILE), legacy_);
    std::vector<unsigned char> loaded(VAULT_BLOCK_SIZE);
    ASSERT_EQ(VaultLoadLegacy(loaded.data(), VAULT_BLOCK_SIZE), 1);
    EXPECT_EQ(loaded, block_);

    // The next upgrade converts it.
    EXPECT_EQ(Run("-k pre").status, 0);
    EXPECT_EQ(VaultIsCurrentKey(), 1);
    ASSERT_EQ(VaultLoad(loaded.data(), VAULT_BLOCK_SIZE), 1);
    EXPECT_EQ(loaded, block_);
}

// A package's account that owns its package's tree points a name in it at
// a directory of root's: the removal does not follow that link and root's
// own files stay. A link of root's own in a directory only root can change
// is followed, and the copies behind it go.
TEST_F(UpdaterHooks, TheOldCopiesAreRemovedOnlyThroughRootsOwnLinks)
{
    const auto link = [](const std::string &target, const std::string &name, uid_t owner) {
        appliance::Remove(name);
        ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
        ASSERT_EQ(lchown(name.c_str(), owner, owner), 0) << name;
    };
    const auto ownedByOther = [](const std::string &dir) { ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0) << dir; };
    // Docker's account owns "target" and points "lib" at root's libraries.
    ownedByOther("/var/packages/Docker/target");
    link("/usr/corv/lib", "/var/packages/Docker/target/lib", 65534);
    // Hostvane's account owns the package's directory and points "target"
    // at a tree of root's.
    appliance::WriteFile("/usr/corv/pkg/lib/libcorvpki.so.6", "root's");
    ownedByOther("/var/packages/Hostvane");
    link("/usr/corv/pkg", "/var/packages/Hostvane/target", 0);
    // Quillpost's tree is on the volume, behind root's own link.
    appliance::WriteFile("/volume1/@appstore/Quillpost/lib/libcorvpki.so", "elf");
    appliance::WriteFile("/volume1/@appstore/Quillpost/lib/libcorvpki.so.6", "elf");
    link("/volume1/@appstore/Quillpost", "/var/packages/Quillpost/target", 0);
    for (const char *library : {"libcorvpki.so", "libcorvpki.so.6"}) {
        appliance::WriteFile(std::string("/usr/corv/lib/") + library, "root's");
    }

    const auto result = Run("-k pre");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(VaultIsCurrentKey(), 1);
    EXPECT_EQ(appliance::ReadFile("/usr/corv/lib/libcorvpki.so"), "root's");
    EXPECT_EQ(appliance::ReadFile("/usr/corv/lib/libcorvpki.so.6"), "root's");
    EXPECT_EQ(appliance::ReadFile("/usr/corv/pkg/lib/libcorvpki.so.6"), "root's");
    EXPECT_TRUE(appliance::SyslogHas("/var/packages/Docker/target/lib: the link lib is another account's"));
    EXPECT_TRUE(appliance::SyslogHas("/var/packages/Hostvane/target/lib: the link target is another account's or in "
                                     "a directory another account can change (owner 0): not followed"));
    for (const char *path : {"/volume1/@appstore/Quillpost/lib/libcorvpki.so",
                             "/volume1/@appstore/Quillpost/lib/libcorvpki.so.6",
                             "/var/packages/Fleetfile/target/lib/libcorvpki.so",
                             "/var/packages/Fleetfile/target/lib/libcorvpki.so.6"}) {
        EXPECT_FALSE(appliance::Exists(path)) << path;
    }
}

// "updater -k pre" on an active cluster node stopped, as a power cut stops
// it, before each call of its own or of its children that writes a file or
// changes a name (tools/stop_before_call): the vault opens with the old or
// the new key and holds the same secrets, the peer's disk information kept
// in "/var/lib/ha" is the old file or the new one whole. After the restart
// ("/tmp" empty again) the run again ends as an undisturbed run: the vault
// current and every old library copy gone, also when the stop came after
// the vault's rename.
TEST_F(UpdaterHooks, AStoppedPreWalkLeavesWholeFilesAndARunAgainFinishes)
{
    const std::string stopper = appliance::TreeFile(STOP_BEFORE_CALL);
    const std::string oldDisks = "old disks\n";
    const std::string newDisks = std::string(20000, 'd') + "\n";
    const auto layOut = [&] {
        SetUp();
        appliance::Remove(HA_NOT_RUNNING_FLAG);
        hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
        appliance::WriteFile("/tmp/ha/info_hd.remote", newDisks);
        appliance::WriteFile("/var/lib/ha/info_hd.remote", oldDisks);
    };
    const auto copies = [] {
        int left = 0;
        for (const char *package : {"Docker", "Hostvane", "Quillpost", "Fleetfile"}) {
            for (const char *library : {"libcorvpki.so", "libcorvpki.so.6"}) {
                left += appliance::Exists(std::string("/var/packages/") + package + "/target/lib/" + library);
            }
        }
        return left;
    };
    const auto expectSecrets = [&] {
        std::vector<unsigned char> loaded(VAULT_BLOCK_SIZE);
        const bool current = VaultLoad(loaded.data(), VAULT_BLOCK_SIZE) == 1;
        EXPECT_TRUE(current || VaultLoadLegacy(loaded.data(), VAULT_BLOCK_SIZE) == 1) << "the vault does not open";
        EXPECT_EQ(loaded, block_);
        return current;
    };
    const auto expectNothingBeside = [] {
        EXPECT_EQ(appliance::RunCommand("ls -A /var/lib/ha /.system_info").output,
                  "/.system_info:\nVelt.9\n\n/var/lib/ha:\ninfo_hd.remote\n");
    };
    int stops = 0;
    int pastTheRename = 0;
    for (int call = 1;; ++call) {
        SCOPED_TRACE("stop before call " + std::to_string(call));
        ASSERT_LT(call, 400) << "the run never went through";
        layOut();
        std::string command = corv::ShellQuote(stopper) + " " + std::to_string(call) + " ";
        for (const auto &part : appliance::ProgramPrefix()) {
            command += corv::ShellQuote(part) + " ";
        }
        const auto run =
            appliance::RunCommand(command + corv::ShellQuote(appliance::BuildDir() + "/updater/updater") + " -k pre");
        if (run.output.find("ran through") != std::string::npos) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(expectSecrets());
            EXPECT_EQ(copies(), 0);
            EXPECT_EQ(appliance::ReadFile("/var/lib/ha/info_hd.remote"), newDisks);
            expectNothingBeside();
            break;
        }
        ASSERT_NE(run.output.find("stopped before "), std::string::npos) << run.output;
        ++stops;
        const bool current = expectSecrets();
        pastTheRename += current && copies() > 0;
        const std::string kept = appliance::ReadFile("/var/lib/ha/info_hd.remote");
        EXPECT_TRUE(kept == oldDisks || kept == newDisks) << kept.size() << " bytes";

        // The restart empties "/tmp"; the cluster comes back.
        appliance::Remove("/tmp/ha/info_hd.remote");
        const auto again = Run("-k pre");
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_TRUE(expectSecrets()) << "not re-keyed";
        EXPECT_EQ(copies(), 0);
        const std::string after = appliance::ReadFile("/var/lib/ha/info_hd.remote");
        EXPECT_TRUE(after == kept) << after.size() << " bytes";
        expectNothingBeside();
    }
    EXPECT_GE(stops, 10);
    EXPECT_GE(pastTheRename, 1) << "no stop fell between the rename and the removal";
}

// Another account's FIFO or link at the vault's path: the walk neither hangs
// on the FIFO nor hands the link's target to root; the soft hook's failure
// leaves the exit status alone.
TEST_F(UpdaterHooks, AVaultPathOfAnotherAccountIsLeftAlone)
{
    // Sealed with the current key: followed, the link would pass for a vault
    // that only needs its owner and mode fixed.
    const std::string target = "/home/other/secrets";
    const std::string targetContent = vaulttest::Sealed(block_, vaulttest::kKey);
    for (bool link : {true, false}) {
        const char *name = link ? "a link" : "a FIFO";
        SetUp();
        appliance::Remove(VAULT_FILE);
        if (link) {
            appliance::WriteFile(target, targetContent, 0644);
            ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
            ASSERT_EQ(symlink(target.c_str(), VAULT_FILE), 0);
        } else {
            ASSERT_EQ(mkfifo(VAULT_FILE, 0666), 0);
            ASSERT_EQ(chmod(VAULT_FILE, 0666), 0);
            ASSERT_EQ(chown(VAULT_FILE, 65534, 65534), 0);
        }
        auto result = Run("-k pre");
        EXPECT_EQ(result.status, 0) << name << ": " << result.output;
        EXPECT_TRUE(appliance::SyslogHas("UpdateCorvPKIVaultKey fail (load)")) << name;
        EXPECT_TRUE(appliance::SyslogHas("unable to chown the Vault")) << name;
        struct stat st {};
        ASSERT_EQ(lstat(VAULT_FILE, &st), 0) << name;
        EXPECT_TRUE(link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode)) << name;
        ASSERT_EQ(stat(link ? target.c_str() : VAULT_FILE, &st), 0) << name;
        EXPECT_EQ(st.st_uid, 65534u) << name;
        EXPECT_EQ(st.st_mode & 07777, link ? 0644u : 0666u) << name;
        if (link) {
            EXPECT_EQ(appliance::ReadFile(target), targetContent) << name;
        }
        EXPECT_TRUE(appliance::Exists("/var/packages/Docker/target/lib/libcorvpki.so")) << name;
    }
}

} // namespace
