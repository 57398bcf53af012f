/*
 * Tests the file-system routines against mounts made with testmount::Mount and mount tables
 * substituted through testmount::TableOverlay. CORVFSInfoGet and FSInfoGetAll build FS_INFO
 * records, CORVFSGetFSAvailSize and CORVFSPathEnum read sizes and mount points, and CORVFSMkdirP
 * creates chains of directories. Records and lists come back as raw pointers, and InfoPtr and
 * ListPtr pass them to CORVFSInfoFree and WLIBCSzListFree. An array from FSInfoGetAll is released
 * with std::free only after each of its elements has been wrapped. The MkdirP fixture gives its
 * tests a scratch directory and a known umask.
 */
#include "appliance.h"
#include "corelib.h"
#include "mount_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Deleter that passes records to CORVFSInfoFree, which also accepts null, as BadArgumentsFail
// shows.
struct InfoFree {
    void operator()(FS_INFO *info) const { CORVFSInfoFree(info); }
};
using InfoPtr = std::unique_ptr<FS_INFO, InfoFree>;
// Deleter for the lists built by MakeList or extended by CORVFSPathEnum.
struct ListFree {
    void operator()(SzList *list) const { WLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<SzList, ListFree>;
using Strings = std::vector<std::string>;

struct Lookup {
    int result;
    InfoPtr info;
};

// The record is wrapped even when the call fails, so the result (0 or -1) and a null info can be
// checked together.
Lookup Get(const std::string &mountPoint)
{
    FS_INFO *info = nullptr;
    int result = CORVFSInfoGet(mountPoint.c_str(), &info);
    return {result, InfoPtr(info)};
}

ListPtr MakeList(const Strings &items)
{
    // WLIBCSzListPush takes the list's address and may replace the pointer, so the list is wrapped
    // only after the last push.
    SzList *list = WLIBCSzListAlloc(1024);
    for (const auto &item : items) {
        EXPECT_GE(WLIBCSzListPush(&list, item.c_str()), 0);
    }
    return ListPtr(list);
}

Strings Items(const SzList *list)
{
    Strings items;
    for (int i = 0; i < list->count; ++i) {
        // Items are copied in list order, so they can be compared against a vector.
        items.emplace_back(WLIBCSzListGet(list, i));
    }
    return items;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so results
    // compare against values such as 0755.
    return st.st_mode & 07777;
}

bool IsDir(const std::string &path)
{
    struct stat st {};
    // A path that cannot be stat'ed counts as not a directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using FileSystems = appliance::ApplianceTest;

TEST_F(FileSystems, RealMountsAreReportedWithTheirNumbersAndState)
{
    testmount::Mount("/dev/sdq1", "/mnt/data");
    testmount::Mount("/dev/sdq2", "/mnt/frozen", "tmpfs", MS_RDONLY);
    testmount::Mount("none", "/mnt/ram", "ramfs", 0, "");
    // Writing 64 KiB makes the available size fall below the total, which is checked below.
    appliance::WriteFile("/mnt/data/file", std::string(64 * 1024, 'x'));
    appliance::MakeDir("/mnt/plain");

    Lookup data = Get("/mnt/data");
    ASSERT_EQ(data.result, 1);
    ASSERT_TRUE(data.info);
    struct statfs st {};
    ASSERT_EQ(statfs("/mnt/data", &st), 0);
    EXPECT_STREQ(data.info->szMountPoint, "/mnt/data");
    EXPECT_STREQ(data.info->szDevice, "/dev/sdq1");
    EXPECT_EQ(data.info->type, FS_TYPE_EXT3); // tmpfs, by its magic number
    EXPECT_EQ(data.info->status, FS_STATUS_NORMAL);
    EXPECT_EQ(data.info->cbTotal, 4u * 1024 * 1024);
    // Available bytes are the blocks free to unprivileged users times the block size, the same
    // product computed here from statfs.
    EXPECT_EQ(data.info->cbAvail, static_cast<uint64_t>(st.f_bavail) * st.f_bsize);
    EXPECT_LT(data.info->cbAvail, data.info->cbTotal);
    EXPECT_EQ(data.info->totalInodes, static_cast<uint64_t>(st.f_files));
    EXPECT_EQ(data.info->freeInodes, static_cast<uint64_t>(st.f_ffree));
    // A file path inside the mount gives the same available size as the mount point itself.
    EXPECT_EQ(CORVFSGetFSAvailSize("/mnt/data/file"), data.info->cbAvail);

    Lookup frozen = Get("/mnt/frozen");
    ASSERT_EQ(frozen.result, 1);
    // A read-only mount still yields a record, with result 1, but with the read-only-or-corrupt
    // status.
    EXPECT_EQ(frozen.info->status, FS_STATUS_RO_OR_CORRUPT);

    // A magic number outside the table, or no mount at all: no record.
    for (const char *path : {"/mnt/ram", "/mnt/plain", "/mnt/data/"}) {
        // "/mnt/data/" is mounted, but with the trailing slash it gets no record, so the mount
        // point must be given exactly as listed.
        Lookup none = Get(path);
        EXPECT_EQ(none.result, 0) << path;
        EXPECT_FALSE(none.info) << path;
    }
}

TEST_F(FileSystems, TypeNameDecidesBeforeTheMagicNumber)
{
    testmount::Mount("/dev/sdq1", "/mnt/fs");
    testmount::Mount("none", "/mnt/ram", "ramfs", 0, "");
    struct Case {
        const char *szType;
        const char *szPoint; // tmpfs below "/mnt/fs", ramfs below "/mnt/ram"
        int expected;        // -1: not reported
    };
    // Each case becomes one table line and one wanted entry in the same order, so rg[i] answers
    // cases[i].
    const Case cases[] = {
        {"ext4", "/mnt/fs/a", FS_TYPE_EXT4},
        {"fuse.glusterfs", "/mnt/ram/b", FS_TYPE_GLUSTERFS},
        {"fuse.gvfsd-fuse", "/mnt/ram/c", FS_TYPE_GVFS},
        {"fuse.corvarcvvfs", "/mnt/ram/d", FS_TYPE_ARCVFS},
        {"fuseblk.ntfs", "/mnt/ram/e", FS_TYPE_NTFS},
        {"fuse.ntfs", "/mnt/ram/f", FS_TYPE_NTFS},
        {"fuse.corvdedup-fused", "/mnt/ram/g", FS_TYPE_DEDUP},
        {"ext3", "/mnt/fs/h", FS_TYPE_EXT3},    // by the magic number
        {"ext4x", "/mnt/ram/i", -1},            // names match whole; magic unknown
        {"aufs", "/mnt/fs/j", -1},              // never reported
        {"ext4", "/mnt/fs/missing", -1},        // statfs fails
    };
    std::string table;
    Strings wanted;
    for (const Case &c : cases) {
        // The missing directory is left uncreated so that statfs on it fails.
        if (std::string(c.szPoint) != "/mnt/fs/missing") {
            appliance::MakeDir(c.szPoint);
        }
        table += std::string("/dev/x ") + c.szPoint + " " + c.szType + " rw,relatime 0 0\n";
        wanted.push_back(c.szPoint);
    }
    testmount::TableOverlay overlay(table);
    ListPtr list = MakeList(wanted);
    FS_INFO **rg = nullptr;
    int reported = 0;
    for (const Case &c : cases) {
        // Eight of the eleven cases are expected to be reported, and FSInfoGetAll must return that
        // count.
        reported += c.expected >= 0 ? 1 : 0;
    }
    ASSERT_EQ(FSInfoGetAll(list.get(), &rg), reported);
    ASSERT_NE(rg, nullptr);
    // rg holds one slot per wanted entry, with null in the slots that were not reported.
    for (size_t i = 0; i < std::size(cases); ++i) {
        InfoPtr info(rg[i]);
        if (cases[i].expected < 0) {
            EXPECT_FALSE(info) << cases[i].szType;
        } else {
            ASSERT_TRUE(info) << cases[i].szType;
            EXPECT_EQ(info->type, cases[i].expected) << cases[i].szType;
        }
    }
    // Only the array is freed here; each record it held was already handed to that iteration's
    // InfoPtr.
    std::free(rg);
    EXPECT_TRUE(appliance::SyslogHas("Failed to statfs /mnt/fs/missing"));
}

TEST_F(FileSystems, StatusComesFromReadOnlyOrCorruptOptions)
{
    testmount::Mount("/dev/sdq1", "/mnt/fs");
    struct Case {
        const char *szOptions;
        int status;
    };
    const Case cases[] = {
        {"ro,relatime", FS_STATUS_RO_OR_CORRUPT},
        {"rw,relatime,corrupt", FS_STATUS_RO_OR_CORRUPT},
        {"rw,relatime", FS_STATUS_NORMAL},
        {"rw,ro", FS_STATUS_NORMAL}, // only leading "ro" counts
    };
    for (const Case &c : cases) {
        // The overlay lives for one iteration only, so each lookup sees a table holding just this
        // entry.
        testmount::TableOverlay overlay(std::string("/dev/sdq1 /mnt/fs ext4 ") + c.szOptions + " 0 0\n");
        Lookup found = Get("/mnt/fs");
        ASSERT_EQ(found.result, 1) << c.szOptions;
        EXPECT_EQ(found.info->status, c.status) << c.szOptions;
    }
}

TEST_F(FileSystems, EachWantedMountPointTakesTheNextReportableEntry)
{
    testmount::Mount("/dev/sdq1", "/mnt/fs");
    appliance::MakeDir("/mnt/fs/a");
    appliance::MakeDir("/mnt/fs/b");
    testmount::TableOverlay overlay("first /mnt/fs/a aufs rw 0 0\n"
                                    "second /mnt/fs/a ext4 rw 0 0\n"
                                    "third /mnt/fs/b ext4 ro 0 0\n"
                                    "fourth /mnt/fs/a ext4 ro 0 0\n"
                                    "fifth /mnt/fs/a ext4 rw 0 0\n");
    ListPtr list = MakeList({"/mnt/fs/a", "/mnt/fs/none", "/mnt/fs/b", "/mnt/fs/a"});
    FS_INFO **rg = nullptr;
    // Three of the four wanted points get a record. The first /mnt/fs/a skips the aufs "first" and
    // takes "second". /mnt/fs/none matches nothing. /mnt/fs/b takes "third". The repeated
    // /mnt/fs/a takes "fourth" rather than "second" again, and "fifth" is never used.
    ASSERT_EQ(FSInfoGetAll(list.get(), &rg), 3);
    std::vector<InfoPtr> infos;
    for (int i = 0; i < 4; ++i) {
        infos.emplace_back(rg[i]);
    }
    std::free(rg);
    ASSERT_TRUE(infos[0] && infos[2] && infos[3]);
    EXPECT_FALSE(infos[1]);
    EXPECT_STREQ(infos[0]->szDevice, "second");
    EXPECT_STREQ(infos[2]->szDevice, "third");
    EXPECT_STREQ(infos[3]->szDevice, "fourth");
}

TEST_F(FileSystems, LongMountPointsReportTheirOwnNumbers)
{
    // The record keeps the first 255 bytes of the name; those 255 bytes name
    // another mount here, one of another size.
    std::string outer = "/mnt";
    // Adds "/" and up to 60 'd's at a time: the length goes 4, 65, 126, 187, 248, then "/" plus 6
    // 'd's gives exactly 255.
    while (outer.size() < 255) {
        outer += "/" + std::string(std::min<size_t>(60, 255 - outer.size() - 1), 'd');
    }
    ASSERT_EQ(outer.size(), 255u);
    const std::string inner = outer + "/inner";
    testmount::Mount("outer", outer, "tmpfs", 0, "size=8m");
    testmount::Mount("inner", inner, "tmpfs", 0, "size=2m");

    Lookup info = Get(inner);
    ASSERT_EQ(info.result, 1);
    ASSERT_TRUE(info.info);
    // The name is cut to the outer mount's 255 bytes. Even so, the device and the 2 MiB total come
    // from the inner mount, not from the 8 MiB mount that the cut name points at.
    EXPECT_EQ(std::string(info.info->szMountPoint), outer);
    EXPECT_STREQ(info.info->szDevice, "inner");
    EXPECT_EQ(info.info->cbTotal, 2u * 1024 * 1024);
}

TEST_F(FileSystems, BadArgumentsFail)
{
    // rg starts non-null so the next check can show that a failure sets it to null.
    FS_INFO **rg = reinterpret_cast<FS_INFO **>(this);
    EXPECT_EQ(FSInfoGetAll(nullptr, &rg), -1);
    EXPECT_EQ(rg, nullptr);
    EXPECT_TRUE(appliance::SyslogHas("null input found in FSInfoGetAll()"));
    FS_INFO *info = nullptr;
    EXPECT_EQ(CORVFSInfoGet(nullptr, &info), -1);
    EXPECT_EQ(CORVFSInfoGet("/", nullptr), -1);
    EXPECT_EQ(CORVFSPathEnum(nullptr, nullptr), -1);
    SzList *none = nullptr;
    EXPECT_EQ(CORVFSPathEnum(nullptr, &none), -1);
    // A null path and a missing path both yield 0 available bytes; the null case is logged under
    // the routine's source file name.
    EXPECT_EQ(CORVFSGetFSAvailSize(nullptr), 0u);
    EXPECT_TRUE(appliance::SyslogHas("fs_get_fs_avail_size.cpp("));
    EXPECT_EQ(CORVFSGetFSAvailSize("/no/such/path"), 0u);
    CORVFSInfoFree(nullptr);
}

TEST_F(FileSystems, PathEnumFiltersByPrefixAndAccess)
{
    testmount::TableOverlay overlay("/dev/md2 /volume1 ext4 rw,relatime 0 0\n"
                                    "/dev/md3 /volume2 ext4 ro,relatime 0 0\n"
                                    "none /volume3 aufs rw 0 0\n"
                                    "/dev/sdq1 /volumeUSB1/usbshare vfat rw 0 0\n"
                                    "/dev/md0 / ext4 rw 0 0\n"
                                    "/dev/md2 /volume1 ext4 rw,relatime 0 0\n"
                                    "tmpfs /tmp tmpfs nosuid 0 0\n");
    struct Case {
        bool filtered;
        const char *szPrefix;
        int flags;
        Strings expected;
    };
    // Entries are not de-duplicated, so /volume1 appears twice whenever it passes, and aufs never
    // appears. A null filter and a filter with no prefix and no flags give the same list. With
    // both flags set, /tmp (options only nosuid) drops out. The prefix is compared as plain text,
    // so "/volume" also takes "/volumeUSB1/usbshare".
    const Case cases[] = {
        {false, nullptr, 0, {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/", "/volume1", "/tmp"}},
        {true, nullptr, 0, {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/", "/volume1", "/tmp"}},
        {true, "/volume", FS_PATH_RW, {"/volume1", "/volumeUSB1/usbshare", "/volume1"}},
        {true, "/volume", FS_PATH_RO, {"/volume2"}},
        {true, "/volume", FS_PATH_RW | FS_PATH_RO, {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/volume1"}},
        {true, nullptr, FS_PATH_RW | FS_PATH_RO, {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/", "/volume1"}},
        {true, "/volumeUSB", 0, {"/volumeUSB1/usbshare"}},
    };
    for (const Case &c : cases) {
        ListPtr list = MakeList({"kept"});
        // Ownership is released for the call, which takes the list's address and may replace it,
        // and is taken back afterwards.
        SzList *raw = list.release();
        FSPathFilter filter{c.szPrefix, c.flags};
        EXPECT_EQ(CORVFSPathEnum(c.filtered ? &filter : nullptr, &raw), 0);
        list.reset(raw);
        // Found mount points are appended after what the list already held, so "kept" stays first.
        Strings expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Items(list.get()), expected) << (c.szPrefix ? c.szPrefix : "(any)") << " " << c.flags;
    }
}

// Directory creation below a scratch directory.
class MkdirP : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        appliance::MakeDir(kBase);
        // A fixed umask of 022 makes the default modes below predictable; the old mask is kept for
        // TearDown.
        oldMask_ = umask(022);
    }
    void TearDown() override { umask(oldMask_); }

    static constexpr const char *kBase = "/tmp/mk";
    mode_t oldMask_ = 0;
};

TEST_F(MkdirP, InnerRegularFileFailsWithoutForceAndIsReplacedWithForce)
{
    appliance::MakeDir("/tmp/mk/a");
    appliance::WriteFile("/tmp/mk/a/b", "data");
    const std::string path = "/tmp/mk/a/b/c";
    const char *pos = nullptr;
    errno = 0;
    // The arguments after the position are force, uid, gid and mode, with -1 meaning not given, as
    // the later tests show. With force 0, an inner component that is a regular file stops the walk
    // with ENOTDIR.
    EXPECT_EQ(CORVFSMkdirP(path.c_str(), &pos, 0, -1, -1, -1), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INNER_NOT_DIRECTORY);
    EXPECT_EQ(pos, path.c_str() + path.rfind('/')); // the "/" behind b
    // The file is left untouched when the call fails.
    EXPECT_EQ(appliance::ReadFile("/tmp/mk/a/b"), "data");

    pos = nullptr;
    // With force 1 the file b is replaced by a directory and the chain completes, leaving pos on
    // the terminating NUL.
    EXPECT_EQ(CORVFSMkdirP(path.c_str(), &pos, 1, -1, -1, -1), 0);
    EXPECT_TRUE(IsDir("/tmp/mk/a/b/c"));
    EXPECT_EQ(pos, path.c_str() + path.size());
}

TEST_F(MkdirP, LastComponentThatIsAFile)
{
    appliance::WriteFile("/tmp/mk/f", "data");
    const std::string path = "/tmp/mk/f";
    const char *pos = nullptr;
    errno = 0;
    EXPECT_EQ(CORVFSMkdirP(path.c_str(), &pos, 0, -1, -1, -1), -1);
    // A last component that exists as a file fails with EEXIST and a code different from the
    // inner-file case; pos is at the end of the path.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_NOT_A_DIRECTORY);
    EXPECT_EQ(pos, path.c_str() + path.size());

    // A trailing "/" does not make it an inner component.
    const std::string slashed = "/tmp/mk/f/";
    EXPECT_EQ(CORVFSMkdirP(slashed.c_str(), &pos, 0, -1, -1, -1), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_NOT_A_DIRECTORY);
    EXPECT_EQ(pos, slashed.c_str() + slashed.size() - 1);

    // Force replaces the file here too, and a null position pointer is accepted.
    EXPECT_EQ(CORVFSMkdirP(path.c_str(), nullptr, 1, -1, -1, -1), 0);
    EXPECT_TRUE(IsDir(path));
}

TEST_F(MkdirP, TrailingSlashCreatesTheLastDirectoryAndPointsAtTheSlash)
{
    const std::string path = "/tmp/mk/x/y/";
    const char *pos = nullptr;
    EXPECT_EQ(CORVFSMkdirP(path.c_str(), &pos, 0, -1, -1, -1), 0);
    EXPECT_TRUE(IsDir("/tmp/mk/x/y"));
    // pos stops on the trailing slash, not after it.
    EXPECT_EQ(pos, path.c_str() + path.size() - 1);
    EXPECT_EQ(*pos, '/');
    // Existing directories are fine.
    EXPECT_EQ(CORVFSMkdirP(path.c_str(), &pos, 0, -1, -1, -1), 0);
}

TEST_F(MkdirP, ModesUnderTheUmask)
{
    struct Case {
        mode_t mask;
        int mode;
        mode_t expected;
    };
    const Case cases[] = {
        {022, -1, 0755},   // the umask stays in force
        {027, -1, 0750},
        {022, 0755, 0755}, // an explicit mode is exact
        {077, 0775, 0775},
        {022, 0777, 0777},
    };
    // Each case gets its own top directory m0, m1, and so on, so no case finds directories left by
    // an earlier one.
    int n = 0;
    for (const Case &c : cases) {
        const std::string top = std::string(kBase) + "/m" + std::to_string(n++);
        umask(c.mask);
        // Mode -1 gives 0777 masked by the umask, for example 0777 & ~027 = 0750. An explicit mode
        // is applied exactly, so 0775 survives a 077 mask.
        EXPECT_EQ(CORVFSMkdirP((top + "/inner").c_str(), nullptr, 0, -1, -1, c.mode), 0);
        EXPECT_EQ(ModeOf(top), c.expected) << top;
        EXPECT_EQ(ModeOf(top + "/inner"), c.expected) << top;
        // umask returns the previous mask, so this shows the routine left the caller's mask as it
        // found it.
        EXPECT_EQ(umask(c.mask), c.mask) << "umask restored";
    }
    // Existing directories keep their mode.
    appliance::MakeDir("/tmp/mk/keep", 0700);
    EXPECT_EQ(CORVFSMkdirP("/tmp/mk/keep/new", nullptr, 0, -1, -1, 0755), 0);
    EXPECT_EQ(ModeOf("/tmp/mk/keep"), 0700u);
}

TEST_F(MkdirP, CreatedDirectoriesGetTheOwner)
{
    appliance::MakeDir("/tmp/mk/old");
    // Only the created directories get uid 1234. gid -1 leaves the effective gid, and the existing
    // /tmp/mk/old keeps its owner.
    EXPECT_EQ(CORVFSMkdirP("/tmp/mk/old/new/deeper", nullptr, 0, 1234, -1, 0750), 0);
    struct stat st {};
    ASSERT_EQ(stat("/tmp/mk/old/new/deeper", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, getegid());
    ASSERT_EQ(stat("/tmp/mk/old", &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());

    // A gid given without a uid changes only the group.
    EXPECT_EQ(CORVFSMkdirP("/tmp/mk/g", nullptr, 0, -1, 4321, -1), 0);
    ASSERT_EQ(stat("/tmp/mk/g", &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, 4321u);
}

TEST_F(MkdirP, CreationFailureKeepsWhatWasMade)
{
    const std::string path = "/tmp/mk/made/ro/x/y";
    testmount::Mount("/dev/sdq2", "/tmp/mk/made", "tmpfs");
    testmount::Mount("/dev/sdq1", "/tmp/mk/made/ro", "tmpfs", MS_RDONLY);
    const char *pos = nullptr;
    errno = 0;
    // Creating x under the read-only mount fails with EROFS, and pos points at the "/" right after
    // x, the component that could not be made.
    EXPECT_EQ(CORVFSMkdirP(path.c_str(), &pos, 0, -1, -1, -1), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_MKDIR);
    EXPECT_EQ(pos, path.c_str() + path.rfind("/y"));

    const std::string relative = "made/new/z";
    ASSERT_EQ(chdir(kBase), 0);
    // A relative path is resolved from the working directory, walking through the existing "made".
    EXPECT_EQ(CORVFSMkdirP(relative.c_str(), &pos, 0, -1, -1, -1), 0);
    EXPECT_TRUE(IsDir("/tmp/mk/made/new/z"));
}

TEST_F(MkdirP, NullOrEmptyPath)
{
    // Null and empty paths each fail and log their own condition.
    EXPECT_EQ(CORVFSMkdirP(nullptr, nullptr, 0, -1, -1, -1), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != szPath)=[0]"));
    EXPECT_EQ(CORVFSMkdirP("", nullptr, 0, -1, -1, -1), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (0 != *szPath)=[0]"));
}

} // namespace
