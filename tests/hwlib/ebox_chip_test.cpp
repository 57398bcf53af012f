// The chip operations of both families on the simulated chips: what each
// operation writes to the GPIO file, bit for bit, and what it reads back.
#include "ebox_fixture.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using appliance::ChipOutput;
using appliance::ChipRegister;
using appliance::ClearGpioWrites;
using appliance::GpioWrites;
using appliance::SetChipRegister;
using ebox_test::ChipHandle;
using ebox_test::HandlePtr;
using Words = std::vector<uint32_t>;

// Every chip here sits at SCSI host 3, except the second chip in
// ErrorHandlingAnswersWithoutTouchingTheChip, which is at host 4. GpioWrites and the register
// helpers take this number.
constexpr int kHost = 3;

// The 9705 strobe sequences: a read pulls bit 9 low, a write bit 8.
Words Read9705(uint32_t address)
{
    // Idle, strobe, idle: bits 8 and 9 set is the idle word, and the middle word clears bit 9. For
    // address 0x800 the words are 0xB00, 0x900, 0xB00.
    return {address | 0x300, address | 0x100, address | 0x300};
}
Words Write9705(uint32_t out)
{
    // A write has the same shape with bit 8 cleared in the middle word. For 0x105A the words are
    // 0x135A, 0x125A, 0x135A.
    return {out | 0x300, (out | 0x300) & ~0x100u, out | 0x300};
}
Words Join(std::initializer_list<Words> parts)
{
    // Concatenates the expected sequences in order, for operations that read a register before
    // writing it.
    Words all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class ChipTest : public ebox_test::ExpansionUnitTest {
protected:
    // A head chip of the model, powered on, every other register 0.
    HandlePtr Head9705(const std::string &unique, std::map<int, uint32_t> registers = {{18, 0x20}})
    {
        // Each head chip claims sdb to sdd. Register 18 at 0x20 is what the power checks read as
        // on; PoweredOffUnitIsLeftAlone shows 0xE5 reads as on and 0xC1 as off.
        auto host = appliance::ExpansionChip(kHost, "9705", unique, {"sdb", "sdc", "sdd"});
        host.registers = registers;
        appliance::AddScsiHost(host);
        return ChipHandle(kHost);
    }
    HandlePtr Head3xxx(const std::string &unique, std::map<int, uint32_t> registers = {})
    {
        // A 3726 chip starts with every register 0 unless the test passes values.
        auto host = appliance::ExpansionChip(kHost, "3726", unique, {"sdb", "sdc", "sdd"});
        host.registers = registers;
        appliance::AddScsiHost(host);
        return ChipHandle(kHost);
    }
    // Takes the chips away, so the test can lay another at the same host.
    static void RemoveHosts()
    {
        // Removing the sysfs host trees and the simulator's state lets the next Head call reuse
        // host 3 with another model.
        appliance::Remove("/sys/class/scsi_host");
        appliance::Remove("/sys/devices");
        appliance::Remove("/sim/scsi_host");
    }
    // The reads that rebuild the 3xxx output word: registers 3, 4, 5.
    static Words InputWordReads() { return {0x180, 0x200, 0x280}; }
};

TEST_F(ChipTest, RegisterAddressesOfBothFamilies)
{
    // The 9705 address is the register minus 16, shifted left 10 bits; for example, 20 gives 4 <<
    // 10 = 0x1000, and 30 gives 0x3800. Registers outside 16 to 30 give 255. The 3xxx address is
    // the register shifted left 7; for example, 5 gives 0x280. Neither call needs a handle, so
    // null is passed.
    struct Case {
        int reg;
        unsigned address;
    } chip9705[] = {{16, 0}, {17, 0x400}, {18, 0x800}, {19, 0xC00}, {20, 0x1000}, {30, 0x3800}, {15, 255}, {31, 255}};
    for (const auto &c : chip9705) {
        EXPECT_EQ(CORVEBox9705RegAddrGet(nullptr, c.reg), c.address) << c.reg;
    }
    struct Case chip3xxx[] = {{1, 0x80}, {3, 0x180}, {4, 0x200}, {5, 0x280}, {6, 0x300}};
    for (const auto &c : chip3xxx) {
        EXPECT_EQ(CORVEBox3xxxRegAddrGet(nullptr, c.reg), c.address) << c.reg;
    }
}

TEST_F(ChipTest, NineSevenOhFiveReadsAndWritesWithTheStrobes)
{
    // Register 18 holds 0xA5, and the read must return it unchanged after one strobe sequence at
    // 0x800.
    HandlePtr chip = Head9705("Caddis", {{18, 0xA5}});
    ASSERT_NE(chip, nullptr);
    unsigned value = 0;
    ASSERT_EQ(CORVEBox9705ReadGpio(chip.get(), 18, &value), 1);
    EXPECT_EQ(value, 0xA5u);
    EXPECT_EQ(GpioWrites(kHost), Read9705(0x800));

    ClearGpioWrites(kHost);
    // The argument is the address ORed with the byte: 0x1000 | 0x5A selects register 20, where the
    // simulator stores 0x5A.
    ASSERT_EQ(CORVEBox9705WriteGpio(chip.get(), 0x1000 | 0x5A), 1);
    EXPECT_EQ(GpioWrites(kHost), Write9705(0x105A));
    EXPECT_EQ(ChipRegister(kHost, 20), 0x5Au);
    // The GPIO status file still shows 0xa5 from the read; the write did not change it.
    EXPECT_EQ(appliance::ReadFile(ebox_test::HostDir(kHost) + "corv_pm_gpio"), "gpio=0xa5\n");
}

TEST_F(ChipTest, ThreeXxxReadsByAddressAndWritesTheWholeWord)
{
    HandlePtr chip = Head3xxx("Gorse", {{4, 0x1C}});
    ASSERT_NE(chip, nullptr);
    unsigned value = 0;
    // A 3xxx read sends a single word, the register's address (0x200 for register 4), with no
    // strobes.
    ASSERT_EQ(CORVEBox3xxxReadGpio(chip.get(), 4, &value), 1);
    EXPECT_EQ(value, 0x1Cu);
    EXPECT_EQ(GpioWrites(kHost), Words{0x200});

    ClearGpioWrites(kHost);
    // A write sends the whole output word at once, and ChipOutput holds it exactly as written.
    ASSERT_EQ(CORVEBox3xxxWriteGpio(chip.get(), 0x8420), 1);
    EXPECT_EQ(GpioWrites(kHost), Words{0x8420});
    EXPECT_EQ(ChipOutput(kHost), 0x8420u);

    // Register 0 is refused with ERR_INVALID_ARGUMENT.
    EXPECT_EQ(CORVEBox3xxxReadGpio(chip.get(), 0, &value), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

TEST_F(ChipTest, FailingGpioWriteFailsTheAccess)
{
    HandlePtr chip = Head9705("Caddis");
    ASSERT_NE(chip, nullptr);
    struct Case {
        const char *plan;
    } cases[] = {{"gpio:host3 1 5"}, {"gpio:host3 2 5"}, {"gpio:host3 3 5"}};
    // Each of the three fault plans on host 3's GPIO file makes the read return 0 with the same
    // error code.
    for (const auto &c : cases) {
        appliance::PlanFaults(c.plan);
        unsigned value = 0;
        EXPECT_EQ(CORVEBox9705ReadGpio(chip.get(), 18, &value), 0) << c.plan;
        EXPECT_EQ(WLIBCErrCodeGet(), 0x2A00) << c.plan;
    }
    // Under the first plan, the first direct write fails and the next one succeeds.
    appliance::PlanFaults("gpio:host3 1 5");
    EXPECT_EQ(CORVEBoxGpioWrite(chip->GpioPath, 0x300), 0);
    EXPECT_EQ(CORVEBoxGpioWrite(chip->GpioPath, 0x300), 1);
}

TEST_F(ChipTest, FanCodesOfBothFamilies)
{
    struct Case {
        int code;
        uint32_t word3xxx;
        uint32_t reg9705;
    } cases[] = {{1, 0x420, 3}, {2, 0x400, 2}, {3, 0x400, 2}, {4, 0x400, 2}, {5, 0x020, 1},
                 {6, 0, 0},     {7, 0, 0},     {8, 0, 0},     {9, 0, 0}};
    HandlePtr chip = Head9705("Caddis", {{18, 0x20}, {20, 0x2E}});
    ASSERT_NE(chip, nullptr);
    for (const auto &c : cases) {
        // Register 20 is reset to 0x2E before each code, so each check stands alone. Bits 0, 1 and
        // 4 are cleared, and the code's two fan bits are written: code 1 gives (0x2E & ~0x13) | 3
        // = 0x2C | 3 = 0x2F. Codes 2 to 4 share one setting, and so do 6 to 9.
        SetChipRegister(kHost, 20, 0x2E);
        ASSERT_EQ(CORVEBox9705FanControl(chip.get(), c.code), 1) << c.code;
        // The other bits stay; bit 4 (the power-button pulse) is cleared.
        EXPECT_EQ(ChipRegister(kHost, 20), (0x2Eu & ~0x13u) | c.reg9705) << c.code;
    }
    ClearGpioWrites(kHost);
    // Codes 0 and 10 are outside 1 to 9 and fail before any GPIO write.
    EXPECT_EQ(CORVEBox9705FanControl(chip.get(), 0), 0);
    EXPECT_EQ(CORVEBox9705FanControl(chip.get(), 10), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(GpioWrites(kHost).empty());

    struct Reading {
        uint32_t bits;
        int speed;
    } readings[] = {{3, 1}, {2, 4}, {1, 5}, {0, 6}};
    // Speed comes from the two low bits of register 20: 3 is speed 1, 2 is 4, 1 is 5 and 0 is 6.
    // Bit 6 is set alongside to show that it is ignored.
    for (const auto &r : readings) {
        SetChipRegister(kHost, 20, 0x40 | r.bits);
        EXPECT_EQ(CORVEBox9705FanSpeedGet(chip.get()), r.speed) << r.bits;
    }
    // A failed fan or a unit that is off answers speed 1, whatever register 20 holds.
    SetChipRegister(kHost, 18, 0x21); // fan 0 failed
    EXPECT_EQ(CORVEBox9705FanSpeedGet(chip.get()), 1);
    SetChipRegister(kHost, 18, 0x00); // off
    EXPECT_EQ(CORVEBox9705FanSpeedGet(chip.get()), 1);

    RemoveHosts();
    HandlePtr old = Head3xxx("Gorse");
    ASSERT_NE(old, nullptr);
    // ChipOutput equals the table word exactly, so no bit of the previous code survives, even
    // without resetting anything between codes.
    for (const auto &c : cases) {
        ASSERT_EQ(CORVEBox3xxxFanControl(old.get(), c.code), 1) << c.code;
        EXPECT_EQ(ChipOutput(kHost), c.word3xxx) << c.code;
    }
    // Code 10 fails and logs the unsupported message.
    EXPECT_EQ(CORVEBox3xxxFanControl(old.get(), 10), 0);
    EXPECT_TRUE(appliance::SyslogHas("Unsupport fan control"));

    struct Reading3xxx {
        uint32_t reg4;
        int speed;
    } readings3xxx[] = {{0x00, 6}, {0x08, 4}, {0x01, 1}, {0x02, 1}};
    // On register 4, 0 reads as speed 6 and 0x08 as 4, while bit 0 or bit 1 alone gives speed 1.
    for (const auto &r : readings3xxx) {
        SetChipRegister(kHost, 4, r.reg4);
        EXPECT_EQ(CORVEBox3xxxFanSpeedGet(old.get()), r.speed) << r.reg4;
    }
}

TEST_F(ChipTest, RegisterTwentyBitsOfMarramVetchAndWicken)
{
    struct Case {
        const char *unique;
        unsigned readBack;     // register 20 holding 0x01
        uint32_t raidReadyOne; // register 20 after LedRaidReadyControl(1)
    } cases[] = {
        {"Caddis", 0x01, 0x04},
        {"Marram", 0x02, 0x04},
        {"Vetch", 0x02, 0x04},
        // The Wicken exchanges bits 0-1 on reading but bits 2-3 on writing.
        {"Wicken", 0x02, 0x08},
    };
    // Only register 20 depends on the model. Marram, Vetch and Wicken read 0x01 back as 0x02. The
    // RAID-ready write lands on bit 2 everywhere except on the Wicken, where it lands on bit 3.
    for (const auto &c : cases) {
        RemoveHosts();
        HandlePtr chip = Head9705(c.unique, {{18, 0x20}, {20, 0x01}});
        ASSERT_NE(chip, nullptr) << c.unique;
        unsigned value = 0;
        ASSERT_EQ(CORVEBox9705ReadGpio(chip.get(), 20, &value), 1);
        EXPECT_EQ(value, c.readBack) << c.unique;
        unsigned other = 0;
        SetChipRegister(kHost, 17, 0x01);
        ASSERT_EQ(CORVEBox9705ReadGpio(chip.get(), 17, &other), 1);
        EXPECT_EQ(other, 0x01u) << "only register 20 is exchanged";

        // Clearing register 20 and the write log leaves only this call's read-modify-write: a read
        // at 0x1000, then a write of 0x1000 with the model's bit.
        SetChipRegister(kHost, 20, 0);
        ClearGpioWrites(kHost);
        ASSERT_EQ(CORVEBox9705LedRaidReadyControl(chip.get(), 1), 1) << c.unique;
        EXPECT_EQ(ChipRegister(kHost, 20), c.raidReadyOne) << c.unique;
        EXPECT_EQ(GpioWrites(kHost), Join({Read9705(0x1000), Write9705(0x1000 | c.raidReadyOne)})) << c.unique;
    }
}

TEST_F(ChipTest, RaidReadyAndDiskLedsKeepTheOtherBits)
{
    HandlePtr chip = Head9705("Caddis", {{18, 0x20}, {17, 0x40}, {20, 0x13}});
    ASSERT_NE(chip, nullptr);
    struct Case {
        int state;
        uint32_t reg20;
    } raid[] = {{0, 0x03}, {1, 0x07}, {2, 0x0B}, {5, 0x0F}};
    // Register 20 starts at 0x13 each time. The state replaces bits 2 and 3, clears bit 4 and
    // keeps bits 0 and 1. So state 0 gives 0x03, state 1 gives 0x07, state 2 gives 0x0B, and state
    // 5 sets both bits for 0x0F.
    for (const auto &c : raid) {
        SetChipRegister(kHost, 20, 0x13);
        ASSERT_EQ(CORVEBox9705LedRaidReadyControl(chip.get(), c.state), 1) << c.state;
        EXPECT_EQ(ChipRegister(kHost, 20), c.reg20) << c.state;
    }
    // State 3 is refused.
    EXPECT_EQ(CORVEBox9705LedRaidReadyControl(chip.get(), 3), 0);

    // Register 17 starts at 0x40. The call with (4, 2) sets bit 2, giving 0x44. The all-disks call
    // sets bits 0 to 4, giving 0x5F. The call with (3, 0) clears bit 0, giving 0x5E. Lighting
    // clears bit 6 and the deep-sleep LED sets bit 7.
    ASSERT_EQ(CORVEBox9705LedDiskStatusControl(chip.get(), 4, 2), 1);
    EXPECT_EQ(ChipRegister(kHost, 17), 0x44u);
    ASSERT_EQ(CORVEBox9705LedDiskStatusAllControl(chip.get(), 4), 1);
    EXPECT_EQ(ChipRegister(kHost, 17), 0x5Fu);
    ASSERT_EQ(CORVEBox9705LedDiskStatusControl(chip.get(), 3, 0), 1);
    EXPECT_EQ(ChipRegister(kHost, 17), 0x5Eu);
    ASSERT_EQ(CORVEBox9705LedDiskLight(chip.get(), 1), 1);
    EXPECT_EQ(ChipRegister(kHost, 17), 0x1Eu) << "the light is lit with bit 6 clear";
    ASSERT_EQ(CORVEBox9705DeepSleepLedCtl(chip.get(), 1), 1);
    EXPECT_EQ(ChipRegister(kHost, 17), 0x9Eu);

    ClearGpioWrites(kHost);
    // Both calls are refused before any GPIO write.
    EXPECT_EQ(CORVEBox9705LedDiskStatusControl(chip.get(), 4, 5), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CORVEBox9705LedDiskStatusControl(chip.get(), 5, 0), 0);
    EXPECT_TRUE(GpioWrites(kHost).empty());

    RemoveHosts();
    HandlePtr old = Head3xxx("Gorse", {{3, 0x04}, {5, 0x04}});
    ASSERT_NE(old, nullptr);
    // With (4, 2), 0x0800 is added to the 0x0005 read back, giving 0x0805.
    ASSERT_EQ(CORVEBox3xxxLedDiskStatusControl(old.get(), 4, 2), 1);
    // Disk 0's LED (register 3 bit 2) and the RAID-ready bit (register 5
    // bit 2) read back into the word.
    EXPECT_EQ(ChipOutput(kHost), 0x0805u);
    EXPECT_EQ(CORVEBox3xxxLedDiskStatusControl(old.get(), 4, 3), 0) << "a Gorse chip has 3 disks";
    EXPECT_EQ(CORVEBox3xxxLedDiskStatusControl(old.get(), 2, 0), 0);
    // The all-disks call with state 4 gives 0x081F.
    ASSERT_EQ(CORVEBox3xxxLedDiskStatusAllControl(old.get(), 4), 1);
    EXPECT_EQ(ChipOutput(kHost), 0x081Fu);
    ASSERT_EQ(CORVEBox3xxxLedRaidReadyControl(old.get(), 2), 1);
    EXPECT_EQ(ChipOutput(kHost), 0x1001u);
    // State 5 fails and logs the unsupported RAID-ready message.
    EXPECT_EQ(CORVEBox3xxxLedRaidReadyControl(old.get(), 5), 0);
    EXPECT_TRUE(appliance::SyslogHas("Unsupport raid ready led control"));
}

// The input word holds only the bits it is rebuilt into: the power-button
// pulse (bit 6) and the buzzer mute (bit 13) a register may show after the
// shift are never written back.
TEST_F(ChipTest, ThreeXxxSettersNeverRepeatAPulse)
{
    HandlePtr chip = Head3xxx("Fennick", {{3, 0x817C}, {4, 0x18}, {5, 0x1C}});
    ASSERT_NE(chip, nullptr);
    unsigned word = 0;
    // Three reads, at addresses 0x180, 0x200 and 0x280, rebuild the word 0x9C3F from registers 3,
    // 4 and 5.
    ASSERT_EQ(CORVEBox3xxxAllInputInfoGet(chip.get(), &word), 1);
    EXPECT_EQ(word, 0x9C3Fu);
    EXPECT_EQ(GpioWrites(kHost), InputWordReads());

    // Turning RAID ready off gives 0x843F, which drops 0x1800 from the word and carries no pulse
    // bit.
    ASSERT_EQ(CORVEBox3xxxLedRaidReadyControl(chip.get(), 0), 1);
    EXPECT_EQ(ChipOutput(kHost), 0x843Fu);

    ClearGpioWrites(kHost);
    ASSERT_EQ(CORVEBox3xxxPsuBuzzerMute(chip.get()), 1);
    // The mute is the rebuilt word, then the same word with 0x2000 added (0xBC3F), then the plain
    // word again.
    EXPECT_EQ(GpioWrites(kHost), Join({InputWordReads(), {0x9C3F, 0xBC3F, 0x9C3F}}));
}

TEST_F(ChipTest, ChainedUnitOfGorseReadsItsLedsFromRegisterSix)
{
    // This Gorse unit is laid with "1" after its disk list. Its first read goes to 0x300 (register
    // 6), where a head unit reads 0x180 (register 3), and register 6 at 0x08 turns into the word
    // 0x02.
    auto host = appliance::ExpansionChip(kHost, "3726", "Gorse", {"sde"}, "1");
    host.registers = {{3, 0x7C}, {6, 0x08}};
    appliance::AddScsiHost(host);
    HandlePtr chip = ChipHandle(kHost);
    ASSERT_NE(chip, nullptr);
    unsigned word = 0;
    ASSERT_EQ(CORVEBox3xxxAllInputInfoGet(chip.get(), &word), 1);
    EXPECT_EQ(word, 0x02u);
    EXPECT_EQ(GpioWrites(kHost), (Words{0x300, 0x200, 0x280}));
}

TEST_F(ChipTest, PoweredOffUnitIsLeftAlone)
{
    HandlePtr old = Head3xxx("Fennick", {{3, 0x02}, {4, 0x02}});
    ASSERT_NE(old, nullptr);
    // Registers 3 and 4 at 0x02 read as off. Every setter then fails after reading register 3, and
    // the output word stays 0.
    EXPECT_EQ(CORVEBox3xxxIsPowerOn(old.get(), nullptr), 0);
    ClearGpioWrites(kHost);
    EXPECT_EQ(CORVEBox3xxxFanControl(old.get(), 1), 0);
    EXPECT_EQ(CORVEBox3xxxLedRaidReadyControl(old.get(), 1), 0);
    EXPECT_EQ(CORVEBox3xxxPsuBuzzerMute(old.get()), 0);
    for (uint32_t word : GpioWrites(kHost)) {
        EXPECT_EQ(word, 0x180u) << "only the first register is read";
    }
    EXPECT_EQ(ChipOutput(kHost), 0u);
    int bits = -1;
    // The redundant-power status also answers 0 while the unit is off.
    EXPECT_EQ(CORVEBox3xxxRedundantPowerStatGet(old.get(), &bits), 0);

    RemoveHosts();
    // On the 9705, register 18 at 0xC1 reads as off. At 0xE5 the unit reads as on, the fan fault
    // mask is 0x5, and the redundant-power status is 2 with bits set to 3.
    HandlePtr chip = Head9705("Vetch", {{18, 0xC1}});
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(CORVEBox9705IsPowerOn(chip.get(), nullptr), 0);
    EXPECT_EQ(CORVEBox9705WhichFanErr(chip.get(), nullptr), 0);
    EXPECT_EQ(CORVEBox9705RedundantPowerStatGet(chip.get(), &bits), 0);
    EXPECT_EQ(bits, 0);
    SetChipRegister(kHost, 18, 0xE5);
    EXPECT_EQ(CORVEBox9705IsPowerOn(chip.get(), nullptr), 1);
    EXPECT_EQ(CORVEBox9705WhichFanErr(chip.get(), nullptr), 0x5);
    EXPECT_EQ(CORVEBox9705RedundantPowerStatGet(chip.get(), &bits), 2);
    EXPECT_EQ(bits, 3);
}

TEST_F(ChipTest, ErrorHandlingAnswersWithoutTouchingTheChip)
{
    auto host9705 = appliance::ExpansionChip(kHost, "9705", "Vetch", {"sdb"});
    // With error_handle=yes in the host info, each operation answers a fixed value without
    // touching GPIO. A 3826 chip sits at host 4, so both families are present at once.
    host9705.info["error_handle"] = "yes";
    appliance::AddScsiHost(host9705);
    auto host3xxx = appliance::ExpansionChip(4, "3826", "Quillon", {"sdc"});
    host3xxx.info["error_handle"] = "yes";
    appliance::AddScsiHost(host3xxx);
    HandlePtr chip = ChipHandle(kHost);
    HandlePtr old = ChipHandle(4);
    ASSERT_NE(chip, nullptr);
    ASSERT_NE(old, nullptr);
    int bits = -1;
    // Every call goes through the handle's Ops table, so one set of expectations checks both
    // implementations.
    for (EBOX_HANDLE *handle : {chip.get(), old.get()}) {
        const EBOX_OPS &ops = handle->Ops;
        EXPECT_EQ(ops.PowerControl(handle, 1), 1);
        EXPECT_EQ(ops.LedRaidReadyControl(handle, 1), 1);
        EXPECT_EQ(ops.LedDiskStatusControl(handle, 4, 0), 1);
        EXPECT_EQ(ops.LedDiskStatusAllControl(handle, 4), 1);
        EXPECT_EQ(ops.FanControl(handle, 1), 1);
        EXPECT_EQ(ops.PowerBtnDisableSet(handle, 1), 1);
        EXPECT_EQ(ops.IsPowerOn(handle, nullptr), 1);
        EXPECT_EQ(ops.FanSpeedGet(handle), 6);
        EXPECT_EQ(ops.WhichFanErr(handle, nullptr), 0);
        EXPECT_EQ(ops.IsPowerBtnDisabled(handle), 0);
        EXPECT_EQ(ops.SwitchModeGet(handle), -2);
        EXPECT_EQ(ops.MaxDiskGet(handle), -1);
        EXPECT_EQ(ops.FanNumGet(handle), -1);
    }
    // Family-specific calls answer fixed values too: the mute succeeds, the redundant-power status
    // is 255, and the two 9705 LED calls give 0.
    EXPECT_EQ(CORVEBox9705PsuBuzzerMute(chip.get()), 1);
    EXPECT_EQ(CORVEBox9705RedundantPowerStatGet(chip.get(), &bits), 255);
    EXPECT_EQ(CORVEBox3xxxRedundantPowerStatGet(old.get(), &bits), 255);
    EXPECT_EQ(CORVEBox9705DeepSleepLedCtl(chip.get(), 1), 0);
    EXPECT_EQ(CORVEBox9705LedDiskLight(chip.get(), 1), 0);
    EXPECT_STREQ(chip->Ops.UniqueGet(chip.get()), "Corvanta-Vetch") << "the model is still named";
    // Neither host received a single GPIO word.
    EXPECT_TRUE(GpioWrites(kHost).empty());
    EXPECT_TRUE(GpioWrites(4).empty());
}

TEST_F(ChipTest, WithoutTheErrorHandleKeyEveryOperationFails)
{
    auto host = appliance::ExpansionChip(kHost, "9705", "Caddis", {"sdb"});
    // Without the key, the operations fail with their own values instead of the fixed answers, and
    // still no GPIO word is written.
    host.info.erase("error_handle");
    host.registers = {{18, 0x20}};
    appliance::AddScsiHost(host);
    HandlePtr chip = ChipHandle(kHost);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(CORVEBox9705IsPowerOn(chip.get(), nullptr), -1);
    EXPECT_EQ(CORVEBox9705FanControl(chip.get(), 1), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x2A00);
    EXPECT_EQ(CORVEBox9705FanSpeedGet(chip.get()), 1);
    EXPECT_EQ(CORVEBoxMaxDiskGet(chip.get()), -1);
    EXPECT_TRUE(GpioWrites(kHost).empty());

    // "maybe" makes the key check fail and log the value; "nope" reads as flag 0 and "yes" as flag
    // 1.
    appliance::WriteFile(chip->InfoPath, "deviceid=9705\nerror_handle=maybe\n");
    int flag = -1;
    EXPECT_EQ(CORVEBoxHostInfoErrorProcessGet(chip.get(), &flag), 0);
    EXPECT_TRUE(appliance::SyslogHas("value of [error_handle] is [maybe]. Not right"));
    appliance::WriteFile(chip->InfoPath, "error_handle=nope\n");
    EXPECT_EQ(CORVEBoxHostInfoErrorProcessGet(chip.get(), &flag), 1);
    EXPECT_EQ(flag, 0);
    appliance::WriteFile(chip->InfoPath, "error_handle=yes\n");
    EXPECT_EQ(CORVEBoxHostInfoErrorProcessGet(chip.get(), &flag), 1);
    EXPECT_EQ(flag, 1);
}

// Setters that check the current state first do it inside their hold on
// the host's semaphore without taking it again.
TEST_F(ChipTest, SettersCheckTheirStateWithoutTakingTheSemaphoreTwice)
{
    alarm(60); // a deadlock ends the test instead of hanging it
    HandlePtr chip = Head9705("Caddis", {{18, 0x00}, {20, 0x07}});
    ASSERT_NE(chip, nullptr);
    // Register 18 at 0 reads as off, so power on presses the button. The last six writes put
    // 0x1010 and then 0x1000 on register 20, without the 0x07 it held.
    ASSERT_EQ(CORVEBox9705PowerControl(chip.get(), 1), 1);
    Words writes = GpioWrites(kHost);
    ASSERT_GE(writes.size(), 6u);
    Words pulse(writes.end() - 6, writes.end());
    EXPECT_EQ(pulse, Join({Write9705(0x1010), Write9705(0x1000)})) << "press and release carry no other bits";
    EXPECT_EQ(CORVEBox9705PowerControl(chip.get(), 0), 0) << "already off";

    // Disabling the button leaves register 20 at 0x20. A second call only reads register 20 and
    // writes nothing.
    ASSERT_EQ(CORVEBox9705PowerBtnDisableSet(chip.get(), 1), 1);
    EXPECT_EQ(ChipRegister(kHost, 20), 0x20u);
    ClearGpioWrites(kHost);
    EXPECT_EQ(CORVEBox9705PowerBtnDisableSet(chip.get(), 1), 1);
    EXPECT_EQ(GpioWrites(kHost), Read9705(0x1000)) << "already disabled: only the check";
    EXPECT_EQ(CORVEBox9705IsPowerBtnDisabled(chip.get()), 1);

    RemoveHosts();
    HandlePtr old = Head3xxx("Quillon", {{4, 0x02}, {5, 0x00}});
    ASSERT_NE(old, nullptr);
    ClearGpioWrites(kHost);
    // On the 3826, powering on reads register 4 (0x200), then writes the output word 0x40 and then
    // 0.
    ASSERT_EQ(CORVEBox3xxxPowerControl(old.get(), 1), 1);
    writes = GpioWrites(kHost);
    EXPECT_EQ(writes, (Words{0x200, 0x40, 0}));

    SetChipRegister(kHost, 4, 0x00);
    // With register 4 at 0, the disable writes 0x8000. Once register 5 shows 0x30, the chip reads
    // as disabled in switch mode 1, and a repeated disable only reads register 5.
    ASSERT_EQ(CORVEBox3826PowerBtnDisableSet(old.get(), 1), 1);
    EXPECT_EQ(ChipOutput(kHost), 0x8000u);
    SetChipRegister(kHost, 5, 0x30);
    EXPECT_EQ(CORVEBox3826IsPowerBtnDisabled(old.get()), 1);
    EXPECT_EQ(CORVEBox3826SwitchModeGet(old.get()), 1);
    ClearGpioWrites(kHost);
    EXPECT_EQ(CORVEBox3826PowerBtnDisableSet(old.get(), 1), 1);
    EXPECT_EQ(GpioWrites(kHost), Words{0x280});
    // Cancels the pending alarm once every call has returned.
    alarm(0);
}

TEST_F(ChipTest, TwoProcessesTakeTurnsOnOneHost)
{
    HandlePtr chip = Head9705("Caddis", {{18, 0x20}});
    ASSERT_NE(chip, nullptr);
    // The handle holds a System V semaphore set for its host.
    ASSERT_GE(chip->Semid, 0);
    // The set belongs to host 3, and only root may use it.
    EXPECT_EQ(semget(EBOX_SEM_KEY_BASE + kHost, 1, 0), chip->Semid);
    semid_ds info{};
    ASSERT_EQ(semctl(chip->Semid, 0, IPC_STAT, &info), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);

    // The parent takes the host before forking, so the child's fan call has to wait on the
    // semaphore.
    ASSERT_EQ(CORVEBox3xxxWait(chip.get()), 1);
    pid_t setter = fork();
    if (setter == 0) {
        HandlePtr own = ChipHandle(kHost);
        // The child opens its own handle and reports the fan call's result as its exit status;
        // _exit skips the exit handlers the parent's framework set up.
        _exit(own != nullptr && CORVEBox9705FanControl(own.get(), 5) == 1 ? 0 : 1);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls the waiter count until the child blocks, for up to 20 s, instead of sleeping a fixed
    // time.
    while (semctl(chip->Semid, 0, GETNCNT) < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(semctl(chip->Semid, 0, GETNCNT), 1) << "the other process waits for the host";
    EXPECT_TRUE(GpioWrites(kHost).empty());
    // Releasing the host lets the child finish. Code 5 reads register 20 (0), writes 0x1001, and
    // the semaphore value is back at 1 after it exits.
    ASSERT_EQ(CORVEBox3xxxSignal(chip.get()), 1);
    int status = 0;
    ASSERT_EQ(waitpid(setter, &status, 0), setter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GpioWrites(kHost), Join({Read9705(0x1000), Write9705(0x1001)}));
    EXPECT_EQ(semctl(chip->Semid, 0, GETVAL), 1);
}

TEST_F(ChipTest, FanFaultsOfTheThreeXxxModels)
{
    // Gorse: four fans sampled on register 6, its fans 0 and 2 reported the
    // other way round.
    HandlePtr chip = Head3xxx("Gorse");
    ASSERT_NE(chip, nullptr);
    // Gorse's handle uses the multi-fan check, and Tolva's uses the single-fan one.
    EXPECT_EQ(chip->Ops.WhichFanErr, CORVEBox3xxxWhichFanErr);
    // Fan faults sit from bit 2 of register 6 up. Swapping fans 0 and 2 turns 0b0001 into 0x4,
    // while 0b1010 maps to itself as 0xA.
    SetChipRegister(kHost, 6, 0x1 << 2);
    EXPECT_EQ(CORVEBox3xxxWhichFanErr(chip.get(), nullptr), 0x4);
    SetChipRegister(kHost, 6, 0xA << 2);
    EXPECT_EQ(CORVEBox3xxxWhichFanErr(chip.get(), nullptr), 0xA);
    SetChipRegister(kHost, 6, 0x2); // powered off
    EXPECT_EQ(CORVEBox3xxxWhichFanErr(chip.get(), nullptr), 0);

    RemoveHosts();
    HandlePtr single = Head3xxx("Tolva", {{4, 0x01}});
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->Ops.WhichFanErr, CORVEBox3xxxSingleFanErr);
    // With register 4 at 0x01, the single fan reads as failed when no mask is passed; passing 0x3
    // makes it answer 0.
    EXPECT_EQ(CORVEBox3xxxSingleFanErr(single.get(), nullptr), 1);
    unsigned given = 0x3;
    EXPECT_EQ(CORVEBox3xxxSingleFanErr(single.get(), &given), 0);
}

// The waits go through the platform clock: the power button is held 7 s to
// power a unit off and 5 ms to power it on; fans are sampled 100 ms apart;
// the buzzer mute is a 10 µs pulse.
TEST_F(ChipTest, WaitsOfThePowerButtonFansAndBuzzer)
{
    using namespace std::chrono_literals;
    // ClockElapsed reads the platform clock the library waits on, so each wait is measured exactly
    // rather than in wall time.
    HandlePtr chip = Head9705("Vetch", {{18, 0x20}});
    ASSERT_NE(chip, nullptr);
    struct Case {
        const char *what;
        std::function<int()> run;
        std::chrono::nanoseconds waited;
    } cases[] = {
        {"power off", [&] { return CORVEBox9705PowerControl(chip.get(), 0); }, 7s},
        {"power on", [&] { SetChipRegister(kHost, 18, 0); return CORVEBox9705PowerControl(chip.get(), 1); }, 5ms},
        {"buzzer mute", [&] { SetChipRegister(kHost, 18, 0x20); return CORVEBox9705PsuBuzzerMute(chip.get()); }, 20us},
    };
    // Power on first clears register 18 so the unit reads as off, and the mute sets it back to on.
    // The mute measures 20 µs in all.
    for (const auto &c : cases) {
        const auto before = appliance::ClockElapsed();
        EXPECT_EQ(c.run(), 1) << c.what;
        EXPECT_EQ(appliance::ClockElapsed() - before, c.waited) << c.what;
    }
    Words writes = GpioWrites(kHost);
    ASSERT_GE(writes.size(), 9u);
    // The last nine writes are the mute: register 17 is written with 0x00, then 0x20, then 0x00.
    EXPECT_EQ(Words(writes.end() - 9, writes.end()), Join({Write9705(0x400), Write9705(0x420), Write9705(0x400)}))
        << "the mute pulse on register 17";

    RemoveHosts();
    HandlePtr old = Head3xxx("Gorse");
    ASSERT_NE(old, nullptr);
    auto before = appliance::ClockElapsed();
    // Three samples 100 ms apart leave two gaps, 200 ms in all.
    EXPECT_EQ(CORVEBox3xxxWhichFanErr(old.get(), nullptr), 0);
    EXPECT_EQ(appliance::ClockElapsed() - before, 200ms) << "three samples";
    before = appliance::ClockElapsed();
    unsigned failing = 0x1;
    // When the first sample already shows the fan failing, the call returns at once and the clock
    // does not move.
    EXPECT_EQ(CORVEBox3xxxSingleFanErr(old.get(), &failing), 1);
    EXPECT_EQ(appliance::ClockElapsed() - before, 0ms) << "the first test tells";
}

} // namespace
