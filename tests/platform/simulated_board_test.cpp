// The simulated platform driver and expansion-unit chips, as the library
// meets them through the platform layer.
#include "appliance.h"
#include "corv_platform.h"
#include "simulated_appliance.h"
#include "simulated_board.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

using appliance::ChipRegister;
using appliance::GpioWrites;

// Owns a descriptor opened read-write and closes it on scope exit. A failed open leaves -1, which
// is passed on unchanged.
class Fd {
public:
    explicit Fd(const char *path) : fd_(open(path, O_RDWR | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

class SimulatedDriver : public appliance::ApplianceTest {};

TEST_F(SimulatedDriver, AnswersOnItsOwnNodeOnly)
{
    // The driver is laid out reporting 2 expansion units, which is the value read back below.
    appliance::LayOutPlatformDriver(2);
    appliance::WriteFile("/tmp/other", "");
    Fd other("/tmp/other");
    uint32_t value = 0;
    errno = 0;
    // On a file that is not the driver's node the request fails with ENOTTY, as ioctl does for a
    // file without that request.
    EXPECT_EQ(CORVPlatformBiosIoctl(other.get(), CORV_BIOS_REQ_EUNIT_SUPPORT, &value), -1);
    EXPECT_EQ(errno, ENOTTY);

    Fd bios("/dev/corvbios");
    ASSERT_GE(bios.get(), 0);
    ASSERT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_EUNIT_SUPPORT, &value), 0);
    EXPECT_EQ(value, 2u);
    // A request number the driver does not know is refused in the same way.
    EXPECT_EQ(CORVPlatformBiosIoctl(bios.get(), 0xC0044B7Fu, &value), -1);
    EXPECT_EQ(errno, ENOTTY);

    // Removing the eunit record makes the driver act as one that lacks this request.
    appliance::Remove("/sim/corvbios/eunit");
    EXPECT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_EUNIT_SUPPORT, &value), -1);
    EXPECT_EQ(errno, ENOTTY) << "a driver without the request";
}

TEST_F(SimulatedDriver, KeepsEveryRecordItReceives)
{
    appliance::LayOutPlatformDriver();
    Fd bios("/dev/corvbios");
    AUTO_POWERON_SCHEDULE schedule;
    // The two records are filled with different byte patterns so the stored copies can be compared
    // byte for byte and cannot be confused.
    memset(&schedule, 0xA5, sizeof schedule);
    EXTERNAL_CONTROL control;
    memset(&control, 0x5A, sizeof control);
    ASSERT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_POWERON_SCHEDULE, &schedule), 0);
    ASSERT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_EXTERNAL_CONTROL, &control), 0);
    ASSERT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_EXTERNAL_CONTROL, &control), 0);
    auto schedules = appliance::ScheduleRequests();
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(memcmp(&schedules[0], &schedule, sizeof schedule), 0);
    auto controls = appliance::ControlRequests();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(memcmp(&controls[1], &control, sizeof control), 0);

    // Counting for the plan starts when it is set: the first control request after it succeeds,
    // the second fails with errno 5, and the clock request fails with 19.
    appliance::PlanFaults("BIOS_CONTROL 2 5\nBIOS_CLOCK * 19");
    EXPECT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_EXTERNAL_CONTROL, &control), 0);
    EXPECT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_EXTERNAL_CONTROL, &control), -1);
    EXPECT_EQ(errno, 5);
    CORV_BIOS_TIME clock{};
    EXPECT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_CURRENT_TIME, &clock), -1);
    EXPECT_EQ(errno, 19);
    EXPECT_EQ(appliance::ControlRequests().size(), 3u) << "a refused record is not kept";
}

TEST_F(SimulatedDriver, BoardClockReadsTheLocalTime)
{
    appliance::LayOutPlatformDriver();
    // This zone is eight hours ahead of UTC, so fields that match the local setting show the board
    // reports local time, not UTC.
    appliance::SetTimeZone("CST-8");
    appliance::SetClockLocal("2026-05-04 10:15:29");
    Fd bios("/dev/corvbios");
    CORV_BIOS_TIME clock{};
    ASSERT_EQ(CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_CURRENT_TIME, &clock), 0);
    EXPECT_EQ(clock.hours, 10);
    EXPECT_EQ(clock.minutes, 15);
    EXPECT_EQ(clock.seconds, 29);
}

