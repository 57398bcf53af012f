/*
 * Tests the corelib volume routines under the appliance test fixture. The inputs are a volume
 * table file of whitespace-separated rows, tmpfs mounts standing in for volume devices, an
 * extended attribute on each volume root, and cluster config files. Table rows are parsed into
 * VolumeTableRow lists through a filter callback. The enumerators then combine those rows with
 * mounts, attributes and cluster state into VolInfo lists, with internal volumes sorted by number
 * ahead of external ones. Path parsing and root lookup work on strings alone. Results are owned
 * through RowsPtr and VolsPtr, and outcomes are checked through the corelib error code and the
 * syslog helpers of the fixture.
 */
#include "appliance.h"
#include "corelib.h"
#include "mount_helpers.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/xattr.h>
#include <syslog.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// Present in sanitizer builds only.
extern "C" int __lsan_do_recoverable_leak_check(void) __attribute__((weak));

namespace {

// Deleter that frees a whole row list through the library.
struct RowsFree {
    void operator()(VolumeTableRow *rows) const { CORVVolumeTableFree(rows); }
};
using RowsPtr = std::unique_ptr<VolumeTableRow, RowsFree>;
// Deleter that frees a whole VolInfo list through the library.
struct VolsFree {
    void operator()(VolInfo *list) const { CORVVolumeMountVolInfoFree(list); }
};
using VolsPtr = std::unique_ptr<VolInfo, VolsFree>;

// The volume table the routines read; each test writes it whole before making its calls.
constexpr const char *kTable = "/run/corvstorage/volumetab";

// Collects mount points in list order by following next.
std::vector<std::string> MountPoints(const VolInfo *list)
{
    std::vector<std::string> points;
    for (; list != nullptr; list = list->next) {
        points.emplace_back(list->szMountPoint);
    }
    return points;
}

// Stores exactly the given bytes with no terminator added, so tests can write values with or
// without a trailing zero byte. The ASSERT returns from this helper only, not from the calling
// test.
void SetAttr(const std::string &path, const std::string &value)
{
    ASSERT_EQ(setxattr(path.c_str(), "user.corv.vol.attr", value.data(), value.size(), 0), 0)
        << path << ": " << std::strerror(errno);
}

// Filter callback answering from a list, one answer per row.
struct Answers {
    // The answer for the n-th row seen; rows beyond the list get 0.
    std::vector<int> answers;
    std::vector<std::string> seen;
};
// Records each row's mount point and returns the answer at the same position. arg must point to an
// Answers whenever a row reaches this callback.
int Answer(const VolumeTableRow *row, void *arg)
{
    auto *answers = static_cast<Answers *>(arg);
    answers->seen.emplace_back(row->szMountPoint);
    size_t i = answers->seen.size() - 1;
    return i < answers->answers.size() ? answers->answers[i] : 0;
}

class Volumes : public appliance::ApplianceTest {
protected:
    // A volume of the table mounted as a tmpfs from its device.
    static void AddVolume(const std::string &device, const std::string &mountPoint, unsigned long flags = 0)
    {
        // Mounts a tmpfs at the mount point with the given mount flags, for example MS_RDONLY.
        testmount::Mount(device, mountPoint, "tmpfs", flags);
    }
    // Writes both files the cluster checks read: a join flag of "yes", and a config holding an id
    // and the given role.
    static void JoinCluster(const std::string &role)
    {
        appliance::WriteFile("/etc/corvinfo.conf", "join_znm_fmx=\"yes\"\n");
        appliance::WriteFile("/var/packages/Brickward/etc/corvgluster.conf",
                             "gluster_id=\"3f2a\"\nrole=\"" + role + "\"\n");
    }
};

TEST_F(Volumes, TableRowsAreParsedAndMalformedOnesSkipped)
{
    // Four rows are skipped: the blank line, /dev/md4 with five columns, /dev/md5 with seven, and
    // /dev/md6 with an unknown location. The tab-separated, space-padded USB row still parses.
    // Unknown words fall back to defaults: "weird" becomes no task, "other" becomes normal status
    // and "cnr-any" becomes the other container.
    appliance::WriteFile(kTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                 "/dev/md3 /volume2 crashed building loc-eunit cnr-eunit\n"
                                 "\n"
                                 "/dev/md4 /volume4 normal none loc-internal\n"
                                 "/dev/md5 /volume5 normal none loc-internal cnr-internal extra\n"
                                 "/dev/md6 /volume6 normal none loc-moon cnr-internal\n"
                                 "  /dev/sdq1\t/volumeUSB1/usbshare not_support weird  loc-usb   cnr-cross  \n"
                                 "/dev/sdr1 /volumeSATA1/satashare other none loc-esata cnr-any\n");
    WLIBCErrSet(0, nullptr, 0);
    Answers keepAll;
    // Every answer is 0, which keeps each row.
    const VolumeTableFilter filter{Answer, &keepAll};
    VolumeTableRow *raw = nullptr;
    // The call still succeeds; the skipped rows only leave ERR_VOLUME_TABLE set.
    ASSERT_EQ(CORVVolumeTableEnum(&raw, &filter), 0);
    RowsPtr rows(raw);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_VOLUME_TABLE);
    // Trouble reading the table is logged for debugging only.
    for (const char *logged : {"Invalid location [loc-moon] in volumetab column",
                               "Wrong volume table row format [/dev/md4 /volume4",
                               "Fail to parse volume table column from [/dev/md6 /volume6"}) {
        EXPECT_EQ(appliance::SyslogSeverityOf(logged), LOG_DEBUG) << logged;
    }

