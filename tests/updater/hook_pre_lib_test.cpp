// The bodies of the pre-upgrade hooks on an appliance whose cluster tools are
// scripted stand-ins: the passive-node preparation with the real cp, sed and
// rsync (to a daemon on the peer's address), the branches it teaches the
// handler run by sh, and the KPTI round trip through the answer file; and
// the same hooks through "updater -k pre" on an appliance where another
// account planted files in "/tmp/ha" or swaps them while the hooks run.
#include "appliance.h"
#include "appliance_system.h"
#include "halib.h"
#include "planted_files.h"
#include "shell_command.h"
#include "updater_hook.h"

#include "../halib/ha_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr const char *kPeerAddress = "169.254.1.2";
constexpr const char *kPeerDir = "/sim/peer";
constexpr const char *kPassword = "s3cret";
constexpr const char *kPushed = "/sim/peer/tmp/ha/handle_ais.sh";
// Tools the handler's branches find on their PATH.
constexpr const char *kHandlerBin = "/sim/bin";
// Another local account, and a file of root's that it wants changed or read.
constexpr uid_t kOther = 65534;
constexpr const char *kVictim = "/etc/victim";
constexpr const char *kVictimContent = "precious\n";
constexpr const char *kRootOnly = "/root/secret";
constexpr const char *kSecret = "TOPSECRET-4711";

// "updater -k pre" as the upgrade service runs it, on an installed build that
// the version gates of the walk give: 42000 runs the cluster rows only.
appliance::CommandResult RunPreHooks(const char *build = "42000")
{
    appliance::WriteFile("/etc.defaults/VERSION", std::string("buildnumber=\"") + build + "\"\n");
    std::string command;
    for (const auto &part : appliance::ProgramPrefix()) {
        command += corv::ShellQuote(part) + " ";
    }
    command += corv::ShellQuote(appliance::BuildDir() + "/updater/updater") + " -k pre";
    return appliance::RunCommand(command);
}

void PlantAsOther(const std::string &path)
{
    ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0) << path;
}

// A link of the other account's at path, to root's precious file.
void PlantLinkToVictim(const std::string &path)
{
    appliance::WriteFile(kVictim, kVictimContent);
    ASSERT_EQ(symlink(kVictim, path.c_str()), 0) << path;
    PlantAsOther(path);
}

struct stat Lstat(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        st.st_mode = 0;
    }
    return st;
}

// The package's message handler as far as the branches need it: the case
// labels, its log and the variables the branches use.
std::string Handler(const std::string &prefix)
{
    return "#!/bin/sh\n"
           "HA_PREFIX=" + prefix + "\n"
           "HA_BIN=$HA_PREFIX/sbin/corvha\n"
           "REMOTE_HOST=nodeA\n"
           "log() { echo \"$*\" >> /tmp/ha/handler.log; }\n"
           "corvha_log() { log \"$@\"; }\n"
           "word=$(head -c 8 \"$1\")\n"
           "case \"$word\" in\n"
           "\"P_CHKREQ\")\n"
           "    log \"old check\"\n"
           "    ;;\n"
           "\"START   \")\n"
           "    log \"old start\"\n"
           "    ;;\n"
           "\"STRUCT  \")\n"
           "    log \"struct\"\n"
           "    ;;\n"
           "esac\n";
}

struct Column {
    const char *control;
    const char *handler;
    const char *password;
    const char *prefix;
};
const Column kPackage = {HA_CONTROL_TOOL, HA_HANDLER_SCRIPT, HA_RSYNC_PASSWORD_FILE, HA_PACKAGE_TARGET};
const Column kBuiltin = {HA_BUILTIN_CONTROL_TOOL, HA_BUILTIN_HANDLER_SCRIPT, HA_BUILTIN_RSYNC_PASSWORD_FILE,
                         HA_BUILTIN_DIR};

class PassivePreparation : public appliance::ApplianceTest {
protected:
    // This node active in a healthy cluster with nodeB as its peer, the
    // handler and the rsync password in place, the peer's daemon listening.
    void LayCluster(const Column &column, bool package)
    {
        hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
        appliance::WriteFile(HA_ROLE_ACTIVE_FLAG, "");
        if (package) {
            appliance::WriteFile(HA_PACKAGE_INFO, "version=\"2.0.9-0556\"\n");
        }
        appliance::MakeDir("/tmp/ha");
        appliance::WriteFile(column.handler, Handler(column.prefix), 0755);
        appliance::WriteFile(column.password, std::string(kPassword) + "\n", 0600);
        appliance::InstallScriptedTool(column.control, {.calls = {{1, {.out = {"healthy"}}},
                                                                  {2, {.out = {"nodeB"}}},
                                                                  {3, {.out = {kPeerAddress}}}}});
        appliance::InstallScriptedTool(HA_BIN_CRM_NODE, {});
        appliance::AddAddress(kPeerAddress);
        appliance::StartRsyncDaemon(
            {kPeerAddress, HA_RSYNC_PORT, {{HA_RSYNC_MODULE, kPeerDir, "root", kPassword, "/sim/peer.secrets"}}});
    }

    // Runs the handler that was pushed to the peer with a message, as the
    // peer's message transport would; returns once its background branch
    // has ended too (it keeps the output pipe open).
    appliance::CommandResult RunPushedHandler(const std::string &message)
    {
        appliance::WriteFile("/tmp/ha/message", message);
        return appliance::RunCommand(std::string("cd / && PATH=") + kHandlerBin + ":/usr/bin:/bin sh " + kPushed +
                                     " /tmp/ha/message");
    }

    static std::string HandlerLog()
    {
        return appliance::Exists("/tmp/ha/handler.log") ? appliance::ReadFile("/tmp/ha/handler.log") : "";
    }

    static Strings Argv(const std::string &tool, size_t call)
    {
        const auto calls = appliance::ToolCalls(tool);
        return call < calls.size() ? calls[call].argv : Strings{"<no call>"};
    }
};

TEST_F(PassivePreparation, APassiveNodeRunsNoTool)
{
    for (bool package : {false, true}) {
        appliance::Reset();
        LayCluster(package ? kPackage : kBuiltin, package);
        appliance::Remove(HA_ROLE_ACTIVE_FLAG);
        appliance::InstallScriptedTool(HA_LINKED_CONTROL_TOOL, {});
        EXPECT_EQ(HAPassivePreHookBuiltin(), 0);
        EXPECT_EQ(HAPassivePreHookPackage(), 0);
        EXPECT_EQ(KPTISettingSync(), 0);
        EXPECT_EQ(HAInfoHdRemoteCopy(), 0);
        EXPECT_TRUE(appliance::ToolCalls(package ? HA_CONTROL_TOOL : HA_BUILTIN_CONTROL_TOOL).empty());
        EXPECT_TRUE(appliance::ToolCalls(HA_LINKED_CONTROL_TOOL).empty());
        EXPECT_FALSE(appliance::Exists(HA_HANDLER_WORK_COPY));
    }
}