class SimulatedChip : public appliance::ApplianceTest {
protected:
    static constexpr const char *kGpio = "/sys/class/scsi_host/host3/corv_pm_gpio";

    static std::string Presented() { return appliance::ReadFile(kGpio); }
};

TEST_F(SimulatedChip, NineSevenOhFiveActsOnFallingStrobes)
{
    auto host = appliance::ExpansionChip(3, "9705", "Caddis", {"sdb"});
    host.registers = {{18, 0x42}};
    appliance::AddScsiHost(host);
    EXPECT_EQ(Presented(), "gpio=0x0\n");

    // Register 18 (address 0x800): read strobe low after idle.
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0xB00), 5);
    // From 0xB00 to 0x900 the bit 0x200 falls while 0x800 holds the address, so register 18 is
    // placed on the attribute.
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0x900), 5);
    EXPECT_EQ(Presented(), "gpio=0x42\n");
    // Held low, the strobe does not act again.
    appliance::SetChipRegister(3, 18, 0x43);
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0x900), 5);
    EXPECT_EQ(Presented(), "gpio=0x42\n");
    // Both strobes falling at once do nothing.
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0xB00), 5);
    // From 0xB00 to 0x8FF both 0x200 and 0x100 fall together, so neither a read nor a write
    // happens and register 18 keeps the 0x43 set directly.
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0x8FF), 5);
    EXPECT_EQ(ChipRegister(3, 18), 0x43u);
    EXPECT_EQ(Presented(), "gpio=0x42\n");

    // Register 20 (0x1000): data latched when the write strobe falls.
    for (uint32_t word : {0x1355u, 0x1255u, 0x1355u}) {
        EXPECT_GT(CORVPlatformEBoxGpioWrite(kGpio, word), 0);
    }
    EXPECT_EQ(ChipRegister(3, 20), 0x55u);
    // Every word written is logged in order, including the ones that changed nothing.
    EXPECT_EQ(GpioWrites(3), (std::vector<uint32_t>{0xB00, 0x900, 0x900, 0xB00, 0x8FF, 0x1355, 0x1255, 0x1355}));
}

TEST_F(SimulatedChip, ThreeXxxTellsAddressesFromOutputWords)
{
    auto host = appliance::ExpansionChip(3, "3726", "Gorse", {"sdb"});
    host.registers = {{1, 0x11}, {6, 0x66}};
    appliance::AddScsiHost(host);
    // For this chip the output word alone selects what is presented: 0x80 shows register 1 and
    // 0x300 shows register 6. The last word written stays readable as the chip's output.
    EXPECT_GT(CORVPlatformEBoxGpioWrite(kGpio, 0x80), 0);
    EXPECT_EQ(Presented(), "gpio=0x11\n");
    EXPECT_GT(CORVPlatformEBoxGpioWrite(kGpio, 0x300), 0);
    EXPECT_EQ(Presented(), "gpio=0x66\n");
    EXPECT_GT(CORVPlatformEBoxGpioWrite(kGpio, 0x9C3F), 0);
    EXPECT_EQ(appliance::ChipOutput(3), 0x9C3Fu);
    EXPECT_GT(CORVPlatformEBoxGpioWrite(kGpio, 0), 0);
    EXPECT_EQ(appliance::ChipOutput(3), 0u);
}

TEST_F(SimulatedChip, WritesFailLikeTheKernelAttribute)
{
    errno = 0;
    // Before a host is added the attribute does not exist, so the write fails with ENOENT and
    // creates nothing.
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0x300), -1) << "no such host";
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(appliance::Exists(kGpio));

    appliance::AddScsiHost(appliance::ExpansionChip(3, "1234", "Gorse", {"sdb"}));
    // An unknown chip still takes the write and returns the five characters of "0x300" as its
    // count, but the attribute keeps the raw text and no write is logged.
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0x300), 5);
    EXPECT_EQ(Presented(), "0x300") << "no chip model for an unknown chip";
    EXPECT_TRUE(GpioWrites(3).empty());

    // The plan fails only the second write to host 3's attribute, with errno 16. The attribute
    // keeps the last write that succeeded.
    appliance::PlanFaults("gpio:host3 2 16");
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0x301), 5);
    EXPECT_EQ(CORVPlatformEBoxGpioWrite(kGpio, 0x302), -1);
    EXPECT_EQ(errno, 16);
    EXPECT_EQ(Presented(), "0x301");
}

} // namespace
