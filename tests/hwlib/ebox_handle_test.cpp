// Chip and unit handles: which chips get one, the model table, the
// operations each kind of handle carries, and the unit handle's walk over
// its chain.
#include "ebox_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using appliance::AddScsiHost;
using appliance::ChipOutput;
using appliance::ExpansionChip;
using appliance::SetChipRegister;
using ebox_test::ChipHandle;
using ebox_test::HandlePtr;
using ebox_test::HostDir;
using ebox_test::UnitHandle;

// Adds a helper for building chains by hand, because a handle from UnitHandle holds only its
// head's own chip in Next, so further chips must be appended before chain-wide operations can be
// checked.
class HandleTest : public ebox_test::ExpansionUnitTest {
protected:
    // Appends a chained chip's handle to the unit's chain.
    static void Chain(EBOX_HANDLE *unit, int host)
    {
        // Walks to the tail, so repeated calls append chips in call order: after Chain(4) and
        // Chain(5) the chain reads head chip, 4, 5.
        EBOX_HANDLE *last = unit;
        while (last->Next != nullptr) {
            last = last->Next;
        }
        // release() hands the chip to the chain, so the temporary HandlePtr no longer frees it
        // when it goes out of scope.
        last->Next = ChipHandle(host).release();
        // A failed ASSERT returns only from Chain, not from the calling test, which then goes on
        // with a shorter chain.
        ASSERT_NE(last->Next, nullptr) << host;
    }
};

// Each case starts from a valid 9705 Caddis chip with one disk and changes a single key, so that
// key alone decides whether a handle is returned.
TEST_F(HandleTest, OnlyHostsWithAKnownChipAndDisksGetAHandle)
{
    struct Case {
        const char *what;
        const char *key;
        const char *value; // nullptr: the key is left out
        // Whether ChipHandle is expected to return non-null for this case.
        bool handle;
    } cases[] = {
        {"a chip of the 3xxx family", "deviceid", "88SM3726", true},
        {"a 3826", "deviceid", "3826", true},
        {"a 9705", "deviceid", "0x9705", true},
        {"a chip of neither family", "deviceid", "1234", false},
        {"an empty device list", "corv_device_list", "", false},
        {"no device list", "corv_device_list", nullptr, false},
        {"no EMID", "EMID", nullptr, false},
        {"no Unique", "Unique", nullptr, false},
    };
    // Every case gets a host number of its own, so hosts laid by earlier cases never collide with
    // it; the loop leaves host at 8, a number no case used.
    int host = 0;
    for (const auto &c : cases) {
        auto chip = ExpansionChip(host, "9705", "Caddis", {"sdb"});
        // Erasing the key differs from setting it to "", which is why the device list appears both
        // as empty and as missing.
        if (c.value == nullptr) {
            chip.info.erase(c.key);
        } else {
            chip.info[c.key] = c.value;
        }
        AddScsiHost(chip);
        // ChipHandle returns null exactly when CORVEBoxHandleGet returns 0, so this compares the
        // library's acceptance against the expected flag.
        EXPECT_EQ(ChipHandle(host) != nullptr, c.handle) << c.what;
        ++host;
    }
    // Host 8 is laid with no information keys at all, unlike the cases above, which each drop at
    // most one key.
    AddScsiHost({host, {}, {}});
    EXPECT_EQ(ChipHandle(host), nullptr) << "a host without the driver's files";
    // A null host directory is refused with 0; the fresh handle from NewHandle is freed when the
    // full expression ends.
    EXPECT_EQ(CORVEBoxHandleGet(nullptr, ebox_test::NewHandle().get(), 0), 0);
}

