// The disk library's files in "/tmp" (the eraser registry, the enumeration
// cache and the attribute database's copy): any local user can create a file
// there. Only a regular file of root's that no one else may write is read;
// anything else planted at the name counts as no file at all, and none of it
// may hang the caller.
#include "appliance_system.h"
#include "disk_fixture.h"
#include "fixture_files.h"
#include "hwlib.h"
#include "json_ptr.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using disktest::DiskTest;

constexpr const char *kRegistry = "/tmp/diskerasingpid";
constexpr const char *kCache = "/tmp/enumlist_det";
constexpr uid_t kNobody = 65534;

// What is planted at a file's name.
enum class Planted { kRootsFile, kFifo, kLinkToRootsFile, kOthersFile, kRootsFileAnyoneMayWrite };

struct PlantedCase {
    const char *what;
    Planted kind;
};
const PlantedCase kPlanted[] = {
    {"root's regular file", Planted::kRootsFile},
    {"FIFO of another account", Planted::kFifo},
    {"link to root's regular file", Planted::kLinkToRootsFile},
    {"regular file of another account", Planted::kOthersFile},
    {"root's regular file that anyone may write", Planted::kRootsFileAnyoneMayWrite},
};

// Plants `content` at `path` in the given way. The link's target is a
// root-owned file elsewhere, and the link itself is root's, so that the
// kernel's protection of links in sticky directories would not stop it.
void Plant(const std::string &path, Planted kind, const std::string &content)
{
    appliance::Remove(path);
    switch (kind) {
    case Planted::kRootsFile:
        appliance::WriteFile(path, content);
        break;
    case Planted::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << strerror(errno);
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        break;
    case Planted::kLinkToRootsFile: {
        const std::string target = "/run/planted" + path;
        appliance::WriteFile(target, content);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << strerror(errno);
        break;
    }
    case Planted::kOthersFile:
        appliance::WriteFile(path, content, 0666);
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        break;
    case Planted::kRootsFileAnyoneMayWrite:
        appliance::WriteFile(path, content, 0666);
        break;
    }
}

// A cache record naming a disk at `path`.
std::string Record(int index, const std::string &name, const std::string &path)
{
    DISK_ENUM_RECORD record;
    memset(&record, 0, sizeof record);
    record.index = index;
    record.pciSlot = -1;
    record.container = DISK_CONTAINER_INTERNAL;
    snprintf(record.szName, sizeof record.szName, "%s", name.c_str());
    snprintf(record.szPath, sizeof record.szPath, "%s", path.c_str());
    snprintf(record.szModel, sizeof record.szModel, "CACHED MODEL");
    record.size = 4000787030016ULL;
    record.logicalBlockSize = 512;
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

struct Listed {
    std::string path;
    int secureErasing;
    bool operator==(const Listed &) const = default;
};
void PrintTo(const Listed &listed, std::ostream *os)
{
    *os << "{" << listed.path << " " << listed.secureErasing << "}";
}

std::vector<Listed> Paths(const DISK_LIST *list)
{
    std::vector<Listed> paths;
    for (; list != nullptr; list = list->next) {
        paths.push_back({list->info->szPath, list->info->secureErasing});
    }
    return paths;
}

// The board's two disks: one of the maker's drives in bay 1 (its vendor as
// the kernel shows it) and another maker's disk in bay 2.
class PlantedTmpFiles : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        AddInternalDisk(1, {.model = "HAT5300-4T", .vendor = "Corvanta", .serial = "MAKER0001"});
        AddInternalDisk(2, {.serial = "OTHER0002"});
    }

    // What the pre-upgrade check does with the maker's drives: enumerate
    // them, then read each one's model, firmware and serial for its verdict.
    static std::vector<Listed> CheckMakersDrives()
    {
        DISK_LIST *drives = nullptr;
        EXPECT_GE(CORVDriveBundleDriveEnum(&drives), 0);
        for (const DISK_LIST *node = drives; node != nullptr; node = node->next) {
            CORVDiskCompatibilityGet(node->info->szPath, 31000, 0, 1);
        }
        std::vector<Listed> paths = Paths(drives);
        CORVDiskListFree(drives);
        return paths;
    }

    // Requests that read a drive's identity or its power mode.
    static std::vector<std::string> IdentifyOrPowerMode(const std::string &disk)
    {
        std::vector<std::string> found;
        for (const auto &line : appliance::DiskCommands(disk)) {
            for (const char *request : {"HDIO_GET_IDENTITY", "HDIO_DRIVE_CMD ec", "HDIO_DRIVE_CMD a1",
                                        "HDIO_DRIVE_CMD e5"}) {
                if (line.rfind(request, 0) == 0) {
                    found.push_back(line);
                }
            }
        }
        return found;
    }
};