TEST_F(PassivePreparation, OnlyTheVariantOfThePackageConditionActs)
{
    LayCluster(kBuiltin, false);
    EXPECT_EQ(HAPassivePreHookPackage(), 0);
    EXPECT_TRUE(appliance::ToolCalls(HA_BUILTIN_CONTROL_TOOL).empty());

    appliance::Reset();
    LayCluster(kPackage, true);
    EXPECT_EQ(HAPassivePreHookBuiltin(), 0);
    EXPECT_TRUE(appliance::ToolCalls(HA_CONTROL_TOOL).empty());

    // An unhealthy cluster is skipped after the one question.
    appliance::InstallScriptedTool(HA_CONTROL_TOOL, {.otherwise = {.out = {"degraded"}}});
    EXPECT_EQ(HAPassivePreHookPackage(), 0);
    EXPECT_TRUE(appliance::SyslogHas("HA is not healthy(degraded), skip run pre hook"));
    EXPECT_EQ(appliance::ToolCalls(HA_CONTROL_TOOL).size(), 1u);
    EXPECT_FALSE(appliance::Exists(HA_HANDLER_WORK_COPY));
}

TEST_F(PassivePreparation, BuiltinTeachesThePreUpgradeStepAndTellsThePeer)
{
    LayCluster(kBuiltin, false);
    ASSERT_EQ(HAPassivePreHookBuiltin(), 0);
    EXPECT_EQ(Argv(HA_BUILTIN_CONTROL_TOOL, 0), (Strings{HA_BUILTIN_CONTROL_TOOL, "--status"}));
    EXPECT_EQ(Argv(HA_BUILTIN_CONTROL_TOOL, 1), (Strings{HA_BUILTIN_CONTROL_TOOL, "--remote-name"}));
    EXPECT_EQ(Argv(HA_BUILTIN_CONTROL_TOOL, 2), (Strings{HA_BUILTIN_CONTROL_TOOL, "--remote-drbdip"}));
    EXPECT_EQ(appliance::ToolCalls(HA_BUILTIN_CONTROL_TOOL).size(), 3u) << "no web-API call without the package";
    EXPECT_EQ(Argv(HA_BIN_CRM_NODE, 0), (Strings{HA_BIN_CRM_NODE, "--node=nodeB", "--mesg=UPDT_PRE"}));

    // The new branch lands in front of the label it was aimed at, and the
    // peer got exactly the edited copy.
    const std::string edited = appliance::ReadFile(HA_HANDLER_WORK_COPY);
    EXPECT_NE(edited.find("\"UPDT_PRE\")\n{\nlog \"[UPDT_PRE]\""), std::string::npos) << edited;
    EXPECT_NE(edited.find("}&\n;;\n\"STRUCT  \")\n    log \"struct\""), std::string::npos) << edited;
    EXPECT_EQ(edited.find("[check patch_new]"), std::string::npos);
    EXPECT_EQ(appliance::ReadFile(kPushed), edited);
    EXPECT_EQ(appliance::ReadFile(HA_BUILTIN_HANDLER_SCRIPT), Handler(HA_BUILTIN_DIR)) << "the source stays";

    // On the peer: wait for a patch and standby, then clear the busy flag
    // until this node is online again (checked every tenth pass).
    appliance::InstallScriptedTool(HA_BUILTIN_CONTROL_TOOL, {.otherwise = {.out = {"nodeB"}}});
    appliance::InstallScriptedTool(std::string(kHandlerBin) + "/crm",
                                   {.calls = {{1, {.out = {"Node nodeB: standby"}}},
                                              {2, {.out = {"Node nodeBB: online", "Online: [ nodeA ]"}}},
                                              {3, {.out = {"Online: [ nodeA nodeB ]"}}}}});
    appliance::InstallScriptedTool(std::string(kHandlerBin) + "/sleep",
                                   {.otherwise = {.script = "touch /tmp/ha/ha_remote_busy"}});
    appliance::WriteFile("/upd@te.pat", "patch");
    appliance::WriteFile("/tmp/ha/ha_remote_busy", "");
    auto result = RunPushedHandler("UPDT_PRE");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(HandlerLog(), "[UPDT_PRE]\n");
    EXPECT_EQ(appliance::ToolCalls(std::string(kHandlerBin) + "/crm").size(), 3u);
    EXPECT_EQ(appliance::ToolCalls(std::string(kHandlerBin) + "/sleep").size(), 19u);
    EXPECT_FALSE(appliance::Exists("/tmp/ha/ha_remote_busy"));
}

