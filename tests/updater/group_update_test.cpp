// Group updates on an eMMC board, whose work volume is the shared "/tmp"
// (mode 01777): the patch directory the run takes there by its bare name and
// the SAS tool it puts there, as another account (uid 65534) finds them and
// attacks them while the update runs.
#include "planted_files.h"
#include "shell_command.h"
#include "update_flow_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using flowtest::kEmmcBoot;

constexpr const char *kGroupPatch = "/tmp/upd@te";
constexpr const char *kSasTool = "/tmp/sas_fw_upgrade_tool";
// Made only by a program that ran as root.
constexpr const char *kManutilMark = "/etc/manutil.ran";
constexpr const char *kUbootMark = "/etc/uboot.ran";

class GroupUpdate : public flowtest::UpdateFlowTest {
protected:
    void SetUp() override
    {
        flowtest::UpdateFlowTest::SetUp();
        appliance::ShareTmp();
    }

    // Whatever stands at the path, as "<kind> <owner> <mode>".
    static std::string Kind(const std::string &path)
    {
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) {
            return "none";
        }
        const char *kind = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "dir" : "other";
        return std::string(kind) + " " + std::to_string(st.st_uid);
    }
};

// A patch directory counts only as root's own that no other account can
// write, not a link: whatever another account made at "/tmp/upd@te" (or
// could change there) is refused before a tool or script in it runs, and
// neither the flash nor the boot partition is touched.
TEST_F(GroupUpdate, APatchDirectoryOthersCanWriteIsRefusedBeforeAnythingInItRuns)
{
    const struct {
        const char *what;
        const char *builtAt; // the patch, with the tools that leave a mark
        std::string plant;   // shell lines run by root, then by the other account
        std::string asOther;
    } cases[] = {
        {"the account's own directory", kGroupPatch, "chown -R 65534:65534 /tmp/upd@te", ""},
        {"root's directory that every account can write", kGroupPatch, "chmod 0777 /tmp/upd@te", ""},
        {"a link to the account's own directory", "/tmp/mine", "chown -R 65534:65534 /tmp/mine",
         "ln -s /tmp/mine /tmp/upd@te"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        appliance::ShareTmp();
        LayOut({.emmc = true});
        Build({.ubootScript = std::string("touch ") + kUbootMark + "\n",
               .manutil = std::string("#!/bin/sh\ntouch ") + kManutilMark + "\n"},
              c.builtAt);
        ASSERT_EQ(appliance::RunCommand(c.plant).status, 0);
        if (!c.asOther.empty()) {
            ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(c.asOther)).status, 0);
        }
        const auto boot = Tree(kEmmcBoot);
        const flashtest::FlashState flash = flashtest::Snapshot();

        auto run = Run("-g", "updater");
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_EQ(LastProgress(run), "A:-3");
        EXPECT_TRUE(appliance::SyslogHas("the patch directory /tmp/upd@te is not root's own directory"));
        EXPECT_FALSE(appliance::Exists(kManutilMark));
        EXPECT_FALSE(appliance::Exists(kUbootMark));
        EXPECT_TRUE(flashtest::Snapshot() == flash) << flashtest::Differences(flash, flashtest::Snapshot());
        EXPECT_EQ(Tree(kEmmcBoot), boot);
    }
}

// A small group update puts the SAS tool at "/tmp/sas_fw_upgrade_tool"
// without ever writing through what stands there: another account's tree
// there is moved aside whole, not removed, and a link put there while the
// tool is copied leads the copy nowhere. Run by its bare name, the update
// takes root's own "/tmp/upd@te" as its patch.
TEST_F(GroupUpdate, TheSasToolGoesIntoPlaceNeverThroughAnotherAccountsName)
{
    const struct {
        const char *what;
        std::string before; // shell lines run as the other account first
        std::string atCopy; // ... and whenever the updater copies the tool
    } cases[] = {
        {"the account's tree at the name", "mkdir -p /tmp/sas_fw_upgrade_tool/mine && echo x > "
                                           "/tmp/sas_fw_upgrade_tool/mine/x",
         ""},
        {"a link put at the name while the tool is copied", "",
         "case \"$*\" in *sas_fw_upgrade_tool*) " +
             appliance::AsOtherAccount("[ -e /tmp/sas_fw_upgrade_tool ] || [ -L /tmp/sas_fw_upgrade_tool ] || "
                                       "ln -s /etc/victim /tmp/sas_fw_upgrade_tool") +
             ";; esac"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        appliance::ShareTmp();
        LayOut({.emmc = true});
        Build({.noFlashUpdate = true}, kGroupPatch);
        appliance::MakeDir("/etc/victim");
        if (!c.before.empty()) {
            ASSERT_EQ(appliance::RunCommand(appliance::AsOtherAccount(c.before)).status, 0);
        }
        if (!c.atCopy.empty()) {
            BeforeEveryCall("/bin/cp", c.atCopy);
        }

        auto run = Run("-g -r /tmp", "updater");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(LastProgress(run), "R:0");
        EXPECT_EQ(appliance::RunCommand("ls -A /etc/victim").output, "");
        EXPECT_EQ(Kind(kSasTool), "dir 0");
        const std::string tool = std::string(kSasTool) + "/sas_fw.bin";
        EXPECT_TRUE(appliance::Exists(tool) &&
                    appliance::ReadFile(tool) ==
                        appliance::ReadFile(std::string(kGroupPatch) + "/sas_fw_upgrade_tool/sas_fw.bin"));
        // What the account put there is beside it, as it was.
        const auto aside = appliance::RunCommand("ls -d /tmp/sas_fw_upgrade_tool.*");
        EXPECT_NE(aside.output.find("/tmp/sas_fw_upgrade_tool.planted-"), std::string::npos) << aside.output;
        if (!c.before.empty()) {
            EXPECT_EQ(appliance::RunCommand("cat /tmp/sas_fw_upgrade_tool.planted-*/mine/x").output, "x\n");
        } else {
            EXPECT_EQ(Kind(appliance::RunCommand("printf %s /tmp/sas_fw_upgrade_tool.planted-*").output),
                      "link 65534");
        }
        EXPECT_FALSE(appliance::Exists("/tmp/sas_fw_upgrade_tool.new"));
        EXPECT_FALSE(appliance::Exists("/tmp/corvst@ging")) << "the run's own directory outlives the run";
    }
}

} // namespace