// The support value goes to LayOutPlatformDriver, and only support 2 is expected to make
// CORVEBoxUnitSupported answer 1.
TEST_F(HandleTest, NoHandleWhereTheDriverReportsNoExpansionUnits)
{
    AddScsiHost(ExpansionChip(3, "9705", "Caddis", {"sdb"}));
    struct Case {
        std::optional<uint32_t> support;
        int supported;
    } cases[] = {{0, 0}, {3, 0}, {std::nullopt, 0}, {2, 1}};
    for (const auto &c : cases) {
        // Removes the previous layout so each case starts without it.
        appliance::Remove("/sim/corvbios/eunit");
        appliance::LayOutPlatformDriver(c.support);
        // The answer is kept for the process: ask in a fresh one.
        pid_t child = fork();
        if (child == 0) {
            bool handle = ChipHandle(3) != nullptr;
            // Packs both answers into the exit code as supported times 2 plus handle: support 2
            // gives 1*2+1 = 3, refused support gives 0, so an expected code of supported*3 means
            // the handle follows the support answer.
            _exit(CORVEBoxUnitSupported() * 2 + (handle ? 1 : 0));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // value_or(-1) lets the nullopt case print in a failure message.
        EXPECT_EQ(WEXITSTATUS(status), c.supported * 3) << c.support.value_or(-1);
    }
    // The last loop case laid out support 2, which is accepted, so the 0 below comes from the
    // planned fault alone.
    appliance::PlanFaults("BIOS_EUNIT 1 5");
    pid_t child = fork();
    if (child == 0) {
        _exit(CORVEBoxUnitSupported());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a refused request";
}

// Every model sits on its own host; disks and fans of -1 mark a model the table does not know.
TEST_F(HandleTest, ModelTable)
{
    struct Case {
        const char *deviceId;
        const char *unique;
        const char *name;
        int disks;
        int fans;
    } cases[] = {
        {"3726", "Tolva", "Corvanta-Tolva", 4, 1},     {"3726", "Mirel", "Corvanta-Mirel", 4, 1},
        {"3726", "Sarn", "Corvanta-Sarn", 5, 1},       {"3826", "Quillon", "Corvanta-Quillon", 5, 2},
        {"3726", "Brede", "Corvanta-Brede", 5, 1},     {"3726", "Hollin", "Corvanta-Hollin", 3, 4},
        {"3726", "Fennick", "Corvanta-Fennick", 3, 4}, {"3726", "Gorse", "Corvanta-Gorse", 3, 4},
        {"3826", "Lanyard", "Corvanta-Lanyard", 2, 1}, {"3826", "Pellow", "Corvanta-Pellow", 4, 3},
        {"9705", "Caddis", "Corvanta-Caddis", 4, 3},   {"9705", "Marram", "Corvanta-Marram", 3, 4},
        {"9705", "Vetch", "Corvanta-Vetch", 3, 4},     {"9705", "Sorrel", "Corvanta-Sorrel", 3, 3},
        {"9705", "Tansy", "Corvanta-Tansy", 3, 3},     {"9705", "Rowan", "Corvanta-Rowan", 3, 2},
        {"9705", "Yarrow", "Corvanta-Yarrow", 5, 2},   {"9705", "Wicken", "Corvanta-Wicken", 4, 3},
        {"9705", "Burnet", "Corvanta-Burnet", 3, 2},   {"9705", "Orpine", "Corvanta-Orpine", 3, 2},
        // Keys match exactly, and each family looks only at its own.
        {"3726", "gorse", "Unknown", -1, -1},          {"9705", "Tolva", "Unknown", -1, -1},
        {"3726", "Caddis", "Unknown", -1, -1},
    };
    int host = 0;
    for (const auto &c : cases) {
        AddScsiHost(ExpansionChip(host, c.deviceId, c.unique, {"sdb"}));
        HandlePtr chip = ChipHandle(host);
        ASSERT_NE(chip, nullptr) << c.unique;
        // The model name is read through the handle's UniqueGet operation; the count getters below
        // are called directly.
        EXPECT_STREQ(chip->Ops.UniqueGet(chip.get()), c.name) << c.unique;
        EXPECT_EQ(CORVEBoxMaxDiskGet(chip.get()), c.disks) << c.unique;
        EXPECT_EQ(CORVEBoxFanNumGet(chip.get()), c.fans) << c.unique;
        ++host;
    }
    // Each family's name getter answers "Unknown" for a null handle, and the 9705 one also sets
    // ERR_INVALID_ARGUMENT.
    EXPECT_STREQ(CORVEBox9705UniqueGet(nullptr), "Unknown");
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(CORVEBox3xxxUniqueGet(nullptr), "Unknown");
    // A null handle gives -1 disks, the same value an unknown model gives.
    EXPECT_EQ(CORVEBoxMaxDiskGet(nullptr), -1);
}

// The EMID is the chip's place in a chain: 0 makes it a head, and some models get no operations at
// all at EMID 1 or above.
TEST_F(HandleTest, OperationsByFamilyPlaceInTheChainAndModel)
{
    struct Case {
        const char *deviceId;
        const char *unique;
        const char *emid;
        bool any;            // the handle has operations at all
        bool power;          // PowerControl: heads only
        bool sampledFans;    // 3xxx: WhichFanErr rather than the single-fan test
        bool redundantPower; // RedundantPowerStatGet and PsuBuzzerMute
        bool button;         // PowerBtnDisableSet, IsPowerBtnDisabled, SwitchModeGet
        bool diskLight;      // LedDiskLight
    } cases[] = {
        {"3726", "Tolva", "0", true, true, false, false, false, false},
        {"3826", "Quillon", "0", true, true, true, false, true, false},
        {"3826", "Pellow", "0", true, true, true, false, true, false},
        {"3826", "Lanyard", "0", true, true, false, false, true, false},
        {"3726", "Fennick", "0", true, true, true, true, false, false},
        {"3726", "Fennick", "1", true, false, false, false, false, false},
        {"3726", "Gorse", "2", true, false, false, false, false, false},
        {"3726", "Sarn", "1", false, false, false, false, false, false},
        {"9705", "Caddis", "0", true, true, false, false, true, true},
        {"9705", "Vetch", "0", true, true, false, true, true, true},
        {"9705", "Tansy", "0", true, true, false, true, true, true},
        {"9705", "Marram", "1", true, false, false, false, false, true},
        {"9705", "Caddis", "1", false, false, false, false, false, false},
        {"9705", "Wicken", "3", false, false, false, false, false, false},
    };
    int host = 0;
    for (const auto &c : cases) {
        // The fifth argument sets the chip's EMID.
        AddScsiHost(ExpansionChip(host, c.deviceId, c.unique, {"sdb"}, c.emid));
        HandlePtr chip = ChipHandle(host);
        // Sarn at EMID 1, Caddis at EMID 1 and Wicken at EMID 3 still get a handle, only with
        // empty operations.
        ASSERT_NE(chip, nullptr) << c.unique << " " << c.emid << ": a handle even without operations";
        const EBOX_OPS &ops = chip->Ops;
        const std::string what = std::string(c.unique) + " EMID " + c.emid;
        // These four operations are set together whenever the handle has any operations at all.
        EXPECT_EQ(ops.ReadGpio != nullptr, c.any) << what;
        EXPECT_EQ(ops.VendorIdGet != nullptr, c.any) << what;
        EXPECT_EQ(ops.Wait != nullptr, c.any) << what;
        EXPECT_EQ(ops.LedDiskStatusControl != nullptr, c.any) << what;
        // PowerControl and FanNumGet are both set only on heads.
        EXPECT_EQ(ops.PowerControl != nullptr, c.power) << what;
        EXPECT_EQ(ops.FanNumGet != nullptr, c.power) << what;
        // Only 3xxx heads choose between two fan-error routines; 9705 heads are not checked here.
        if (c.power && std::string(c.deviceId) != "9705") {
            EXPECT_EQ(ops.WhichFanErr, c.sampledFans ? CORVEBox3xxxWhichFanErr : CORVEBox3xxxSingleFanErr) << what;
        }
        EXPECT_EQ(ops.RedundantPowerStatGet != nullptr, c.redundantPower) << what;
        EXPECT_EQ(ops.PsuBuzzerMute != nullptr, c.redundantPower) << what;
        EXPECT_EQ(ops.PowerBtnDisableSet != nullptr, c.button) << what;
        EXPECT_EQ(ops.SwitchModeGet != nullptr, c.button) << what;
        EXPECT_EQ(ops.LedDiskLight != nullptr, c.diskLight) << what;
        // Neither is set on any chip handle in this table, while the unit handles in later tests
        // do carry IsSupportPowerBtnDisable.
        EXPECT_EQ(ops.GpioValueEncode, nullptr) << what;
        EXPECT_EQ(ops.IsSupportPowerBtnDisable, nullptr) << what;
        ++host;
    }
}

TEST_F(HandleTest, InformationKeysNeedTheirRoom)
{
    // The arguments after the disks are EMID "0", SATA host "ata2" and port "1"; the getters below
    // read them back.
    auto host = ExpansionChip(3, "9705", "Caddis", {"sdb", "sdc"}, "0", "ata2", "1");
    host.info["deepsleep_support"] = "yes";
    AddScsiHost(host);
    HandlePtr chip = ChipHandle(3);
    ASSERT_NE(chip, nullptr);
    // Both paths are HostDir(3) with the driver's file name appended.
    EXPECT_STREQ(chip->GpioPath, "/sys/class/scsi_host/host3/corv_pm_gpio");
    EXPECT_STREQ(chip->InfoPath, "/sys/class/scsi_host/host3/corv_pm_info");
    EXPECT_EQ(chip->HostNo, 3);

    char buf[512];
    struct Case {
        // least is the smallest buffer size the getter accepts, checked against least - 1.
        int (*read)(EBOX_HANDLE *, char *, int);
        int least;
        const char *value;
    } cases[] = {
        {CORVEBoxVendorIdGet, 1, "0x1b4b"},
        {CORVEBoxDeviceIdGet, 32, "9705"},
        {CORVEBoxDiskPathGet, 512, "/dev/sdb,/dev/sdc"},
        {CORVEBoxSataHostGet, 32, "ata2"},
        {CORVEBoxPortNoGet, 32, "1"},
        {CORVEBoxHostInfoDeviceEMIDGet, 32, "0"},
        {CORVEBoxHostInfoDeviceUniqueGet, 32, "Caddis"},
    };
    for (const auto &c : cases) {
        // The floor is fixed rather than taken from the value: DiskPathGet refuses 511 bytes
        // although "/dev/sdb,/dev/sdc" needs only 18, and VendorIdGet refuses a size of 0.
        EXPECT_EQ(c.read(chip.get(), buf, c.least - 1), 0) << c.value;
        ASSERT_EQ(c.read(chip.get(), buf, sizeof buf), 1) << c.value;
        EXPECT_STREQ(buf, c.value);
        // A null handle fails with 0 for every getter.
        EXPECT_EQ(c.read(nullptr, buf, sizeof buf), 0) << c.value;
    }
    EXPECT_EQ(CORVEBoxHasDeviceList(chip.get()), 1);
    // Rewriting the information file with only deviceid drops the device list, EMID and Unique, so
    // each getter below fails and logs the host number.
    appliance::WriteFile(chip->InfoPath, "deviceid=9705\n");
    EXPECT_EQ(CORVEBoxHasDeviceList(chip.get()), 0);
    EXPECT_EQ(CORVEBoxHostInfoDeviceEMIDGet(chip.get(), buf, 32), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get EMID of host 3"));
    EXPECT_EQ(CORVEBoxHostInfoDeviceUniqueGet(chip.get(), buf, 32), 0);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get Unique of host 3"));
}

// A handle's semaphore is "not obtained" until it is: id 0 would be some
// other set of the machine.
TEST_F(HandleTest, SemaphoreIsObtainedByTheFirstWaitWhenMissing)
{
    // A private set holding 1 acts as a witness: if Wait took semaphore id 0 or any other wrong
    // set, this value would drop to 0.
    const int unrelated = semget(IPC_PRIVATE, 1, 0600);
    ASSERT_GE(unrelated, 0);
    ASSERT_EQ(semctl(unrelated, 0, SETVAL, 1), 0);

    AddScsiHost(ExpansionChip(3, "9705", "Caddis", {"sdb"}));
    HandlePtr unit = ebox_test::NewHandle();
    // CORVEBoxUnitHandleGet alone gives the head a chip in Next but leaves that chip's Semid at -1
    // and its HostNo unset.
    ASSERT_EQ(CORVEBoxUnitHandleGet(HostDir(3).c_str(), unit.get(), 3), 1);
    ASSERT_NE(unit->Next, nullptr);
    EBOX_HANDLE *chip = unit->Next;
    EXPECT_EQ(chip->Semid, -1) << "the head's chip, not filled yet";
    // Wait derives its key from HostNo, as EBOX_SEM_KEY_BASE + 3 checked below shows, so the host
    // is set by hand first.
    chip->HostNo = 3;
    ASSERT_EQ(CORVEBox3xxxWait(chip), 1);
    EXPECT_EQ(chip->Semid, semget(EBOX_SEM_KEY_BASE + 3, 1, 0));
    // The first Wait both finds the set and takes it, bringing its value from 1 to 0.
    EXPECT_EQ(semctl(chip->Semid, 0, GETVAL), 0);
    EXPECT_EQ(semctl(unrelated, 0, GETVAL), 1) << "another set was taken";
    ASSERT_EQ(CORVEBox3xxxSignal(chip), 1);
    // Signal gives the semaphore back, restoring 1.
    EXPECT_EQ(semctl(chip->Semid, 0, GETVAL), 1);
    EXPECT_EQ(CORVEBox3xxxWait(nullptr), 0);
    // The fixture's SetUp removes only the keyed sets, so the private set is removed here.
    semctl(unrelated, 0, IPC_RMID);
}

TEST_F(HandleTest, UnitSpreadsOverItsChain)
{
    // Three Gorse chips with EMIDs 0, 1 and 2 and three disks each; host 1 is the head.
    AddScsiHost(ExpansionChip(1, "3726", "Gorse", {"sdb", "sdc", "sdd"}, "0"));
    AddScsiHost(ExpansionChip(4, "3726", "Gorse", {"sde", "sdf", "sdg"}, "1"));
    AddScsiHost(ExpansionChip(5, "3726", "Gorse", {"sdh", "sdi", "sdj"}, "2"));
    // UnitHandle puts host 1's chip in Next, so after the two Chain calls the chain is hosts 1, 4,
    // 5.
    HandlePtr unit = UnitHandle(1);
    ASSERT_NE(unit, nullptr);
    Chain(unit.get(), 4);
    Chain(unit.get(), 5);
    const EBOX_OPS &ops = unit->Ops;
    // The unit's disk count is the sum over its chips: 3 + 3 + 3 = 9.
    EXPECT_EQ(ops.MaxDiskGet(unit.get()), 9);
    char list[512];
    // The joined list is nine names of 8 characters plus 8 commas, 80 characters in all.
    ASSERT_EQ(ops.DiskPathGet(unit.get(), list, sizeof list), 1);
    EXPECT_STREQ(list, "/dev/sdb,/dev/sdc,/dev/sdd,/dev/sde,/dev/sdf,/dev/sdg,/dev/sdh,/dev/sdi,/dev/sdj");
    // 511 bytes hold the 80-character list easily, yet it is refused: the unit keeps the same
    // 512-byte floor as a single chip.
    EXPECT_EQ(ops.DiskPathGet(unit.get(), list, 511), 0);

    // Disk 4 of the unit is disk 1 of the second chip.
    ASSERT_EQ(ops.LedDiskStatusControl(unit.get(), 4, 4), 1);
    // Unit disks count from 0, three per chip, so disk 4 lands on host 4 at index 1 and sets bit
    // 1, 0x2; the head chip stays at 0.
    EXPECT_EQ(ChipOutput(4), 0x2u);
    EXPECT_EQ(ChipOutput(1), 0u);
    // Disk 9 is one past the last of the nine disks, 0 through 8.
    EXPECT_EQ(ops.LedDiskStatusControl(unit.get(), 4, 9), 0);
    ASSERT_EQ(ops.LedDiskStatusAllControl(unit.get(), 4), 1);
    // The all-disk call writes the same value to every chip, the head and the last one alike.
    EXPECT_EQ(ChipOutput(1), 0x1Fu);
    EXPECT_EQ(ChipOutput(5), 0x1Fu);

    // The unit answers with its model's name and fan count, matching the Gorse row of the model
    // table.
    EXPECT_STREQ(ops.UniqueGet(unit.get()), "Corvanta-Gorse");
    EXPECT_EQ(ops.FanNumGet(unit.get()), 4);
    EXPECT_EQ(ops.RegAddrGet(unit.get(), 4), 0x200u);
    // The Gorse unit answers 0 here, where the Quillon unit in the next test answers 1.
    EXPECT_EQ(ops.IsSupportPowerBtnDisable(unit.get()), 0);
    int bits = -1;
    EXPECT_EQ(ops.RedundantPowerStatGet(unit.get(), &bits), 0) << "the Gorse has no redundant power";
    EXPECT_EQ(ops.DeepSleepLedCtl(unit.get(), 1), 1) << "nothing to switch";
    // Wait and Signal on the unit handle both report 1, and the log check that follows expects the
    // unit-level warning.
    EXPECT_EQ(ops.Wait(unit.get()), 1);
    EXPECT_EQ(ops.Signal(unit.get()), 1);
    EXPECT_TRUE(appliance::SyslogHas("This function should not be called!!!"));

    int flag = -1;
    ASSERT_EQ(ops.ErrorProcessGet(unit.get(), &flag), 1);
    EXPECT_EQ(flag, 0);
    // Replacing host 5's information file sets its error flag and also drops its other keys, which
    // is why the disk count fails next.
    appliance::WriteFile("/sys/class/scsi_host/host5/corv_pm_info", "error_handle=yes\n");
    ASSERT_EQ(ops.ErrorProcessGet(unit.get(), &flag), 1);
    // The unit reports 1 when any one of its chips, here the last, is in error handling.
    EXPECT_EQ(flag, 1) << "any chip in error handling";
    // One chip without a disk count makes the whole unit's count -1 and logs that chip's host.
    EXPECT_EQ(ops.MaxDiskGet(unit.get()), -1);
    EXPECT_TRUE(appliance::SyslogHas("failed to get disk number of host 5"));
    // A chip that cannot say how many disks it has fails the list cleanly.
    EXPECT_EQ(ops.DiskPathGet(unit.get(), list, sizeof list), 0);
}

// Ops are copied before the chain is freed, so the same functions run on a unit that has no chips
// left.
TEST_F(HandleTest, UnitWithoutChipsOrWithoutAHandle)
{
    AddScsiHost(ExpansionChip(2, "3826", "Quillon", {"sdb"}));
    HandlePtr unit = UnitHandle(2);
    ASSERT_NE(unit, nullptr);
    // The Quillon unit reports 1, unlike the Gorse unit above.
    EXPECT_EQ(unit->Ops.IsSupportPowerBtnDisable(unit.get()), 1);
    const EBOX_OPS ops = unit->Ops;
    // Frees the head's only chip and clears Next, leaving a unit with an empty chain.
    CORVEBoxHandleFree(unit->Next);
    unit->Next = nullptr;
    int bits = 0;
    int flag = -1;
    char list[512];
    // The calls run in order as the array is initialized, so flag and list are already written by
    // the time they are checked after the loop.
    struct Case {
        const char *what;
        int got;
        int want;
    } cases[] = {
        {"IsPowerOn", ops.IsPowerOn(unit.get(), nullptr), -1},
        {"FanSpeedGet", ops.FanSpeedGet(unit.get()), 1},
        {"PowerControl", ops.PowerControl(unit.get(), 1), 0},
        {"MaxDiskGet", ops.MaxDiskGet(unit.get()), 0},
        {"FanNumGet", ops.FanNumGet(unit.get()), -1},
        {"RedundantPowerStatGet", ops.RedundantPowerStatGet(unit.get(), &bits), -1},
        {"PsuBuzzerMute", ops.PsuBuzzerMute(unit.get()), -1},
        {"IsSupportPowerBtnDisable", ops.IsSupportPowerBtnDisable(unit.get()), -1},
        {"SwitchModeGet", ops.SwitchModeGet(unit.get()), -1},
        {"DeepSleepLedCtl", ops.DeepSleepLedCtl(unit.get(), 1), 1},
        {"LedDiskLight", ops.LedDiskLight(unit.get(), 1), 1},
        {"LedDiskStatusAllControl", ops.LedDiskStatusAllControl(unit.get(), 4), 0},
        {"ErrorProcessGet", ops.ErrorProcessGet(unit.get(), &flag), 1},
        {"DiskPathGet", ops.DiskPathGet(unit.get(), list, sizeof list), 1},
        {"null PowerBtnDisableSet", ops.PowerBtnDisableSet(nullptr, 1), 0},
        {"null IsPowerBtnDisabled", ops.IsPowerBtnDisabled(nullptr), 0},
        {"null IsSupportPowerBtnDisable", ops.IsSupportPowerBtnDisable(nullptr), -1},
        {"null SwitchModeGet", ops.SwitchModeGet(nullptr), -1},
        {"null DeepSleepLedCtl", ops.DeepSleepLedCtl(nullptr, 1), 0},
        {"null LedDiskLight", ops.LedDiskLight(nullptr, 1), 0},
        {"null PsuBuzzerMute", ops.PsuBuzzerMute(nullptr), -1},
        {"null RedundantPowerStatGet", ops.RedundantPowerStatGet(nullptr, &bits), -1},
        {"null MaxDiskGet", ops.MaxDiskGet(nullptr), -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
    // Without chips the unit has no model, so its name is "Unknown".
    EXPECT_STREQ(ops.UniqueGet(unit.get()), "Unknown");
    // With a null handle the register address comes back unchanged, 17 for 17.
    EXPECT_EQ(ops.RegAddrGet(nullptr, 17), 17u);
    // With no chips, DiskPathGet reports 1 and writes an empty list.
    EXPECT_STREQ(list, "");
    EXPECT_EQ(flag, 0);
    // At least one of the null-handle calls above logs this message.
    EXPECT_TRUE(appliance::SyslogHas("Wrong parameter"));
}

TEST_F(HandleTest, RegisterBracket)
{
    AddScsiHost(ExpansionChip(3, "3726", "Gorse", {"sdb"}));
    HandlePtr chip = ChipHandle(3);
    ASSERT_NE(chip, nullptr);
    // Presets register 5 of host 3 to 0x14 for the reads below.
    SetChipRegister(3, 5, 0x14);
    unsigned value = 0;
    // Reads and writes work both with and without the lock, and the semaphore is back at 1 after
    // each pass.
    for (int lock : {0, 1}) {
        ASSERT_EQ(CORVEBoxGpioInfoGet(5, chip.get(), &value, lock), 1);
        EXPECT_EQ(value, 0x14u);
        EXPECT_EQ(CORVEBoxGpioInfoSet(chip.get(), 0x20, lock), 1);
        EXPECT_EQ(semctl(chip->Semid, 0, GETVAL), 1) << "the lock is given back";
    }
    // Register 0, a null result pointer and a null handle are each refused with 0.
    EXPECT_EQ(CORVEBoxGpioInfoGet(0, chip.get(), &value, 1), 0);
    EXPECT_EQ(CORVEBoxGpioInfoGet(5, chip.get(), nullptr, 1), 0);
    EXPECT_EQ(CORVEBoxGpioInfoSet(nullptr, 0, 1), 0);

    // With a write fault planned, Set fails and logs, yet still gives the lock back to 1.
    appliance::PlanFaults("gpio:host3 * 5");
    EXPECT_EQ(CORVEBoxGpioInfoSet(chip.get(), 0x20, 1), 0);
    EXPECT_TRUE(appliance::SyslogHas("Write GPIO fail"));
    EXPECT_EQ(semctl(chip->Semid, 0, GETVAL), 1);

    // A handle without the slots reads and writes nothing and says so.
    EBOX_HANDLE bare{};
    // Semid starts at -1 as NewHandle sets it, and the zeroed handle has empty path fields.
    bare.Semid = -1;
    value = 7;
    // The read reports success but leaves value at 7, so callers cannot tell this case from a read
    // apart by the return code.
    EXPECT_EQ(CORVEBoxGpioInfoGet(5, &bare, &value, 1), 1);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(CORVEBoxGpioInfoSet(&bare, 1, 1), 1);
}

} // namespace