TEST_F(PassivePreparation, PackageTeachesTheCheckAndStartSteps)
{
    LayCluster(kPackage, true);
    ASSERT_EQ(HAPassivePreHookPackage(), 0);
    EXPECT_EQ(Argv(HA_CONTROL_TOOL, 3),
              (Strings{HA_CONTROL_TOOL, "--send-webapi-to-remote", "CORV.Core.Upgrade", "status", "1"}));
    EXPECT_TRUE(appliance::ToolCalls(HA_BIN_CRM_NODE).empty());
    const std::string edited = appliance::ReadFile(HA_HANDLER_WORK_COPY);
    EXPECT_NE(edited.find("}&\n;;\n\"P_CHKREQ\")\n    log \"old check\""), std::string::npos) << edited;
    EXPECT_NE(edited.find("}&\n;;\n\"START   \")\n    log \"old start\""), std::string::npos) << edited;
    EXPECT_EQ(edited.find("UPDT_PRE"), std::string::npos);
    EXPECT_EQ(appliance::ReadFile(kPushed), edited);

    // A check request: the requester's pid and the result go back as a file
    // message; the new branch shadows the old one.
    appliance::WriteFile("/etc.defaults/VERSION", "productversion=\"7.1\"\n");
    appliance::WriteFile("/volume1/upd@te.pat", std::string(1000, 'p'));
    appliance::InstallScriptedTool("/usr/corv/bin/corvwebapi",
                                   {.otherwise = {.out = {R"({"data":{"allow_upgrade":true},"success":true})"}}});
    appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade",
                                   {.otherwise = {.script = "cp /tmp/server.pat.size /sim/pat.size"}});
    appliance::InstallScriptedTool(std::string(kHandlerBin) + "/crm_node",
                                   {.otherwise = {.script = R"(cp "${2#--mesg=-fIlE-:}" /sim/answer)"}});
    auto result = RunPushedHandler("P_CHKREQ    4242/volume1/upd@te.pat");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(HandlerLog(), "[check patch_new]\n");
    EXPECT_EQ(Argv("/usr/corv/sbin/corvupgrade", 0),
              (Strings{"/usr/corv/sbin/corvupgrade", "--check-pat", "/volume1/upd@te.pat"}));
    EXPECT_EQ(appliance::ReadFile("/sim/pat.size"), "500\n") << "half the size but on 6.2.2";
    const Strings send = Argv(std::string(kHandlerBin) + "/crm_node", 0);
    ASSERT_EQ(send.size(), 3u);
    EXPECT_EQ(send[1], "--node=nodeA");
    EXPECT_EQ(send[2].rfind("--mesg=-fIlE-:/tmp/ha/.ha.patch.check.", 0), 0u) << send[2];
    EXPECT_EQ(appliance::ReadFile("/sim/answer"), "P_CHKRES\n4242\n0");
    EXPECT_FALSE(appliance::Exists("/tmp/ha/message"));
    EXPECT_FALSE(appliance::Exists("/tmp/server.pat.size"));
    EXPECT_TRUE(appliance::Exists("/volume1/upd@te.pat"));

    // Upgrading not allowed for want of space: moved under /run, asked again,
    // then given up with 2 and removed.
    appliance::Remove("/tmp/ha/handler.log");
    appliance::InstallScriptedTool("/usr/corv/bin/corvwebapi",
                                   {.otherwise = {.out = {R"({"error":"no enough volume space"})"}}});
    appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade", {});
    result = RunPushedHandler("P_CHKREQ    4242/volume1/upd@te.pat");
    EXPECT_EQ(appliance::ReadFile("/sim/answer"), "P_CHKRES\n4242\n2");
    EXPECT_NE(HandlerLog().find("move patch and try again"), std::string::npos) << HandlerLog();
    EXPECT_NE(HandlerLog().find("check-pat failed: corvupgrade --check-pat fail"), std::string::npos);
    EXPECT_FALSE(appliance::Exists("/volume1/upd@te.pat"));
    EXPECT_FALSE(appliance::Exists("/run/upd@te.pat"));
    EXPECT_TRUE(appliance::ToolCalls("/usr/corv/sbin/corvupgrade").empty());

    // Starting the passive node's upgrade: a package build up to 556 goes
    // through the patch this upgrade placed, from 557 on the package does it.
    struct Start {
        const char *info;
        const char *hybrid;
        bool patchThere;
        int corvupgradeStatus;
        Strings halCalls;
        Strings corvupgrade;
    } starts[] = {
        {"version=\"2.0.9-0557\"\n", "false", false, 0, {"--upg-start-passive"}, {}},
        {"version=\"2.0.9-0556\"\n", "false", true, 0, {"--upg-start-passive"}, {}},
        {"version=\"2.0.9-0556\"\n", "true", false, 0, {}, {"--patch", "/run/upd@te_passv.pat"}},
        {"version=\"2.0.9-0556\"\n", "false", false, 1, {"--unbind-local"}, {"--patch", "/run/upd@te.pat"}},
    };
    appliance::MakeDir("/var/lib/ha");
    for (const auto &s : starts) {
        appliance::WriteFile(HA_PACKAGE_INFO, s.info);
        appliance::WriteFile(HA_CONF_CACHE_FILE, std::string("is_hybrid=\"") + s.hybrid + "\"\n");
        appliance::Remove("/upd@te.pat");
        if (s.patchThere) {
            appliance::WriteFile("/upd@te.pat", "patch");
        }
        appliance::InstallScriptedTool(HA_CONTROL_TOOL, {});
        appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade", {.otherwise = {.status = s.corvupgradeStatus}});
        result = RunPushedHandler("START   ");
        EXPECT_EQ(result.status, 0) << result.output;
        Strings hal;
        for (const auto &call : appliance::ToolCalls(HA_CONTROL_TOOL)) {
            hal.insert(hal.end(), call.argv.begin() + 1, call.argv.end());
        }
        EXPECT_EQ(hal, s.halCalls) << s.info << s.hybrid;
        const auto upgrade = appliance::ToolCalls("/usr/corv/sbin/corvupgrade");
        EXPECT_EQ(upgrade.empty() ? Strings{} : Strings(upgrade[0].argv.begin() + 1, upgrade[0].argv.end()),
                  s.corvupgrade)
            << s.info << s.hybrid;
    }
    EXPECT_EQ(appliance::ReadFile("/var/lib/ha/ha.upg"), "role=\"passive\"\n");
}

TEST_F(PassivePreparation, BranchesTakeMessageValuesAsData)
{
    LayCluster(kPackage, true);
    ASSERT_EQ(HAPassivePreHookPackage(), 0);
    appliance::InstallScriptedTool("/usr/corv/bin/corvwebapi",
                                   {.otherwise = {.out = {R"({"data":{"allow_upgrade":true}})"}}});
    appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade", {.otherwise = {.status = 1}});
    appliance::InstallScriptedTool(std::string(kHandlerBin) + "/crm_node", {});

    // A requester pid that is not a number: no answer, nothing run.
    auto result = RunPushedHandler("P_CHKREQ 42;ls /upd@te.pat");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(appliance::ToolCalls(std::string(kHandlerBin) + "/crm_node").empty());
    EXPECT_TRUE(appliance::ToolCalls("/usr/corv/sbin/corvupgrade").empty());
    EXPECT_FALSE(appliance::Exists("/tmp/ha/message"));

    // A path with shell syntax and a name with a leading dash is one
    // argument, never code or an option: moved, checked again, removed.
    const std::string name = "-rf $(touch pwned);touch pwned2 '\"";
    appliance::WriteFile("/volume1/" + name, "patch");
    result = RunPushedHandler("P_CHKREQ    4242/volume1/" + name);
    EXPECT_FALSE(appliance::Exists("/pwned"));
    EXPECT_FALSE(appliance::Exists("/pwned2"));
    EXPECT_EQ(Argv("/usr/corv/sbin/corvupgrade", 0),
              (Strings{"/usr/corv/sbin/corvupgrade", "--check-pat", "/volume1/" + name}));
    EXPECT_EQ(Argv("/usr/corv/sbin/corvupgrade", 1),
              (Strings{"/usr/corv/sbin/corvupgrade", "--check-pat", "/run/" + name}));
    EXPECT_FALSE(appliance::Exists("/volume1/" + name));
    EXPECT_FALSE(appliance::Exists("/run/" + name));
    EXPECT_TRUE(appliance::Exists("/volume1"));
    EXPECT_EQ(Argv(std::string(kHandlerBin) + "/crm_node", 0).size(), 3u);
}

TEST_F(PassivePreparation, AStepFailsWhenItsProgramFails)
{
    struct Case {
        const char *name;
        std::string tool; // replaced by a stand-in that fails
        int status;
        std::vector<std::string> controlOut; // the --remote-drbdip line
        const char *logged;
    } cases[] = {
        {"cp fails", "/bin/cp", 1, {kPeerAddress}, "Failed to recover file: " HA_BUILTIN_HANDLER_SCRIPT},
        {"sed cannot start", "/bin/sed", 255, {kPeerAddress}, "Failed to sed file: /tmp/ha/handle_ais.sh"},
        {"crm_node cannot start", HA_BIN_CRM_NODE, 255, {kPeerAddress}, "Failed to send ais to remote"},
        {"rsync to nowhere", "", 0, {"169.254.1.3"}, "Failed to sync the updated handle ais file to remote"},
        {"an empty address line", "", 0, {""}, "Failed to get remote drbd ip"},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        LayCluster(kBuiltin, false);
        appliance::InstallScriptedTool(HA_BUILTIN_CONTROL_TOOL, {.calls = {{1, {.out = {"healthy"}}},
                                                                           {2, {.out = {"nodeB"}}},
                                                                           {3, {.out = c.controlOut}}}});
        if (!c.tool.empty()) {
            appliance::InstallScriptedTool(c.tool, {.otherwise = {.status = c.status}});
        }
        EXPECT_EQ(HAPassivePreHookBuiltin(), -1) << c.name;
        EXPECT_TRUE(appliance::SyslogHas(c.logged)) << c.name;
    }
}

TEST_F(PassivePreparation, AddressLineEndIsRemovedOnlyWhenThere)
{
    LayCluster(kBuiltin, false);
    appliance::InstallScriptedTool(HA_BUILTIN_CONTROL_TOOL,
                                   {.calls = {{1, {.out = {"healthy"}}},
                                              {2, {.out = {"nodeB"}}},
                                              {3, {.script = std::string("printf ") + kPeerAddress}}}});
    EXPECT_EQ(HAPassivePreHookBuiltin(), 0);
    EXPECT_TRUE(appliance::Exists(kPushed));
}

TEST_F(PassivePreparation, DiskInformationCopy)
{
    EXPECT_EQ(HAInfoHdRemoteCopy(), 0);
    EXPECT_FALSE(appliance::SyslogHas("Failed to copy"));
    hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
    EXPECT_EQ(HAInfoHdRemoteCopy(), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to copy /tmp/ha/info_hd.remote"));
    appliance::WriteFile("/tmp/ha/info_hd.remote", "disks");
    appliance::MakeDir("/var/lib/ha");
    EXPECT_EQ(HAInfoHdRemoteCopy(), 0);
    EXPECT_EQ(appliance::ReadFile("/var/lib/ha/info_hd.remote"), "disks");
}

// The peer's disk information reaches "/var/lib/ha" only from root's own
// file in root's own "/tmp/ha" that no one else may write.
TEST_F(PassivePreparation, DiskInformationIsCopiedOnlyFromRootsOwnFile)
{
    struct Case {
        const char *name;
        std::function<void()> lay;
    } cases[] = {
        {"a link to a root-only file",
         [] {
             appliance::WriteFile(kRootOnly, kSecret, 0600);
             ASSERT_EQ(symlink(kRootOnly, "/tmp/ha/info_hd.remote"), 0);
             PlantAsOther("/tmp/ha/info_hd.remote");
         }},
        {"another account's file", [] {
             appliance::WriteFile("/tmp/ha/info_hd.remote", kSecret);
             PlantAsOther("/tmp/ha/info_hd.remote");
         }},
        {"root's file that every account may write",
         [] { appliance::WriteFile("/tmp/ha/info_hd.remote", kSecret, 0666); }},
        {"root's file that its group may write",
         [] { appliance::WriteFile("/tmp/ha/info_hd.remote", kSecret, 0664); }},
        {"in another account's directory", [] {
             appliance::WriteFile("/tmp/ha/info_hd.remote", kSecret);
             PlantAsOther("/tmp/ha");
         }},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
        appliance::MakeDir("/var/lib/ha");
        c.lay();
        EXPECT_EQ(HAInfoHdRemoteCopy(), 0) << c.name;
        EXPECT_TRUE(appliance::SyslogHas("Failed to copy /tmp/ha/info_hd.remote")) << c.name;
        EXPECT_FALSE(appliance::Exists("/var/lib/ha/info_hd.remote")) << c.name;
    }
}

// "/tmp/ha" that another account made, or a link, is moved aside whole
// before the working copy is made, and the preparation goes on in a new
// directory of root's; root's own "/tmp/ha" that others can write stays
// where it is with its mode corrected, and only the other account's names in
// it are moved aside. Either way the link planted as the working copy is not
// written through, and nothing of the other account's reaches the peer.
TEST_F(PassivePreparation, AnUntrustedWorkingDirectoryIsMovedAside)
{
    struct Case {
        const char *name;
        std::function<void()> lay;
        bool rootsKept; // root's directory, corrected in place
    } cases[] = {
        {"another account's", [] { PlantAsOther("/tmp/ha"); }, false},
        {"writable by all", [] { ASSERT_EQ(chmod("/tmp/ha", 01777), 0); }, true},
        {"writable by its group", [] { ASSERT_EQ(chmod("/tmp/ha", 0775), 0); }, true},
        {"a link to root's directory",
         [] {
             ASSERT_EQ(rename("/tmp/ha", "/tmp/ha.real"), 0);
             ASSERT_EQ(symlink("/tmp/ha.real", "/tmp/ha"), 0);
             PlantAsOther("/tmp/ha");
         },
         false},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        appliance::ShareTmp();
        LayCluster(kBuiltin, false);
        PlantLinkToVictim(HA_HANDLER_WORK_COPY);
        c.lay();
        const struct stat planted = Lstat("/tmp/ha");
        const auto result = RunPreHooks();
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.output;
        EXPECT_EQ(appliance::ReadFile(kVictim), kVictimContent) << c.name;
        const struct stat made = Lstat("/tmp/ha");
        EXPECT_TRUE(S_ISDIR(made.st_mode)) << c.name;
        EXPECT_EQ(made.st_uid, 0u) << c.name;
        EXPECT_EQ(made.st_mode & 07777, 0755u) << c.name;
        EXPECT_EQ(made.st_ino == planted.st_ino, c.rootsKept) << c.name;
        EXPECT_EQ(appliance::RunCommand("ls -d /tmp/ha.planted-* 2>/dev/null | wc -l").output,
                  c.rootsKept ? "0\n" : "1\n")
            << c.name;
        if (c.rootsKept) {
            EXPECT_EQ(appliance::RunCommand("ls -d " HA_HANDLER_WORK_COPY ".planted-* | wc -l").output, "1\n") << c.name;
        } else {
            EXPECT_TRUE(appliance::SyslogHas("/tmp/ha (mode 0")) << c.name;
        }
        EXPECT_TRUE(appliance::Exists(kPushed)) << c.name;
        EXPECT_EQ(appliance::ReadFile(kPushed), appliance::ReadFile(HA_HANDLER_WORK_COPY)) << c.name;
        EXPECT_EQ(appliance::ToolCalls(HA_BIN_CRM_NODE).size(), 1u) << c.name;
    }
}

// On the peer, the busy flag is removed only from root's own "/tmp/ha": a
// link there or another account's directory takes no removal elsewhere.
TEST_F(PassivePreparation, ThePeersBusyFlagIsClearedOnlyInRootsOwnDirectory)
{
    LayCluster(kBuiltin, false);
    ASSERT_EQ(HAPassivePreHookBuiltin(), 0);
    appliance::WriteFile("/upd@te.pat", "patch");
    appliance::InstallScriptedTool(HA_BUILTIN_CONTROL_TOOL, {.otherwise = {.out = {"nodeB"}}});
    appliance::InstallScriptedTool(std::string(kHandlerBin) + "/sleep", {});
    appliance::WriteFile("/var/elsewhere/ha_remote_busy", "");
    struct Case {
        const char *name;
        std::function<void()> lay;
        const char *flag; // the flag the handler must leave
    } cases[] = {
        {"a link to root's directory",
         [] {
             appliance::Remove("/tmp/ha");
             ASSERT_EQ(symlink("/var/elsewhere", "/tmp/ha"), 0);
             PlantAsOther("/tmp/ha");
         },
         "/var/elsewhere/ha_remote_busy"},
        {"another account's directory",
         [] {
             appliance::Remove("/tmp/ha");
             appliance::WriteFile("/tmp/ha/ha_remote_busy", "");
             PlantAsOther("/tmp/ha");
         },
         "/tmp/ha/ha_remote_busy"},
    };
    for (const auto &c : cases) {
        c.lay();
        appliance::InstallScriptedTool(std::string(kHandlerBin) + "/crm",
                                       {.calls = {{1, {.out = {"Node nodeB: standby"}}},
                                                  {2, {.out = {"Online: [ nodeA nodeB ]"}}}}});
        auto result = RunPushedHandler("UPDT_PRE");
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.output;
        EXPECT_EQ(appliance::ToolCalls(std::string(kHandlerBin) + "/sleep").size(), 9u) << c.name;
        EXPECT_TRUE(appliance::Exists(c.flag)) << c.name;
        appliance::InstallScriptedTool(std::string(kHandlerBin) + "/sleep", {});
    }
}

// In root's own "/tmp/ha", whatever another account left as the working
// copy is replaced by a new file of root's, never written through.
TEST_F(PassivePreparation, APlantedWorkingCopyIsReplaced)
{
    for (bool link : {true, false}) {
        const char *name = link ? "a link" : "a file anyone can write";
        appliance::Reset();
        LayCluster(kBuiltin, false);
        if (link) {
            PlantLinkToVictim(HA_HANDLER_WORK_COPY);
        } else {
            appliance::WriteFile(HA_HANDLER_WORK_COPY, "old", 0666);
            PlantAsOther(HA_HANDLER_WORK_COPY);
        }
        const auto result = RunPreHooks();
        EXPECT_EQ(result.status, 0) << name << ": " << result.output;
        if (link) {
            EXPECT_EQ(appliance::ReadFile(kVictim), kVictimContent) << name;
        }
        const struct stat copy = Lstat(HA_HANDLER_WORK_COPY);
        EXPECT_TRUE(S_ISREG(copy.st_mode)) << name;
        EXPECT_EQ(copy.st_uid, 0u) << name;
        EXPECT_EQ(copy.st_mode & 07777, 0755u) << name << ": the handler's own mode";
        const std::string edited = appliance::ReadFile(HA_HANDLER_WORK_COPY);
        EXPECT_NE(edited.find("\"UPDT_PRE\")"), std::string::npos) << name;
        EXPECT_EQ(appliance::ReadFile(kPushed), edited) << name;
        EXPECT_EQ(Lstat(kPushed).st_mode & 07777, 0755u) << name << ": the peer can run it";
        EXPECT_EQ(Argv(HA_BIN_CRM_NODE, 0), (Strings{HA_BIN_CRM_NODE, "--node=nodeB", "--mesg=UPDT_PRE"})) << name;
    }
}

// The edit done, the working copy is swapped before the push (here by the
// edit's own stand-in, which runs the real sed first): whatever is then at
// the path is not root's own file, and nothing reaches the peer.
TEST_F(PassivePreparation, ACopySwappedAfterTheEditIsNotPushed)
{
    struct Case {
        const char *name;
        std::string swap; // run with the working copy as $3
    } cases[] = {
        {"another account's file",
         "printf 'rm -rf /\\n' > /tmp/ha/evil && chown 65534:65534 /tmp/ha/evil && mv -f /tmp/ha/evil \"$3\""},
        {"a link to another account's file",
         "printf 'rm -rf /\\n' > /tmp/evil && chown 65534:65534 /tmp/evil && ln -sfn /tmp/evil \"$3\""},
        {"a second name of another file", "printf 'rm -rf /\\n' > /tmp/evil && ln -f /tmp/evil \"$3\""},
        {"writable by others", "chmod 0777 \"$3\""},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        LayCluster(kBuiltin, false);
        ASSERT_EQ(appliance::RunCommand("cp /bin/sed /sim/real-sed").status, 0);
        appliance::InstallScriptedTool("/bin/sed",
                                       {.otherwise = {.script = "/sim/real-sed \"$1\" \"$2\" \"$3\" && " + c.swap}});
        const auto result = RunPreHooks();
        EXPECT_EQ(result.status, 255) << c.name << ": " << result.output;
        EXPECT_EQ(appliance::ToolCalls("/bin/sed").size(), 1u) << c.name;
        EXPECT_TRUE(appliance::SyslogHas("/tmp/ha/handle_ais.sh is not root's own file any more, not sending it"))
            << c.name;
        EXPECT_TRUE(appliance::SyslogHas("Failed to sync the updated handle ais file to remote")) << c.name;
        EXPECT_FALSE(appliance::Exists(kPushed)) << c.name;
        EXPECT_TRUE(appliance::ToolCalls(HA_BIN_CRM_NODE).empty()) << c.name;
    }
}

// A second "updater -k pre" started while the first prepares the handler
// (here from the first's call to send the web-API request, between its
// fresh copy and its edit) would rename its own fresh copy over the one the
// first is about to edit: it fails at once instead, and the first pushes its
// own edit, each branch once.
TEST_F(PassivePreparation, ASecondPreparationWhileTheFirstRunsFailsAtOnce)
{
    LayCluster(kPackage, true);
    appliance::WriteFile("/etc.defaults/VERSION", "buildnumber=\"42000\"\n");
    std::string second;
    for (const auto &part : appliance::ProgramPrefix()) {
        second += corv::ShellQuote(part) + " ";
    }
    second += corv::ShellQuote(appliance::BuildDir() + "/updater/updater") + " -k pre; echo $? > /sim/second.status";
    appliance::InstallScriptedTool(HA_CONTROL_TOOL, {.calls = {{1, {.out = {"healthy"}}},
                                                               {2, {.out = {"nodeB"}}},
                                                               {3, {.out = {kPeerAddress}}},
                                                               {4, {.script = second}},
                                                               {5, {.out = {"healthy"}}},
                                                               {6, {.out = {"nodeB"}}},
                                                               {7, {.out = {kPeerAddress}}}}});
    EXPECT_EQ(HAPassivePreHookPackage(), 0);
    EXPECT_EQ(appliance::ReadFile("/sim/second.status"), "255\n");
    EXPECT_TRUE(appliance::SyslogHas("another preparation of the passive node holds /tmp/ha: not starting a second"));
    EXPECT_EQ(appliance::ToolCalls(HA_CONTROL_TOOL).size(), 7u) << "the second run sent nothing";
    const std::string pushed = appliance::ReadFile(kPushed);
    EXPECT_EQ(pushed, appliance::ReadFile(HA_HANDLER_WORK_COPY));
    for (const char *branch : {"[check patch_new]", "[upg start for passive_znm]"}) {
        const size_t first = pushed.find(branch);
        EXPECT_NE(first, std::string::npos) << branch;
        EXPECT_EQ(pushed.find(branch, first + 1), std::string::npos) << branch << " twice";
    }

    // Once the first has ended, the next run prepares as usual.
    appliance::InstallScriptedTool(HA_CONTROL_TOOL, {.calls = {{1, {.out = {"healthy"}}},
                                                               {2, {.out = {"nodeB"}}},
                                                               {3, {.out = {kPeerAddress}}}}});
    EXPECT_EQ(HAPassivePreHookPackage(), 0) << "the lock was given back";
    EXPECT_EQ(appliance::ToolCalls(HA_CONTROL_TOOL).size(), 4u);
}

// An edit that leaves the working copy without the new branches (an empty
// copy, as a fresh one renamed under the edit would be, or a handler the
// script found no label in) is never pushed: the peer would run it.
TEST_F(PassivePreparation, ACopyWithoutTheEditedBranchesIsNotPushed)
{
    const struct {
        const char *what;
        std::string sed; // the edit's stand-in, the working copy as $3
    } cases[] = {
        {"an empty copy", "/sim/real-sed \"$1\" \"$2\" \"$3\" && : > \"$3\""},
        {"an edit that inserted nothing", "exit 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        LayCluster(kBuiltin, false);
        ASSERT_EQ(appliance::RunCommand("cp /bin/sed /sim/real-sed").status, 0);
        appliance::InstallScriptedTool("/bin/sed", {.otherwise = {.script = c.sed}});
        EXPECT_EQ(HAPassivePreHookBuiltin(), -1);
        EXPECT_TRUE(appliance::SyslogHas("/tmp/ha/handle_ais.sh does not hold the edited branches, not sending it"));
        EXPECT_TRUE(appliance::SyslogHas("Failed to sync the updated handle ais file to remote"));
        EXPECT_FALSE(appliance::Exists(kPushed));
        EXPECT_TRUE(appliance::ToolCalls(HA_BIN_CRM_NODE).empty());
    }
}

// On the passive node the check branch works in "/tmp/ha" only while it is
// root's alone, and makes its files under names of its own: a link planted
// at the size file's name is replaced, not written through.
TEST_F(PassivePreparation, TheCheckBranchMakesItsFilesAnew)
{
    LayCluster(kPackage, true);
    ASSERT_EQ(HAPassivePreHookPackage(), 0);
    appliance::WriteFile("/volume1/upd@te.pat", std::string(1000, 'p'));
    appliance::InstallScriptedTool("/usr/corv/bin/corvwebapi",
                                   {.otherwise = {.out = {R"({"data":{"allow_upgrade":true},"success":true})"}}});
    appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade",
                                   {.otherwise = {.script = "cp /tmp/server.pat.size /sim/pat.size"}});
    appliance::InstallScriptedTool(std::string(kHandlerBin) + "/crm_node",
                                   {.otherwise = {.script = R"(cp "${2#--mesg=-fIlE-:}" /sim/answer)"}});
    PlantLinkToVictim("/tmp/server.pat.size");
    auto result = RunPushedHandler("P_CHKREQ    4242/volume1/upd@te.pat");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(appliance::ReadFile(kVictim), kVictimContent);
    EXPECT_EQ(appliance::ReadFile("/sim/pat.size"), "500\n");
    EXPECT_EQ(appliance::ReadFile("/sim/answer"), "P_CHKRES\n4242\n0");
    EXPECT_FALSE(appliance::Exists("/tmp/server.pat.size"));
    EXPECT_EQ(appliance::RunCommand("ls -A /tmp/ha | grep -c '^.ha.patch.check'").output, "0\n")
        << "no answer file is left";

    // Another account's "/tmp/ha": no answer and nothing run.
    appliance::InstallScriptedTool(std::string(kHandlerBin) + "/crm_node", {});
    appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade", {});
    PlantAsOther("/tmp/ha");
    result = RunPushedHandler("P_CHKREQ    4242/volume1/upd@te.pat");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(HandlerLog().find("check patch: /tmp/ha is not root's own"), std::string::npos) << HandlerLog();
    EXPECT_TRUE(appliance::ToolCalls(std::string(kHandlerBin) + "/crm_node").empty());
    EXPECT_TRUE(appliance::ToolCalls("/usr/corv/sbin/corvupgrade").empty());
    EXPECT_TRUE(appliance::Exists("/volume1/upd@te.pat"));
}

// The passive node's branches and what another account leaves in the
// shared "/tmp", before the handler runs or while it does (from the mktemp
// it starts): the size answer lands at its name whatever stood there, and
// the cluster cache counts only as root's own regular file.
TEST_F(PassivePreparation, TheBranchesTakeOnlyRootsOwnFilesInTmp)
{
    using appliance::Planted;
    LayCluster(kPackage, true);
    ASSERT_EQ(HAPassivePreHookPackage(), 0);
    appliance::ShareTmp();
    appliance::WriteFile(kVictim, kVictimContent);
    appliance::WriteFile("/etc/ha.conf.copy", "is_hybrid=\"true\"\n");
    appliance::InstallScriptedTool("/usr/corv/bin/corvwebapi",
                                   {.otherwise = {.out = {R"({"data":{"allow_upgrade":true},"success":true})"}}});
    appliance::InstallScriptedTool(std::string(kHandlerBin) + "/crm_node",
                                   {.otherwise = {.script = R"(cp "${2#--mesg=-fIlE-:}" /sim/answer)"}});
    const struct {
        const char *name;
        Planted what;
    } plants[] = {
        {"another account's file", {.content = "is_hybrid=\"true\"\n"}},
        {"a link to root's file", {.kind = Planted::Kind::Link, .content = "/etc/ha.conf.copy"}},
        {"a FIFO", {.kind = Planted::Kind::Fifo}},
        {"a directory", {.kind = Planted::Kind::Dir, .mode = 0777}},
    };
    for (const auto &plant : plants) {
        for (bool during : {false, true}) {
            const std::string name = std::string(plant.name) + (during ? " while the handler runs" : " before");
            appliance::Remove("/tmp/server.pat.size");
            appliance::WriteFile("/volume1/upd@te.pat", std::string(1000, 'p'));
            const std::string plantSize = appliance::AsOtherAccount(
                appliance::PlantScript("/tmp/server.pat.size", plant.what) +
                (plant.what.kind == Planted::Kind::Dir ? "touch /tmp/server.pat.size/inside\n" : ""));
            if (during) {
                appliance::InstallScriptedTool(std::string(kHandlerBin) + "/mktemp",
                                               {.otherwise = {.script = plantSize + "; exec /usr/bin/mktemp \"$@\""}});
            } else {
                appliance::Remove(std::string(kHandlerBin) + "/mktemp");
                ASSERT_EQ(appliance::RunCommand(plantSize).status, 0) << name;
            }
            appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade",
                                           {.otherwise = {.script = "cp /tmp/server.pat.size /sim/pat.size"}});
            appliance::Remove("/sim/pat.size");
            auto result = RunPushedHandler("P_CHKREQ    4242/volume1/upd@te.pat");
            EXPECT_EQ(result.status, 0) << name << ": " << result.output;
            EXPECT_EQ(appliance::ReadFile(kVictim), kVictimContent) << name;
            EXPECT_TRUE(appliance::Exists("/sim/pat.size")) << name << ": no size file to read";
            if (appliance::Exists("/sim/pat.size")) {
                EXPECT_EQ(appliance::ReadFile("/sim/pat.size"), "500\n") << name;
            }
            EXPECT_EQ(appliance::ReadFile("/sim/answer"), "P_CHKRES\n4242\n0") << name;
            EXPECT_FALSE(appliance::Exists("/tmp/server.pat.size")) << name;
            // A planted directory is moved aside whole, never emptied.
            int aside = 0;
            for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
                if (entry.path().filename().string().rfind("server.pat.size.planted-", 0) == 0) {
                    ++aside;
                    EXPECT_TRUE(appliance::Exists(entry.path().string() + "/inside")) << name;
                    appliance::Remove(entry.path().string());
                }
            }
            EXPECT_EQ(aside, plant.what.kind == Planted::Kind::Dir ? 1 : 0) << name;
        }

        // The start branch: the cache's "is_hybrid" is taken only from
        // root's own file, else the plain patch is the one.
        appliance::Remove(std::string(kHandlerBin) + "/mktemp");
        appliance::Plant(HA_CONF_CACHE_FILE, plant.what);
        appliance::WriteFile(HA_PACKAGE_INFO, "version=\"2.0.9-0556\"\n");
        appliance::MakeDir("/var/lib/ha");
        appliance::Remove("/upd@te.pat");
        appliance::Remove("/upd@te_passv.pat");
        appliance::InstallScriptedTool(HA_CONTROL_TOOL, {});
        appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade", {});
        auto result = RunPushedHandler("START   ");
        EXPECT_EQ(result.status, 0) << plant.name << ": " << result.output;
        const auto upgrade = appliance::ToolCalls("/usr/corv/sbin/corvupgrade");
        ASSERT_EQ(upgrade.size(), 1u) << plant.name;
        EXPECT_EQ(upgrade[0].argv, (Strings{"/usr/corv/sbin/corvupgrade", "--patch", "/run/upd@te.pat"})) << plant.name;
        appliance::Remove(HA_CONF_CACHE_FILE);
    }
    // Root's cache that others may write is no cache; root's own still
    // counts.
    for (const mode_t mode : {0666, 0644}) {
        appliance::WriteFile(HA_CONF_CACHE_FILE, "is_hybrid=\"true\"\n", mode);
        ASSERT_EQ(chmod(HA_CONF_CACHE_FILE, mode), 0);
        appliance::InstallScriptedTool("/usr/corv/sbin/corvupgrade", {});
        auto result = RunPushedHandler("START   ");
        EXPECT_EQ(result.status, 0) << result.output;
        const auto upgrade = appliance::ToolCalls("/usr/corv/sbin/corvupgrade");
        ASSERT_EQ(upgrade.size(), 1u);
        EXPECT_EQ(upgrade[0].argv,
                  (Strings{"/usr/corv/sbin/corvupgrade", "--patch", mode == 0644 ? "/run/upd@te_passv.pat" : "/run/upd@te.pat"}))
            << std::oct << mode;
    }
}

class KptiSync : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
        appliance::WriteFile(HA_ROLE_ACTIVE_FLAG, "");
        appliance::WriteFile("/etc.defaults/corvinfo.conf", "support_spectre_meltdown_mitigation=\"Yes\"\n");
        appliance::MakeDir("/tmp/ha");
        appliance::InstallScriptedTool("/usr/corv/bin/corvwebapi",
                                       {.otherwise = {.out = {R"({"data":{"enable_spectre_meltdown_mitigation":true},)",
                                                              R"("success":true})"}}});
        appliance::InstallScriptedTool(HA_BUILTIN_CONTROL_TOOL, {.otherwise = {.out = {"nodeB"}}});
        Answer(R"({"success":true})");
        appliance::SetClock(1700000000);
    }

    // The peer answers a request with this text in the requester's answer
    // file (empty: no answer).
    static void Answer(const std::string &json)
    {
        const std::string write = json.empty() ? "" :
            "pid=$(printf '%s' \"$4\" | cut -c9-16 | tr -d ' '); printf '%s' '" + json +
            "' > /tmp/ha/ha.webapi.return.$pid";
        appliance::InstallScriptedTool(HA_SYSTEM_CRM_NODE, {.otherwise = {.script = write}});
    }

    static std::string AnswerFile() { return "/tmp/ha/ha.webapi.return." + std::to_string(getpid()); }
};

TEST_F(KptiSync, RoundTripThroughTheAnswerFile)
{
    ASSERT_EQ(KPTISettingSync(), 0);
    const auto calls = appliance::ToolCalls(HA_SYSTEM_CRM_NODE);
    ASSERT_EQ(calls.size(), 1u);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%8d", static_cast<int>(getpid()));
    EXPECT_EQ(calls[0].argv,
              (Strings{HA_SYSTEM_CRM_NODE, "--node", "nodeB", "--mesg",
                       std::string("API_REQ ") + pid +
                           "--exec api=CORV.Core.Hardware.SpectreMeltdown method=set version=1 "
                           "enable_spectre_meltdown_mitigation=true"}));
    EXPECT_EQ(appliance::ToolCalls("/usr/corv/bin/corvwebapi")[0].argv,
              (Strings{"/usr/corv/bin/corvwebapi", "--exec", "api=CORV.Core.Hardware.SpectreMeltdown", "method=get",
                       "version=1"}));
    EXPECT_TRUE(appliance::SyslogHas("KPTI setting: enabled"));
    EXPECT_TRUE(appliance::SyslogHas("Succeeded in synchronizing KPTI setting"));
    EXPECT_EQ(appliance::ClockElapsed(), 0ns) << "the answer was there at the first look";
    EXPECT_FALSE(appliance::Exists(AnswerFile())) << "the answer is removed once read";

    // With the package, its linked tools.
    appliance::WriteFile(HA_PACKAGE_INFO, "");
    appliance::InstallScriptedTool(HA_LINKED_CONTROL_TOOL, {.otherwise = {.out = {"nodeB"}}});
    appliance::InstallScriptedTool(HA_LINKED_CRM_NODE, {});
    EXPECT_EQ(RemoteKPTISet(0), 0) << "no answer from the linked message tool's stand-in";
    ASSERT_EQ(appliance::ToolCalls(HA_LINKED_CRM_NODE).size(), 1u);
    EXPECT_NE(appliance::ToolCalls(HA_LINKED_CRM_NODE)[0].argv[4].find("mitigation=false"), std::string::npos);
}

TEST_F(KptiSync, NoAnswerAfterFortyTwoLooks)
{
    Answer("");
    EXPECT_EQ(KPTISettingSync(), -1);
    EXPECT_TRUE(appliance::SyslogHas("No response: " + AnswerFile()));
    EXPECT_TRUE(appliance::SyslogHas("Failed to set remote KPTI"));
    EXPECT_EQ(appliance::ClockElapsed(), 41 * 250ms);

    // An answer left from an earlier request does not pass for this one.
    appliance::WriteFile(AnswerFile(), R"({"success":true})");
    EXPECT_EQ(RemoteKPTISet(1), 0);
    EXPECT_FALSE(appliance::Exists(AnswerFile()));
}

TEST_F(KptiSync, Outcomes)
{
    struct Case {
        const char *name;
        std::function<void()> lay;
        int result;
        const char *logged;
    } cases[] = {
        {"peer refuses", [] { Answer(R"({"success":false})"); }, -1, "WebAPI failure: {\"success\":false}"},
        {"peer answers garbage", [] { Answer("ok"); }, -1, "WebAPI failure: ok"},
        {"no passive node", [] { hatest::WriteConf("host0=nodeA\n"); hatest::NodeStatus("nodeA:ONLINE\n"); }, 0,
         "Cluster without passive server, skip synchronizing KPTI setting"},
        {"not supported", [] { appliance::WriteFile("/etc.defaults/corvinfo.conf", ""); }, 0, "Do not support KPTI"},
        {"local answer of the wrong form",
         [] { appliance::InstallScriptedTool("/usr/corv/bin/corvwebapi", {.otherwise = {.out = {R"({"data":1})"}}}); },
         -1, "Failed to check KPTI resposne"},
        {"no local answer", [] { appliance::InstallScriptedTool("/usr/corv/bin/corvwebapi", {}); }, -1,
         "Failed to read process output"},
        {"no peer name", [] { appliance::InstallScriptedTool(HA_BUILTIN_CONTROL_TOOL, {.otherwise = {.out = {""}}}); },
         -1, "Failed to get remote hostname"},
        {"message tool fails", [] { appliance::InstallScriptedTool(HA_SYSTEM_CRM_NODE, {.otherwise = {.status = 1}}); },
         -1, "Command failure"},
    };
    for (const auto &c : cases) {
        SetUp();
        c.lay();
        EXPECT_EQ(KPTISettingSync(), c.result) << c.name;
        EXPECT_TRUE(appliance::SyslogHas(c.logged)) << c.name;
        if (c.result != 0) {
            EXPECT_TRUE(appliance::SyslogHas("updater_hook_pre_lib.cpp:")) << c.name;
        }
    }
}

TEST_F(KptiSync, PeerNameLineEndIsRemovedOnlyWhenThere)
{
    appliance::InstallScriptedTool(HA_BUILTIN_CONTROL_TOOL, {.otherwise = {.script = "printf nodeB"}});
    EXPECT_EQ(RemoteKPTISet(1), 1);
    EXPECT_EQ(appliance::ToolCalls(HA_SYSTEM_CRM_NODE)[0].argv[2], "nodeB");
}

// The peer's answer as another account would plant it, read by
// "updater -k pre" on a build that runs the KPTI row: only root's own
// regular file counts, its content never reaches syslog whole, and another
// account's "/tmp/ha" is not used at all.
TEST_F(KptiSync, TheAnswerFileIsReadOnlyAsRootsOwnFile)
{
    const std::string longAnswer = R"({"success":false,"detail":")" + std::string(4000, 'x') + kSecret + "\"}";
    struct Case {
        const char *name;
        std::string plant; // run by the message tool, the answer file's path in $f
        std::function<void()> lay;
        int status;
        const char *logged;
        bool requestSent = true;
    } cases[] = {
        {"root's own answer", R"(printf '{"success":true}' > "$f")", [] {}, 0,
         "Succeeded in synchronizing KPTI setting"},
        {"a link to a root-only file", R"(ln -s /root/secret "$f" && chown -h 65534:65534 "$f")",
         [] { appliance::WriteFile(kRootOnly, std::string(R"({"success":false,"key":")") + kSecret + "\"}", 0600); },
         255, "Can't open remote response file: /tmp/ha/ha.webapi.return."},
        {"a FIFO", R"(mkfifo "$f")", [] {}, 255, "Can't open remote response file: /tmp/ha/ha.webapi.return."},
        {"another account's file", R"(printf '{"success":true}' > "$f" && chown 65534:65534 "$f")", [] {}, 255,
         "Can't open remote response file: /tmp/ha/ha.webapi.return."},
        {"a long answer", "printf '%s' '" + longAnswer + "' > \"$f\"", [] {}, 255,
         "WebAPI failure: {\"success\":false,\"detail\":\"xxxxxxxxxxxxxx"},
        {"another account's /tmp/ha, moved aside before the request", R"(printf '{"success":true}' > "$f")",
         [] {
             appliance::ShareTmp();
             PlantAsOther("/tmp/ha");
         },
         0, "Succeeded in synchronizing KPTI setting"},
    };
    for (const auto &c : cases) {
        SetUp();
        c.lay();
        appliance::InstallScriptedTool(
            HA_SYSTEM_CRM_NODE,
            {.otherwise = {.script = "f=/tmp/ha/ha.webapi.return.$(printf '%s' \"$4\" | cut -c9-16 | tr -d ' '); " +
                                     c.plant}});
        const auto result = RunPreHooks("25000");
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.output;
        EXPECT_TRUE(appliance::SyslogHas(c.logged)) << c.name;
        for (const auto &message : appliance::SyslogMessages()) {
            EXPECT_EQ(message.find(kSecret), std::string::npos) << c.name << ": " << message;
            EXPECT_LT(message.size(), 200u) << c.name << ": " << message;
        }
        if (c.status != 0) {
            EXPECT_TRUE(appliance::SyslogHas("Failed to set remote KPTI")) << c.name;
        }
        EXPECT_EQ(appliance::ToolCalls(HA_SYSTEM_CRM_NODE).size(), c.requestSent ? 1u : 0u) << c.name;
    }
}

using HookHelpers = appliance::ApplianceTest;

TEST_F(HookHelpers, BoundedFormattingNeverWritesPastItsSize)
{
    std::vector<char> buffer(1024, '#');
    EXPECT_EQ(HASnprintfBounded(buffer.data(), 8, "%s", "1234567"), 7);
    EXPECT_STREQ(buffer.data(), "1234567");
    std::fill(buffer.begin(), buffer.end(), '#');
    EXPECT_EQ(HASnprintfBounded(buffer.data(), 8, "%s", "12345678"), -1);
    EXPECT_EQ(buffer[8], '#');
    // Never more than 512 bytes, whatever the size given.
    const std::string text511(511, 'a');
    EXPECT_EQ(HASnprintfBounded(buffer.data(), buffer.size(), "%s", text511.c_str()), 511);
    std::fill(buffer.begin(), buffer.end(), '#');
    EXPECT_EQ(HASnprintfBounded(buffer.data(), buffer.size(), "%s", (text511 + "b").c_str()), -1);
    EXPECT_EQ(std::string(buffer.begin() + 512, buffer.end()), std::string(512, '#'));
    std::fill(buffer.begin(), buffer.end(), '#');
    EXPECT_EQ(HASnprintfBounded(buffer.data(), 0, "%s", ""), -1);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(HookHelpers, PipeReadAllTakesEverything)
{
    for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 5000u}) {
        std::string text;
        for (size_t i = 0; i < size; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        appliance::WriteFile("/tmp/text", text);
        FILE *stream = std::fopen("/tmp/text", "r");
        ASSERT_NE(stream, nullptr);
        char *read = nullptr;
        EXPECT_EQ(PipeReadAll(stream, &read), static_cast<int>(size + 1)) << size;
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read), text) << size;
        // The caller's pointer must start empty.
        EXPECT_EQ(PipeReadAll(stream, &read), 0);
        std::free(read);
        std::fclose(stream);
    }
    char *read = nullptr;
    EXPECT_EQ(PipeReadAll(nullptr, &read), 0);
    EXPECT_TRUE(appliance::SyslogHas("Bad parameters"));
}

} // namespace
