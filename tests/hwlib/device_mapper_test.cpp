/*
 * Tests the disk library's device-mapper queries against a simulated appliance. These cover
 * whether a node is a device-mapper device, the slaves listed under it, its physical disks and
 * bare names, and whether it is running. Before each test the fixture adds three internal disks,
 * and each test then adds dm devices with chosen slave lists, board keys or a virtual clock.
 * Results and syslog lines are checked afterwards. Slaves turns any list-returning routine into a
 * sorted, comparable value, so results do not depend on directory order. One test holds the
 * virtual clock's file locked from the test thread to pause the library between two looks.
 */
#include "container_ptr.h"
#include "disk_fixture.h"
#include "hwlib.h"
#include "unique_fd.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using disktest::DiskTest;

class DeviceMapper : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // The first disk gets a third partition, which the tests reach as /dev/sda3.
        AddInternalDisk(1, {.partitions = {3}});
        AddInternalDisk(2);
        AddInternalDisk(3);
    }
};

// The names a routine hands back, in name order (directory order is the
// file system's).
struct Disks {
    // The routine's own return code, kept so that a failure with an empty list differs from a
    // success with one.
    int result;
    std::vector<std::string> names;
    bool operator==(const Disks &) const = default;
};
// Copies every name out of the routine's list, sorts the copies and frees the list. The loop
// checks for a null list, so a call that fails before filling it gives an empty names vector.
Disks Slaves(int (*get)(const char *, SzList **), const char *device)
{
    SzList *list = nullptr;
    Disks disks{get(device, &list), {}};
    for (int i = 0; list != nullptr && i < list->count; ++i) {
        disks.names.emplace_back(list->items[i]);
    }
    std::sort(disks.names.begin(), disks.names.end());
    WLIBCSzListFree(list);
    return disks;
}

// GoogleTest prints a failing Disks with this, as "result: name name".
void PrintTo(const Disks &disks, std::ostream *os)
{
    *os << disks.result << ":";
    for (const auto &name : disks.names) {
        *os << " " << name;
    }
}

TEST_F(DeviceMapper, DeviceMapperByItsMajorNumber)
{
    appliance::AddDeviceMapper("dm-0", 0, {"sda", "sdb"});
    EXPECT_EQ(CORVDiskIsDm("/dev/dm-0"), 1);
    EXPECT_EQ(CORVDiskIsDm("dm-0"), 1);
    EXPECT_EQ(CORVDiskIsDm("/dev/sda3"), 0);
    EXPECT_EQ(CORVDiskIsDm("/dev/sdx"), 0);
    // The dev file must read as major:minor, so the dash makes it unparsable and the device counts
    // as not device-mapper.
    appliance::WriteFile("/sys/block/sdc/dev", "8-32\n");
    EXPECT_EQ(CORVDiskIsDm("/dev/sdc"), 0);
    EXPECT_TRUE(appliance::SyslogHas("content is not major:minor : 8-32"));
    // A null device answers 0, the same as "not device-mapper", so only the error code and log
    // tell the two apart.
    EXPECT_EQ(CORVDiskIsDm(nullptr), 0);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != szDevice)=[0]"));
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

TEST_F(DeviceMapper, KernelWithoutDeviceMapper)
{
    appliance::AddDeviceMapper("dm-0", 0, {"sda"});
    // Once the simulated device list lacks the device-mapper major, dm-0 no longer qualifies even
    // though its sysfs entry still exists.
    appliance::SetProcDevices(0);
    EXPECT_EQ(CORVDiskIsDm("/dev/dm-0"), 0);
}