    using Row = std::tuple<std::string, std::string, int, int, int, int>;
    std::vector<Row> got;
    for (const VolumeTableRow *row = rows.get(); row != nullptr; row = row->next) {
        // Collects each parsed row as a tuple so the whole list can be compared in one check.
        got.emplace_back(row->szDevice, row->szMountPoint, row->status, row->task, row->location, row->container);
    }
    // Reverse file order.
    const std::vector<Row> expected = {
        {"/dev/sdr1", "/volumeSATA1/satashare", VOLUME_STATUS_NORMAL, VOLUME_TASK_NONE, VOLUME_LOC_ESATA,
         VOLUME_CNR_OTHER},
        {"/dev/sdq1", "/volumeUSB1/usbshare", VOLUME_STATUS_NOT_SUPPORT, VOLUME_TASK_NONE, VOLUME_LOC_USB,
         VOLUME_CNR_CROSS},
        {"/dev/md3", "/volume2", VOLUME_STATUS_CRASHED, VOLUME_TASK_BUILDING, VOLUME_LOC_EUNIT, VOLUME_CNR_EUNIT},
        {"/dev/md2", "/volume1", VOLUME_STATUS_NORMAL, VOLUME_TASK_NONE, VOLUME_LOC_INTERNAL,
         VOLUME_CNR_INTERNAL},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(Volumes, FilterAnswersDropStopAndAbort)
{
    appliance::WriteFile(kTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                 "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
                                 "/dev/md4 /volume3 normal none loc-internal cnr-internal\n"
                                 "/dev/md5 /volume4 normal none loc-internal cnr-internal\n");
    struct Case {
        std::vector<int> answers;
        int result;
        std::vector<std::string> kept;
        size_t seen;
    };
    // Answers per row: 0 and unknown values such as 7 keep the row, 1 drops it, 2 keeps it and
    // stops reading, and 3 stops and returns -1 with no rows. For {1,0,2,0}: /volume1 is dropped,
    // /volume2 kept, /volume3 kept, then reading stops, so three rows are seen. Kept rows come out
    // in reverse file order.
    const Case cases[] = {
        {{0, 1, 7, 0}, 0, {"/volume4", "/volume3", "/volume1"}, 4}, // unknown answers keep
        {{1, 0, 2, 0}, 0, {"/volume3", "/volume2"}, 3},
        {{0, 0, 3, 0}, -1, {}, 3},
    };
    for (const Case &c : cases) {
        Answers answers{c.answers, {}};
        const VolumeTableFilter filter{Answer, &answers};
        VolumeTableRow *raw = nullptr;
        EXPECT_EQ(CORVVolumeTableEnum(&raw, &filter), c.result);
        RowsPtr rows(raw);
        std::vector<std::string> kept;
        for (const VolumeTableRow *row = rows.get(); row != nullptr; row = row->next) {
            kept.emplace_back(row->szMountPoint);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(answers.seen.size(), c.seen);
    }

    // A USB row passes the external mask but not the internal one; a null mask drops the row and a
    // null row aborts.
    VolumeTableRow row{};
    row.location = VOLUME_LOC_USB;
    uint32_t external = VOLUME_LOC_EXTERNAL_ALL;
    uint32_t internal = VOLUME_LOC_INTERNAL_ALL;
    EXPECT_EQ(CORVVolumeTableLocationFilter(&row, &external), VOLUME_TABLE_KEEP);
    EXPECT_EQ(CORVVolumeTableLocationFilter(&row, &internal), VOLUME_TABLE_DROP);
    EXPECT_EQ(CORVVolumeTableLocationFilter(&row, nullptr), VOLUME_TABLE_DROP);
    EXPECT_EQ(CORVVolumeTableLocationFilter(nullptr, &external), VOLUME_TABLE_ABORT);

    VolumeTableRow *untouched = &row;
    // A null output pointer is rejected with ERR_INVALID_ARGUMENT and a log line.
    EXPECT_EQ(CORVVolumeTableEnum(nullptr, nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(appliance::SyslogHas("Bad parameters"));
    const VolumeTableFilter keep{Answer, nullptr};
    appliance::Remove(kTable);
    // With the table removed, no row is read, so Answer is never called with its null arg. The
    // call returns 0 and leaves the output pointer as it was.
    EXPECT_EQ(CORVVolumeTableEnum(&untouched, &keep), 0);
    EXPECT_EQ(untouched, &row);
}

TEST_F(Volumes, NoTableMeansNoVolumesAndNoError)
{
    // A stale error is set first to show that a missing table resets the code to ERR_NONE.
    WLIBCErrSet(ERR_READ, "elsewhere.cpp", 1);
    EXPECT_EQ(CORVVolumeMountVolInfoEnum(0, 0), nullptr);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_NONE);
    EXPECT_EQ(CORVVolumeMountVolAllEnum(0, 0xF, 0), nullptr);
}

TEST_F(Volumes, AllVolumesInternalSortedThenExternalInTableOrder)
{
    // /volume2 is read-only, /volume1 is marked crashed in the table, and /volume10 exists only as
    // a directory with nothing mounted on it.
    AddVolume("/dev/md3", "/volume2", MS_RDONLY);
    AddVolume("/dev/md2", "/volume1");
    AddVolume("/dev/sdq1", "/volumeUSB1/usbshare1");
    AddVolume("/dev/sdr1", "/volumeSATA1/satashare");
    appliance::MakeDir("/volume10");
    appliance::WriteFile(kTable, "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
                                 "/dev/md9 /volume10 normal none loc-eunit cnr-eunit\n"
                                 "/dev/md2 /volume1 crashed none loc-internal cnr-internal\n"
                                 "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-other\n"
                                 "/dev/sdq1 /volumeUSB1/usbshare1 normal none loc-usb cnr-other\n");
    // With mask 0xF every row of this table is listed. Internal volumes are ordered by number (1,
    // 2, 10, not the file order), and external ones follow.
    VolsPtr all(CORVVolumeMountVolAllEnum(0, 0xF, 0));
    EXPECT_EQ(MountPoints(all.get()), (std::vector<std::string>{"/volume1", "/volume2", "/volume10",
                                                                "/volumeSATA1/satashare", "/volumeUSB1/usbshare1"}));
    using Fields = std::tuple<int, int, int, int, std::string, int, int>;
    std::vector<Fields> got;
    for (const VolInfo *v = all.get(); v != nullptr; v = v->next) {
        // Unmounted volumes have no file system info, so their sizes read 0 and fsType reads -1.
        got.emplace_back(v->number, v->kind, v->container, v->fsType, v->szDevice, v->hasFSInfo, v->usable);
        if (v->hasFSInfo) {
            EXPECT_EQ(v->cbTotal, 4u * 1024 * 1024) << v->szMountPoint;
            EXPECT_GT(v->cbAvail, 0u) << v->szMountPoint;
        } else {
            EXPECT_EQ(v->cbTotal, 0u);
            EXPECT_EQ(v->cbAvail, 0u);
        }
    }
    // Only the two external volumes are usable. Each external volume's number comes from its path,
    // as with volumeSATA1.
    const std::vector<Fields> expected = {
        {1, VOLUME_KIND_INTERNAL, VOLUME_CNR_INTERNAL, FS_TYPE_EXT3, "/dev/md2", 1, 0}, // crashed
        {2, VOLUME_KIND_INTERNAL, VOLUME_CNR_INTERNAL, FS_TYPE_EXT3, "/dev/md3", 1, 0}, // read-only
        {10, VOLUME_KIND_INTERNAL, VOLUME_CNR_EUNIT, -1, "/dev/md9", 0, 0},            // not mounted
        {1, VOLUME_KIND_SATA, VOLUME_CNR_OTHER, FS_TYPE_EXT3, "/dev/sdr1", 1, 1},
        {1, VOLUME_KIND_USB, VOLUME_CNR_OTHER, FS_TYPE_EXT3, "/dev/sdq1", 1, 1},
    };
    EXPECT_EQ(got, expected);

    // A single location bit restricts the list to that location.
    VolsPtr usbOnly(CORVVolumeMountVolAllEnum(0, VOLUME_LOC_USB, 0));
    EXPECT_EQ(MountPoints(usbOnly.get()), std::vector<std::string>{"/volumeUSB1/usbshare1"});
    VolsPtr internalOnly(CORVVolumeMountVolAllEnum(0, VOLUME_LOC_INTERNAL, 0));
    EXPECT_EQ(MountPoints(internalOnly.get()), (std::vector<std::string>{"/volume1", "/volume2", "/volume10"}));

    // First-only: the last internal line of the file, then the first external one.
    VolsPtr first(CORVVolumeMountVolAllEnum(1, 0xF, 0));
    // Both picks are the rows written last in the file for their part: md2 among internal rows,
    // and the USB row among external ones.
    EXPECT_EQ(MountPoints(first.get()), (std::vector<std::string>{"/volume1", "/volumeUSB1/usbshare1"}));
}

TEST_F(Volumes, UnparsableMountPointFailsTheWholeBuild)
{
    AddVolume("/dev/md2", "/volume1");
    appliance::WriteFile(kTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                 "/dev/md3 /volume1abc normal none loc-internal cnr-internal\n");
    // One unparsable internal mount point makes the whole internal enumeration return null with
    // ERR_VOLUME_LIST.
    EXPECT_EQ(CORVVolumeMountVolInfoEnum(0, 0), nullptr);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_VOLUME_LIST);
    EXPECT_TRUE(appliance::SyslogHas("Failed to parse volume path: /volume1abc"));

    // A failing external part leaves the internal volumes.
    appliance::WriteFile(kTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                 "/dev/sdq1 /data normal none loc-usb cnr-other\n");
    // An unparsable external path drops only the external part and logs it.
    VolsPtr all(CORVVolumeMountVolAllEnum(0, 0xF, 0));
    EXPECT_EQ(MountPoints(all.get()), std::vector<std::string>{"/volume1"});
    EXPECT_TRUE(appliance::SyslogHas("Failed to parse volume path: /data"));
    EXPECT_TRUE(appliance::SyslogHas("Fail to enum external volume"));

    // The caller's list keeps its records and gains none.
    VolInfo *kept = static_cast<VolInfo *>(calloc(1, sizeof(VolInfo)));
    // The caller's record is owned here so that it is freed even though the call fails.
    VolsPtr owner(kept);
    VolumeTableRow rows[2] = {};
    std::strcpy(rows[0].szMountPoint, "/volume1");
    rows[0].location = VOLUME_LOC_USB;
    rows[0].next = &rows[1];
    std::strcpy(rows[1].szMountPoint, "/nowhere");
    rows[1].location = VOLUME_LOC_USB;
    VolInfo *list = kept;
    // The second row's path does not parse, so the call fails.
    EXPECT_EQ(CORVVolumeInfoListGetByTable(&list, rows, 0, 0), -1);
    // The caller's list gains nothing, not even a record for the parsable first row.
    EXPECT_EQ(list, kept);
    EXPECT_EQ(kept->next, nullptr);
}

TEST_F(Volumes, SortIsASelectionSortByNumber)
{
    struct Case {
        std::vector<int> numbers;
        std::vector<int> order; // indexes of the input nodes, as sorted
    };
    // Result orders traced from the code: for {2, 2, 1} the 1 comes first, then node 1 before node
    // 0; for {3, 1, 2} the order is nodes 1, 2, 0.
    const Case cases[] = {
        {{2, 2, 1}, {2, 1, 0}}, // equal numbers do not keep their order
        {{3, 1, 2}, {1, 2, 0}},
        {{5, 4, 3, 2, 1}, {4, 3, 2, 1, 0}},
        {{1, 2, 3}, {0, 1, 2}},
        {{7}, {0}},
    };
    for (const Case &c : cases) {
        std::vector<VolInfo> nodes(c.numbers.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].number = c.numbers[i];
            nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        std::vector<int> order;
        // The sort relinks the given nodes and returns the new head; the order is read back as
        // indexes by pointer difference.
        for (VolInfo *v = CORVVolumeMountVolInfoSort(&nodes[0]); v != nullptr; v = v->next) {
            order.push_back(static_cast<int>(v - nodes.data()));
        }
        EXPECT_EQ(order, c.order);
    }
    // A null list sorts to null.
    EXPECT_EQ(CORVVolumeMountVolInfoSort(nullptr), nullptr);
}

TEST_F(Volumes, AttributeBitHidesAVolume)
{
    AddVolume("/dev/md2", "/volume1");
    AddVolume("/dev/md3", "/volume2");
    AddVolume("/dev/md4", "/volume3");
    AddVolume("/dev/sdq1", "/volumeUSB1/usbshare1");
    SetAttr("/volume1", std::string("6\0", 2));     // hidden
    SetAttr("/volume2", "6");                        // no terminating byte: unreadable
    SetAttr("/volume3", std::string("1\0", 2));     // shown
    SetAttr("/volumeUSB1/usbshare1", std::string("2\0", 2)); // not checked outside
    appliance::WriteFile(kTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                 "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
                                 "/dev/md4 /volume3 normal none loc-internal cnr-internal\n"
                                 "/dev/sdq1 /volumeUSB1/usbshare1 normal none loc-usb cnr-other\n");
    // /volume1 is hidden by its value of 6 and /volume2 is left out because its attribute cannot
    // be read. /volume3, with 1, is shown, and the USB volume is listed whatever its attribute
    // says.
    VolsPtr shown(CORVVolumeMountVolAllEnum(0, 0xF, 0));
    EXPECT_EQ(MountPoints(shown.get()), (std::vector<std::string>{"/volume3", "/volumeUSB1/usbshare1"}));
    // The unreadable attribute is logged as such.
    EXPECT_TRUE(appliance::SyslogHas("Failed to get volume attribute over [/volume2]"));
    // Hidden volumes come back with WITH_HIDDEN; the unreadable /volume2 does not, and this
    // enumerator lists internal volumes only.
    VolsPtr withHidden(CORVVolumeMountVolInfoEnum(0, VOLUME_ENUM_WITH_HIDDEN));
    EXPECT_EQ(MountPoints(withHidden.get()), (std::vector<std::string>{"/volume1", "/volume3"}));
    // External volumes are never hidden, whatever the flags.
    VolsPtr external(CORVVolumeMountVolAllEnum(0, VOLUME_LOC_USB, VOLUME_ENUM_WITH_HIDDEN));
    EXPECT_EQ(MountPoints(external.get()), std::vector<std::string>{"/volumeUSB1/usbshare1"});
}

TEST_F(Volumes, RecordsOfDroppedRowsAreFreed)
{
    AddVolume("/dev/md2", "/volume1");
    AddVolume("/dev/md3", "/volume2");
    AddVolume("/dev/md4", "/volume3");
    // Each volume is dropped for a different reason: a hiding value on /volume1, an unreadable
    // value on /volume2, and a brick directory on /volume3 once the node is joined with role 1.
    SetAttr("/volume1", std::string("2\0", 2));
    SetAttr("/volume2", "2");
    JoinCluster("1");
    appliance::MakeDir("/volume3/vol3@brick");
    appliance::WriteFile(kTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                 "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
                                 "/dev/md4 /volume3 normal none loc-internal cnr-internal\n");
    for (int i = 0; i < 3; ++i) {
        // Dropping every row yields null without an error. The three repeats give any leaked
        // records a chance to pile up before the leak check.
        EXPECT_EQ(CORVVolumeMountVolInfoEnum(0, 0), nullptr); // every row dropped
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_NONE);
    }
    // The weak symbol resolves to null outside sanitizer builds, so the leak check runs only where
    // it exists.
    if (__lsan_do_recoverable_leak_check != nullptr) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
}

TEST_F(Volumes, BrickHoldersAreLeftOutOnStorageNodes)
{
    AddVolume("/dev/md2", "/volume1");
    AddVolume("/dev/md3", "/volume2");
    // A directory named with @brick makes /volume1 a brick holder; a plain file named brick on
    // /volume2 does not.
    appliance::MakeDir("/volume1/gv0@brick");
    appliance::WriteFile("/volume2/brick", "not one");
    appliance::WriteFile(kTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
                                 "/dev/md3 /volume2 normal none loc-internal cnr-internal\n");
    // Not joined: no volume is a brick holder.
    EXPECT_EQ(CORVVolumeIsUsedByGlusterfs("/volume1/x"), 0);
    // Without a join, both volumes are listed.
    VolsPtr unjoined(CORVVolumeMountVolInfoEnum(0, 0));
    EXPECT_EQ(MountPoints(unjoined.get()), (std::vector<std::string>{"/volume1", "/volume2"}));

    JoinCluster("1");
    // A path inside a volume is judged by the volume root it lies in.
    EXPECT_EQ(CORVVolumeIsUsedByGlusterfs("/volume1/x"), 1);
    EXPECT_EQ(CORVVolumeIsUsedByGlusterfs("/volume2"), 0);
    EXPECT_EQ(CORVVolumeIsUsedByGlusterfs("/volumeUSB1/usbshare1"), 0);
    EXPECT_EQ(CORVVolumeIsUsedByGlusterfs("/volume9"), -1); // root unreadable
    // A path outside any volume, or a null path, yields -1.
    EXPECT_EQ(CORVVolumeIsUsedByGlusterfs("/data"), -1);
    EXPECT_EQ(CORVVolumeIsUsedByGlusterfs(nullptr), -1);
    VolsPtr joined(CORVVolumeMountVolInfoEnum(0, 0));
    EXPECT_EQ(MountPoints(joined.get()), std::vector<std::string>{"/volume2"});
    // WITH_BRICKS brings back the brick holder.
    VolsPtr withBricks(CORVVolumeMountVolInfoEnum(0, VOLUME_ENUM_WITH_BRICKS));
    EXPECT_EQ(MountPoints(withBricks.get()), (std::vector<std::string>{"/volume1", "/volume2"}));
}

TEST_F(Volumes, ClusterRoleNeedsJoinIdAndARoleInRange)
{
    const std::string conf = "/var/packages/Brickward/etc/corvgluster.conf";
    struct Case {
        const char *szJoined;
        const char *szConf; // null: no file
        int role;
        int storageNode;
    };
    // The join flag matches "YES" regardless of case. The role counts only with an id present and
    // a value from 1 to 15, so 16, 0, a missing id or a missing file all give 0. Here only role 1
    // is a storage node.
    const Case cases[] = {
        {"no", "gluster_id=\"a1\"\nrole=\"1\"\n", 0, 0},
        {"YES", "gluster_id=\"a1\"\nrole=\"1\"\n", 1, 1},
        {"yes", "gluster_id=\"a1\"\nrole=\"6\"\n", 6, 0},
        {"yes", "gluster_id=\"a1\"\nrole=\"16\"\n", 0, 0},
        {"yes", "gluster_id=\"a1\"\nrole=\"0\"\n", 0, 0},
        {"yes", "role=\"1\"\n", 0, 0},
        {"yes", nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        appliance::WriteFile("/etc/corvinfo.conf", std::string("join_znm_fmx=\"") + c.szJoined + "\"\n");
        if (c.szConf != nullptr) {
            appliance::WriteFile(conf, c.szConf);
        } else {
            appliance::Remove(conf);
        }
        EXPECT_EQ(CORVGlusterRoleGet(), c.role) << c.szJoined << " " << (c.szConf ? c.szConf : "-");
        EXPECT_EQ(CORVGlusterIsStorageNode(), c.storageNode) << (c.szConf ? c.szConf : "-");
    }
    JoinCluster("6");
    // Role 6 includes bit 0x4 but not 0x1.
    EXPECT_EQ(CORVGlusterRoleHas(0x4), 1);
    EXPECT_EQ(CORVGlusterRoleHas(0x1), 0);
    EXPECT_EQ(CORVGlusterConfRoleGet(), 6);
    char szId[64];
    // Returns 5 for "3f2a": four characters plus the terminator.
    EXPECT_EQ(CORVGlusterIdGet(szId, sizeof szId), 5);
    EXPECT_STREQ(szId, "3f2a");
    // A buffer size of 63 is refused even though 64 is accepted and the id needs only 5.
    EXPECT_EQ(CORVGlusterIdGet(szId, 63), -1);
    EXPECT_EQ(CORVGlusterConfValueGet(nullptr, szId, sizeof szId), -1);
    // A missing key is not an error: the call returns 0.
    EXPECT_EQ(CORVGlusterConfValueGet("missing", szId, sizeof szId), 0);
    appliance::WriteFile("/etc/corvinfo.conf", "join_znm_fmx=\"no\"\n");
    // Once the node is no longer joined, the id reads as absent even though the config still holds
    // it.
    EXPECT_EQ(CORVGlusterIdGet(szId, sizeof szId), 0);
}

TEST_F(Volumes, PathParse)
{
    struct Case {
        const char *szPath;
        int result;
        int number;
        int kind;
    };
    // A bare "/volume" parses as number 0. Trailing text fails internal and X paths but is
    // accepted after the USB and Gluster numbers. Snapshot roots and paths outside /volume are not
    // parsed.
    const Case cases[] = {
        {"/volume1", 1, 1, VOLUME_KIND_INTERNAL},
        {"/volume12/share/x", 1, 12, VOLUME_KIND_INTERNAL},
        {"/volume", 1, 0, VOLUME_KIND_INTERNAL},
        {"/volume1abc", 0, 0, 0},
        {"/volume1.snap_2", 0, 0, 0},
        {"/volumeX2/a", 1, 2, VOLUME_KIND_X},
        {"/volumeX2b", 0, 0, 0},
        {"/volumeUSB1abc", 1, 1, VOLUME_KIND_USB},
        {"/volumeUSB", 1, 0, VOLUME_KIND_USB},
        {"/volumeSATA3/satashare", 1, 3, VOLUME_KIND_SATA},
        {"/volumeGluster7x", 1, 7, VOLUME_KIND_GLUSTER},
        {"/data/volume1", 0, 0, 0},
    };
    for (const Case &c : cases) {
        VolumePath path{};
        EXPECT_EQ(CORVVolumePathParse(c.szPath, &path), c.result) << c.szPath;
        if (c.result == 1) {
            EXPECT_EQ(path.number, c.number) << c.szPath;
            EXPECT_EQ(path.kind, c.kind) << c.szPath;
        }
    }
    // The unsupported internal path is logged.
    EXPECT_TRUE(appliance::SyslogHas("NOT supported volume path: /volume1abc"));
    VolumePath path{};
    // Each null argument is refused, with ERR_INVALID_ARGUMENT.
    EXPECT_EQ(CORVVolumePathParse(nullptr, &path), -1);
    EXPECT_EQ(CORVVolumePathParse("/volume1", nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

TEST_F(Volumes, PathRoot)
{
    struct Case {
        const char *szPath;
        const char *szRoot; // null: no root
        int kind;
    };
    // USB and SATA roots take two components, and the second must start with usbshare or
    // satashare, with or without a suffix. Other kinds take the first component, snapshot suffix
    // included.
    const Case cases[] = {
        {"/volume1.snap_3/dir/f", "/volume1.snap_3", VOLUME_KIND_INTERNAL},
        {"/volume3", "/volume3", VOLUME_KIND_INTERNAL},
        {"/volume2/share/f", "/volume2", VOLUME_KIND_INTERNAL},
        {"/volumeGluster4/x", "/volumeGluster4", VOLUME_KIND_GLUSTER},
        {"/volumeX5/x", "/volumeX5", VOLUME_KIND_X},
        {"/volumeUSB2/usbshare1-2/photos/a.jpg", "/volumeUSB2/usbshare1-2", VOLUME_KIND_USB},
        {"/volumeUSB2/usbshare/photos", "/volumeUSB2/usbshare", VOLUME_KIND_USB},
        {"/volumeUSB2/other/photos", nullptr, 0},
        {"/volumeSATA1/satashare/x", "/volumeSATA1/satashare", VOLUME_KIND_SATA},
        {"/volumeSATA1/satashare2-1/x", "/volumeSATA1/satashare2-1", VOLUME_KIND_SATA},
        {"/volumeSATA1/other/x", nullptr, 0},
        {"/volumeSATA/satashare1-3/x", "/volumeSATA/satashare1-3", VOLUME_KIND_SATA},
        {"/volumeSATA/satashare/x", "/volumeSATA/satashare", VOLUME_KIND_SATA},
        {"/data/x", nullptr, 0},
    };
    for (const Case &c : cases) {
        VolumePathRoot root{};
        EXPECT_EQ(CORVVolumePathRootGet(c.szPath, &root), c.szRoot ? 0 : -1) << c.szPath;
        if (c.szRoot != nullptr) {
            EXPECT_STREQ(root.szRoot, c.szRoot) << c.szPath;
            EXPECT_EQ(root.kind, c.kind) << c.szPath;
        }
    }
    // A share name longer than the root field is cut, never overrun.
    const std::string longShare = "/volumeUSB1/usbshare" + std::string(300, 'z') + "/f";
    // The root field is zeroed first, so the length check below measures only what the call wrote.
    VolumePathRoot root{};
    EXPECT_EQ(CORVVolumePathRootGet(longShare.c_str(), &root), 0);
    // The cut root fills the field up to its last byte, which holds the terminator.
    EXPECT_EQ(std::strlen(root.szRoot), sizeof root.szRoot - 1);
    EXPECT_EQ(CORVVolumePathRootGet(nullptr, &root), -1);
}

TEST_F(Volumes, AttributeValues)
{
    AddVolume("/dev/md2", "/volume1");
    AddVolume("/dev/sdq1", "/volumeUSB1/usbshare1");
    struct Case {
        bool set;
        std::string value;
        int result;
        int attr;
    };
    // In every outcome attr is overwritten, with 1 when nothing usable is read. A trailing newline
    // is accepted, while a value with no terminator, non-numeric text or a value too long for the
    // read buffer leaves 1. Only the last two cases, along with the no-terminator case, return -1
    // or 0 as listed.
    const Case cases[] = {
        {false, "", 0, 1},
        {true, std::string("6\0", 2), 0, 6},
        {true, "12\n", 0, 12},
        {true, "6", -1, 1},
        {true, "", 0, 1},
        {true, std::string("abc\0", 4), -1, 1},
        {true, std::string(2000, '7'), 0, 1}, // larger than is read
    };
    for (const Case &c : cases) {
        removexattr("/volume1", "user.corv.vol.attr");
        if (c.set) {
            SetAttr("/volume1", c.value);
        }
        int32_t attr = -5;
        EXPECT_EQ(CORVVolumeAttributeGet("/volume1/share/f", &attr), c.result) << c.value.size();
        EXPECT_EQ(attr, c.attr) << c.value.size();
    }
    // Trouble reading an attribute is information, not an error.
    EXPECT_EQ(appliance::SyslogSeverityOf("Failed to read formatted data from string"), LOG_INFO);
    EXPECT_EQ(appliance::SyslogSeverityOf("Failed to get xattr[user.corv.vol.attr] on path[/volume1], errno:[34]"),
              LOG_INFO);

    SetAttr("/volumeUSB1/usbshare1", std::string("2\0", 2));
    int32_t attr = -5;
    // An external volume's attribute is not read: the call succeeds with the default 1 and logs
    // the location.
    EXPECT_EQ(CORVVolumeAttributeGet("/volumeUSB1/usbshare1/f", &attr), 0);
    EXPECT_EQ(attr, 1);
    EXPECT_TRUE(appliance::SyslogHas("Device location[4] of path[/volumeUSB1/usbshare1/f] is not internal"));
    // A path outside any volume fails, and a null path fails with ERR_INVALID_ARGUMENT.
    EXPECT_EQ(CORVVolumeAttributeGet("/data", &attr), -1);
    EXPECT_EQ(CORVVolumeAttributeGet(nullptr, &attr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

} // namespace