TEST_F(PlantedTmpFiles, EraserRegistryCountsOnlyAsRootsRegularFile)
{
    // The maker's drive is being erased by a living process (this one).
    const std::string registry = "/dev/sda=" + std::to_string(getpid()) + "\n";
    for (const auto &c : kPlanted) {
        SCOPED_TRACE(c.what);
        Plant(kRegistry, c.kind, registry);
        const int erasing = c.kind == Planted::kRootsFile ? 1 : 0;
        EXPECT_EQ(CORVDiskIsSecureErasing("/dev/sda"), erasing);

        DISK_INFO *info = nullptr;
        ASSERT_EQ(CORVDiskInfoGet("/dev/sda", &info), 1);
        EXPECT_EQ(info->secureErasing, erasing);
        CORVDiskInfoFree(info);

        // The enumeration that "updater -p" makes.
        DISK_LIST *drives = nullptr;
        EXPECT_EQ(CORVDriveBundleDriveEnum(&drives), 1);
        EXPECT_EQ(Paths(drives), (std::vector<Listed>{{"/dev/sda", erasing}}));
        CORVDiskListFree(drives);
    }
    // What is planted stays as it was.
    struct stat st;
    ASSERT_EQ(lstat(kRegistry, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(appliance::ReadFile(kRegistry), registry);
}

TEST_F(PlantedTmpFiles, EnumerationCacheCountsOnlyAsRootsRegularFile)
{
    appliance::StartProcess({"hwevd"});
    const std::vector<Listed> live = {{"/dev/sda", 0}, {"/dev/sdb", 0}};
    for (const auto &c : kPlanted) {
        SCOPED_TRACE(c.what);
        Plant(kCache, c.kind, Record(26, "sdz", "/dev/sdz"));
        DISK_LIST *list = nullptr;
        const int count = CORVDiskInfoEnum(nullptr, &list);
        const std::vector<Listed> expected =
            c.kind == Planted::kRootsFile ? std::vector<Listed>{{"/dev/sdz", 0}} : live;
        EXPECT_EQ(count, static_cast<int>(expected.size()));
        EXPECT_EQ(Paths(list), expected);
        CORVDiskListFree(list);
    }
}

TEST_F(PlantedTmpFiles, ForeignCacheRecordCannotAimTheCheckAtAnotherDisk)
{
    appliance::StartProcess({"hwevd"});
    // What the check sends each disk when there is no cache.
    EXPECT_EQ(CheckMakersDrives(), (std::vector<Listed>{{"/dev/sda", 0}}));
    const std::vector<std::string> makersDrive = appliance::DiskCommands("sda");
    const std::vector<std::string> otherDisk = appliance::DiskCommands("sdb");
    appliance::ClearDiskCommands("sda");
    appliance::ClearDiskCommands("sdb");

    // Another account's cache lists one internal disk: a link named after
    // the maker's drive that leads to the other disk.
    ASSERT_EQ(symlink("/dev/sdb", "/tmp/sda"), 0);
    Plant(kCache, Planted::kOthersFile, Record(1, "sda", "/tmp/sda"));
    EXPECT_EQ(CheckMakersDrives(), (std::vector<Listed>{{"/dev/sda", 0}}));
    EXPECT_EQ(appliance::DiskCommands("sda"), makersDrive);
    EXPECT_EQ(appliance::DiskCommands("sdb"), otherDisk);
    EXPECT_EQ(IdentifyOrPowerMode("sdb"), std::vector<std::string>{});
}

// The attribute database's copy in "/tmp": only root's own regular file that
// no one else may write is read; anything else is replaced by a new copy of
// the system's database, never written through.
TEST_F(DiskTest, AttributeDatabaseCopyCountsOnlyAsRootsOwnFile)
{
    constexpr const char *kCopy = "/tmp/drive_attribute.db";
    AddInternalDisk(1, {.rotational = false, .model = "SAT5210-480G"});
    disktest::LayFixture("drive_attribute.db", "/var/lib/drive_attribute/drive_attribute.db");
    const std::string forged = "{\"SAT5210-480G\": {\"is_bundle\": 1, \"bad_block_cnt_thr\": 99}}\n";
    for (const auto &c : kPlanted) {
        SCOPED_TRACE(c.what);
        Plant(kCopy, c.kind, forged);
        corv::JsonPtr entry(CORVDriveBundleDriveAttributeDbGet("/dev/sda"));
        ASSERT_TRUE(entry);
        json_object *threshold = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(entry.get(), "bad_block_cnt_thr", &threshold));
        EXPECT_EQ(json_object_get_int(threshold), c.kind == Planted::kRootsFile ? 99 : 40);
        if (c.kind != Planted::kRootsFile) {
            struct stat st;
            ASSERT_EQ(lstat(kCopy, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }
    EXPECT_EQ(appliance::ReadFile("/run/planted/tmp/drive_attribute.db"), forged);
}

} // namespace