TEST_F(DeviceMapper, SlavesOfADeviceMapperDevice)
{
    appliance::AddDeviceMapper("dm-0", 0, {"sda", "sdb"});
    appliance::AddDeviceMapper("dm-1", 1, {"sdc"});
    EXPECT_EQ(Slaves(CORVDiskDmSlavesGet, "/dev/dm-0"), (Disks{0, {"sda", "sdb"}}));
    EXPECT_EQ(Slaves(CORVDiskDmSlavesGet, "/dev/dm-1"), (Disks{0, {"sdc"}}));
    // Any other device is its own physical disk.
    EXPECT_EQ(Slaves(CORVDiskDmSlavesGet, "/dev/sda3"), (Disks{0, {"sda"}}));

    appliance::Remove("/sys/devices/virtual/block/dm-1/slaves");
    EXPECT_EQ(Slaves(CORVDiskDmSlavesGet, "/dev/dm-1"), (Disks{-1, {}}));
    // The log names /sys/block/dm-1, which shows the library reads through the block link and
    // never touches the virtual path directly.
    EXPECT_TRUE(appliance::SyslogHas("slave path is not existed: /sys/block/dm-1/slaves/"));

    // Either a null device or a null output pointer is refused with -1 and its own log line.
    SzList *list = nullptr;
    EXPECT_EQ(CORVDiskDmSlavesGet(nullptr, &list), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument ((((void *)0) != szDevice))=[0]"));
    EXPECT_EQ(CORVDiskDmSlavesGet("/dev/dm-0", nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument ((NULL != ppslDiskList))=[0]"));
}

TEST_F(DeviceMapper, SlavesAreAwaitedWhileTheDeviceAssembles)
{
    using namespace std::chrono_literals;
    appliance::AddDeviceMapper("dm-0", 0, {"sda", "sdb"});
    appliance::AddDeviceMapper("dm-1", 1, {});
    appliance::AddDeviceMapper("dm-2", 2, {"sda", "sdb", "sdc"});
    appliance::SetClock(1700000000);
    EXPECT_EQ(Slaves(CORVDiskDmSlavesGet, "/dev/dm-0"), (Disks{0, {"sda", "sdb"}}));
    // A device whose slaves are present answers at once, without any pause on the clock.
    EXPECT_EQ(appliance::ClockElapsed(), 0s);
    // 22 looks, a second apart.
    EXPECT_EQ(Slaves(CORVDiskDmSlavesGet, "/dev/dm-1"), (Disks{-1, {}}));
    // Twenty-two looks have twenty-one one-second gaps between them, so an empty slaves directory
    // costs 21 s before the call gives up.
    EXPECT_EQ(appliance::ClockElapsed(), 21s);
    EXPECT_TRUE(appliance::SyslogHas("Failed to opendir /sys/block/dm-1/slaves/"));
    // The clock is reset so that the next ClockElapsed measures only dm-2's wait.
    appliance::SetClock(1700000000);
    EXPECT_EQ(Slaves(CORVDiskDmSlavesGet, "/dev/dm-2"), (Disks{-1, {}}));
    EXPECT_EQ(appliance::ClockElapsed(), 21s);
}

// The inode of a file, as "/proc/locks" shows it after the device numbers.
std::string InodeField(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    // /proc/locks writes major:minor:inode followed by a space. The leading colon and trailing
    // space stop inode 12 from matching inside 123 or 912.
    return ":" + std::to_string(st.st_ino) + " ";
}

// Whether a process or thread waits for a lock on the file.
bool LockAwaited(const std::string &path)
{
    const std::string inode = InodeField(path);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // In /proc/locks, a line with "->" is a blocked waiter rather than a holder.
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(DeviceMapper, EachLookAtTheSlavesStartsAfresh)
{
    // A stale third path that goes away while the device assembles: the
    // second look sees the two that stay. The virtual clock's file is held
    // so that the code's first pause waits, and the path goes meanwhile.
    appliance::AddDeviceMapper("dm-0", 0, {"sda", "sdb", "sdc"});
    appliance::SetClock(1700000000);
    const std::string clock = "/sim/platform/clock";
    corv::UniqueFd held(open(clock.c_str(), O_RDWR));
    ASSERT_TRUE(held.valid());
    // While this lock is held, the library's first pause blocks on the clock file instead of
    // returning.
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    std::future<Disks> looked = std::async(std::launch::async, [] { return Slaves(CORVDiskDmSlavesGet, "/dev/dm-0"); });
    // Polls for up to about ten seconds until the worker shows as waiting, so that sdc is removed
    // only after the first look has seen it.
    for (int i = 0; i < 10000 && !LockAwaited(clock); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(LockAwaited(clock));
    appliance::Remove("/sys/devices/virtual/block/dm-0/slaves/sdc");
    flock(held.get(), LOCK_UN);
    EXPECT_EQ(looked.get(), (Disks{0, {"sda", "sdb"}}));
    // Only one pause ran between the two looks, so the second look succeeded.
    EXPECT_EQ(appliance::ClockElapsed(), std::chrono::seconds(1));
}

TEST_F(DeviceMapper, PhysicalDisksWithoutMultipathAreTheDeviceItself)
{
    appliance::AddDeviceMapper("dm-0", 0, {"sda", "sdb"});
    // Without the multipath board key, a partition maps to its disk and a dm device is its own
    // physical disk.
    EXPECT_EQ(Slaves(CORVDiskDmPhysicalDisksGet, "/dev/sda3"), (Disks{0, {"sda"}}));
    EXPECT_EQ(Slaves(CORVDiskDmPhysicalDisksGet, "/dev/dm-0"), (Disks{0, {"dm-0"}}));
    char name[32];
    EXPECT_EQ(CORVDiskDmDiskNameGet("/dev/sdb", name, sizeof name), 0);
    EXPECT_STREQ(name, "sdb");
    // A zero-size buffer or a null buffer is refused with -1 before anything is written.
    EXPECT_EQ(CORVDiskDmDiskNameGet("/dev/sdb", name, 0), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument ((0 < cbDiskName))=[0]"));
    EXPECT_EQ(CORVDiskDmDiskNameGet("/dev/sdb", nullptr, 8), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument ((((void *)0) != szDiskName))=[0]"));
}

TEST_F(DeviceMapper, MultipathBoardLooksBeneathTheDevice)
{
    appliance::SetBoardKeys({{"support_multipath", "yes"}});
    appliance::AddDeviceMapper("dm-0", 0, {"sda", "sdb"});
    // With support_multipath set, the physical disks of dm-0 are its slaves.
    EXPECT_EQ(Slaves(CORVDiskDmPhysicalDisksGet, "/dev/dm-0"), (Disks{0, {"sda", "sdb"}}));
    char name[32];
    EXPECT_EQ(CORVDiskDmDiskNameGet("/dev/sdc", name, sizeof name), 0);
    EXPECT_STREQ(name, "sdc");

    // Running when any disk beneath it runs, asked in list order.
    appliance::WriteFile("/sys/block/sda/device/state", "offline\n");
    appliance::WriteFile("/sys/block/sdb/device/state", "offline\n");
    // Both slaves are offline, so the device is not running; bringing sdb back alone makes it
    // running.
    EXPECT_EQ(CORVDiskIsRunning("/dev/dm-0"), 0);
    appliance::WriteFile("/sys/block/sdb/device/state", "running\n");
    EXPECT_EQ(CORVDiskIsRunning("/dev/dm-0"), 1);
}

} // namespace
