// The expansion units of the board: enumeration and chains, unit numbers from
// the unit sequence, disk unit names and the expansion-unit disk list.
#include "ebox_fixture.h"
#include "planted_files.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using appliance::AddScsiHost;
using appliance::ExpansionChip;
using ebox_test::HostInfoPtr;

// A comparable snapshot of one enumerated record, so whole enumerations can be checked with a
// single EXPECT_EQ.
struct Unit {
    int host;
    int seq;
    std::vector<std::string> disks;
    std::vector<int> chain; // host numbers of the chips after the unit handle

    // The defaulted comparison and the printer below let vectors of units be compared and shown on
    // failure.
    bool operator==(const Unit &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Unit &unit)
{
    out << "host" << unit.host << " seq " << unit.seq << " disks";
    for (const auto &disk : unit.disks) {
        out << " " << disk;
    }
    out << " chain";
    for (int host : unit.chain) {
        out << " " << host;
    }
    return out;
}

class HostsTest : public ebox_test::ExpansionUnitTest {
protected:
    // Enumerates and describes every unit; the count must match. Without
    // units the list keeps the per-host records, which are no units.
    static std::vector<Unit> Units()
    {
        // The list is owned by HostInfoPtr even when count is 0 or -1, so it is freed on every
        // return path.
        EBOX_HOST_INFO *raw = nullptr;
        int count = CORVEBoxHostInfoEnum(&raw);
        HostInfoPtr list(raw);
        std::vector<Unit> units;
        // Both -1 (failure) and 0 (no units) give an empty result; the records a 0 count leaves in
        // the list are not read.
        if (count <= 0) {
            return units;
        }
        for (EBOX_HOST_INFO *info = list.get(); info != nullptr; info = info->Next) {
            Unit unit{info->HostNo, info->UnitSeq, {}, {}};
            // DevList may be null, which gives a unit without disks.
            for (int i = 0; info->DevList != nullptr && i < info->DevList->count; ++i) {
                unit.disks.emplace_back(WLIBCSzListGet(info->DevList, i));
            }
            // The chain starts at Handle.Next, which holds the head's own chip, so a lone unit on
            // host 10 has chain {10}.
            for (EBOX_HANDLE *chip = info->Handle.Next; chip != nullptr; chip = chip->Next) {
                unit.chain.push_back(chip->HostNo);
            }
            units.push_back(unit);
        }
        // Every record walked must be counted by the library, and none beyond them.
        EXPECT_EQ(count, static_cast<int>(units.size()));
        return units;
    }

    static std::string UnitName(const char *device, int size = 32, int *position = nullptr)
    {
        // The buffer starts as "untouched" and holds 64 bytes, so size may be anything up to 64
        // and a short size shows truncation.
        char name[64] = "untouched";
        int at = CORVEBoxDiskUnitNameGet(device, name, size);
        if (position != nullptr) {
            *position = at;
        }
        // A negative return maps to "-1", which lets cases compare one string whether or not a
        // name was written.
        return at < 0 ? "-1" : name;
    }
};

// Hosts are ordered as directory names, so "host10" comes before "host2"; host 0 has no driver
// keys and is no unit.
TEST_F(HostsTest, HeadsInCollationOrderOfTheirHosts)
{
    AddScsiHost(ExpansionChip(2, "3726", "Gorse", {"sdb", "sdc"}, "0", "ata3"));
    AddScsiHost(ExpansionChip(10, "9705", "Caddis", {"sdd"}, "0", "ata11"));
    AddScsiHost({0, {}, {}}); // the board's own controller
    std::vector<Unit> want = {{10, 1, {"/dev/sdd"}, {10}}, {2, 1, {"/dev/sdb", "/dev/sdc"}, {2}}};
    EXPECT_EQ(Units(), want);

    EBOX_HOST_INFO *raw = nullptr;
    ASSERT_EQ(CORVEBoxHostInfoEnum(&raw), 2);
    HostInfoPtr list(raw);
    // The first record is host 10, the first unit in collation order.
    EXPECT_STREQ(list->HostDir, "/sys/class/scsi_host/host10/");
    EXPECT_STREQ(list->VendorId, "0x1b4b");
    EXPECT_STREQ(list->DeviceId, "9705");
    EXPECT_EQ(list->DeepSleep, 0);
    // A null output pointer is refused with -1.
    EXPECT_EQ(CORVEBoxHostInfoEnum(nullptr), -1);
}

// Hosts 1, 5 and 4 share ata1 port 0 and are chained by EMID, 0 then 1 then 2, whatever order they
// were added in; host 7 on ata2 heads its own unit.
TEST_F(HostsTest, ChainedUnitsFollowTheirHeadInChainOrder)
{
    AddScsiHost(ExpansionChip(1, "3726", "Gorse", {"sda", "sdb", "sdc"}, "0", "ata1", "0"));
    AddScsiHost(ExpansionChip(5, "3726", "Gorse", {"sdg", "sdh"}, "2", "ata1", "0"));
    AddScsiHost(ExpansionChip(4, "3726", "Gorse", {"sdd", "sde", "sdf"}, "1", "ata1", "0"));
    AddScsiHost(ExpansionChip(7, "3726", "Gorse", {"sdk"}, "0", "ata2", "1"));
    std::vector<Unit> want = {
        {1, 1, {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf", "/dev/sdg", "/dev/sdh"},
         {1, 4, 5}},
        {7, 1, {"/dev/sdk"}, {7}},
    };
    EXPECT_EQ(Units(), want);

    EBOX_HOST_INFO *raw = nullptr;
    ASSERT_EQ(CORVEBoxHostInfoEnum(&raw), 2);
    HostInfoPtr list(raw);
    // The count is 9 although only 8 disks are listed: each Gorse chip counts for the model's
    // three disks.
    EXPECT_EQ(list->Handle.Ops.MaxDiskGet(&list->Handle), 9);
}

// Host 3 joins host 2 by SATA host although the ports differ, host 4 joins host 1 through port 0
// alone, host 5 matches neither and is dropped, and the Caddis at EMID 2 has no chained
// operations.
TEST_F(HostsTest, ChainedUnitsAttachBySataHostThenByPort)
{
    AddScsiHost(ExpansionChip(1, "9705", "Marram", {"sda"}, "0", "ata1", "0"));
    AddScsiHost(ExpansionChip(2, "9705", "Marram", {"sdb"}, "0", "ata2", "1"));
    AddScsiHost(ExpansionChip(3, "9705", "Marram", {"sdc"}, "1", "ata2", "0"));  // SATA host of the second
    AddScsiHost(ExpansionChip(4, "9705", "Marram", {"sdd"}, "1", "ata9", "0"));  // port of the first
    AddScsiHost(ExpansionChip(5, "9705", "Marram", {"sde"}, "1", "ata9", "7"));  // neither: dropped
    AddScsiHost(ExpansionChip(6, "9705", "Caddis", {"sdf"}, "2", "ata1", "0"));  // no chained operations
    std::vector<Unit> want = {
        {1, 1, {"/dev/sda", "/dev/sdd"}, {1, 4}},
        {2, 1, {"/dev/sdb", "/dev/sdc"}, {2, 3}},
    };
    EXPECT_EQ(Units(), want);
}

// units[0] is host 1 with sdb and sdc, units[1] is host 2 with sdbc; the sequence number is a
// 1-based entry position, so "sdbc,sdb" gives host 1 a 2 and host 2 a 1.
TEST_F(HostsTest, UnitNumbersFromTheUnitSequence)
{
    AddScsiHost(ExpansionChip(1, "3726", "Gorse", {"sdb", "sdc"}));
    AddScsiHost(ExpansionChip(2, "9705", "Caddis", {"sdbc"}));
    struct Case {
        const char *sequence; // nullptr: no file
        int first;
        int second;
    } cases[] = {
        {nullptr, 1, 1},
        {"eunitseq=\"sdbc,sdb\"\n", 2, 1},
        {"eunitseq=\"sdx\"\n", 0, 0},
        // Whole names only: "sd" and "sdb" are not "sdbc", an empty entry
        // names nothing.
        {"eunitseq=\"sd,,sdbc\"\n", 0, 3},
        {"eunitseq=\",sdb\"\n", 2, 0},
        {"eunitseq=\"sdbcd,sdb\"\n", 2, 0},
        {"other=\"sdb\"\n", 1, 1},
    };
    for (const auto &c : cases) {
        // Removing the file first keeps one case's sequence from leaking into the next.
        appliance::Remove("/tmp/eunitseq");
        if (c.sequence != nullptr) {
            appliance::WriteFile("/tmp/eunitseq", c.sequence);
        }
        std::vector<Unit> units = Units();
        ASSERT_EQ(units.size(), 2u) << (c.sequence ? c.sequence : "(none)");
        EXPECT_EQ(units[0].seq, c.first) << (c.sequence ? c.sequence : "(none)");
        EXPECT_EQ(units[1].seq, c.second) << (c.sequence ? c.sequence : "(none)");
    }
}

// The sequence comes from the service that writes it as root: what another
// account leaves at the name in the shared "/tmp" counts as no file (every
// unit first), and a FIFO there does not hold the enumeration.
TEST_F(HostsTest, AUnitSequenceNotRootsOwnIsNone)
{
    using appliance::Planted;
    // Whether the file is another account's copy, a link to root's file, a FIFO or a directory,
    // both units get sequence 1, as when no file exists.
    AddScsiHost(ExpansionChip(1, "3726", "Gorse", {"sdb", "sdc"}));
    AddScsiHost(ExpansionChip(2, "9705", "Caddis", {"sdbc"}));
    appliance::ShareTmp();
    const std::string sequence = "eunitseq=\"sdbc,sdb\"\n";
    appliance::WriteFile("/etc/eunitseq", sequence);
    const struct {
        const char *name;
        Planted what;
    } cases[] = {
        {"another account's file", {.content = sequence}},
        {"a link to root's file", {.kind = Planted::Kind::Link, .content = "/etc/eunitseq"}},
        {"a FIFO", {.kind = Planted::Kind::Fifo}},
        {"a directory", {.kind = Planted::Kind::Dir, .mode = 0777}},
    };
    for (const auto &c : cases) {
        appliance::Plant("/tmp/eunitseq", c.what);
        std::vector<Unit> units = Units();
        ASSERT_EQ(units.size(), 2u) << c.name;
        EXPECT_EQ(units[0].seq, 1) << c.name;
        EXPECT_EQ(units[1].seq, 1) << c.name;
    }
}

// A list without the "/dev/" prefix is compared as it stands.
TEST_F(HostsTest, DeviceListWithoutDevPrefix)
{
    // Both the device list and the sequence entry are bare names, so sdb matches the second entry
    // and the unit gets sequence 2.
    auto chip = ExpansionChip(1, "3726", "Gorse", {});
    chip.info["corv_device_list"] = "sdb,sdc";
    AddScsiHost(chip);
    appliance::WriteFile("/tmp/eunitseq", "eunitseq=\"sdx,sdb\"\n");
    std::vector<Unit> want = {{1, 2, {"sdb", "sdc"}, {1}}};
    EXPECT_EQ(Units(), want);
}

// Left out are an empty device list, an unknown family (1234) and a 9705 with an unknown model;
// host 3's disk therefore has no unit name.
TEST_F(HostsTest, HostsThatAreNoUnitsAreLeftOut)
{
    auto empty = ExpansionChip(1, "3726", "Gorse", {});
    AddScsiHost(empty);
    AddScsiHost(ExpansionChip(2, "1234", "Gorse", {"sdb"}));
    auto unknown = ExpansionChip(3, "9705", "Foo", {"sdc"});
    AddScsiHost(unknown); // a chip, but no model to count its disks by
    EXPECT_TRUE(Units().empty());
    EXPECT_EQ(UnitName("/dev/sdc"), "-1");

    // With no SCSI host directory, enumeration fails with -1, and raw is still freed.
    appliance::Remove("/sys/class/scsi_host");
    EBOX_HOST_INFO *raw = nullptr;
    EXPECT_EQ(CORVEBoxHostInfoEnum(&raw), -1) << "no SCSI hosts to list";
    CORVEBoxHostInfoFree(raw);
}

TEST_F(HostsTest, NoUnitsWithoutExpansionUnitSupport)
{
    AddScsiHost(ExpansionChip(1, "3726", "Gorse", {"sdb"}));
    // Support value 3 is refused, so the child sees no units at all.
    appliance::LayOutPlatformDriver(3);
    // The answer is kept for the process: ask in a fresh one.
    pid_t child = fork();
    if (child == 0) {
        EBOX_HOST_INFO *raw = nullptr;
        int count = CORVEBoxHostInfoEnum(&raw);
        CORVEBoxHostInfoFree(raw);
        char name[32];
        // The child exits 0 only when enumeration counts 0 and both name functions, checked or
        // not, answer -1.
        _exit(count == 0 && CORVEBoxDiskUnitNameGet("/dev/sdb", name, sizeof name) == -1 &&
                      CORVEBoxDiskUnitNameGetNoCheck("/dev/sdb", name, sizeof name) == -1
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Hosts 1 and 3 form one Gorse unit on ata1 and host 2 is a Vetch on ata2; the file "sdf,sdb"
// numbers Vetch 1 and Gorse 2.
TEST_F(HostsTest, DiskUnitNames)
{
    AddScsiHost(ExpansionChip(1, "3726", "Gorse", {"sdb", "sdc"}, "0", "ata1"));
    AddScsiHost(ExpansionChip(3, "3726", "Gorse", {"sdd", "sde"}, "1", "ata1"));
    AddScsiHost(ExpansionChip(2, "9705", "Vetch", {"sdf"}, "0", "ata2"));
    appliance::WriteFile("/tmp/eunitseq", "eunitseq=\"sdf,sdb\"\n");
    struct Case {
        const char *device;
        int size;
        std::string name;
        int position;
    } cases[] = {
        {"/dev/sdb", 32, "Gorse-2", 0},
        {"/dev/sde", 32, "Gorse-2", 3},
        {"/dev/sdf", 32, "Vetch-1", 0},
        {"/dev/sdf", 4, "Vet", 0},
        {"sdf", 32, "-1", -1}, // the list's own spelling
        {"/dev/sdz", 32, "-1", -1},
    };
    for (const auto &c : cases) {
        int position = -2;
        EXPECT_EQ(UnitName(c.device, c.size, &position), c.name) << c.device;
        EXPECT_EQ(position, c.position) << c.device;
    }
    char name[32];
    // The unchecked variant returns sdd's index, 2, and writes the same name.
    EXPECT_EQ(CORVEBoxDiskUnitNameGetNoCheck("/dev/sdd", name, sizeof name), 2);
    EXPECT_STREQ(name, "Gorse-2");
    // A null device or a null name buffer is refused with -1.
    EXPECT_EQ(CORVEBoxDiskUnitNameGet(nullptr, name, sizeof name), -1);
    EXPECT_EQ(CORVEBoxDiskUnitNameGet("/dev/sdb", nullptr, 32), -1);
}

TEST_F(HostsTest, ExpansionUnitDiskList)
{
    // Collation order is host10, host2, host3, host4, host5; names go out without "/dev/", each
    // followed by a blank.
    AddScsiHost(ExpansionChip(2, "9705", "Caddis", {"sdga", "sdgb"}));
    AddScsiHost(ExpansionChip(10, "9705", "Caddis", {"sdaa"}));
    auto odd = ExpansionChip(3, "9705", "Caddis", {});
    odd.info["corv_device_list"] = "/dev/sdx;/dev/sdy";
    AddScsiHost(odd);
    auto longName = ExpansionChip(4, "9705", "Caddis", {"sdh", "sdabcdefghijklmnop", "sdi"});
    AddScsiHost(longName);
    AddScsiHost({5, {{"deviceid", "9705"}}, {}});
    // Host 3 stops at the ';' after sdx, host 4 stops at its over-long second name, and host 5 has
    // no device list, giving five names.
    const std::string all = "sdaa sdga sdgb sdx sdh ";

    char out[64];
    ASSERT_EQ(CORVExternalDiskPortEnumEunit(0, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), all) << "hosts in collation order; a list ends at what does not parse";

    // Room for every name, its blank and the NUL, and not a byte more.
    auto exact = std::make_unique<char[]>(all.size() + 1);
    // The five names with their blanks take 23 bytes, so 24 fits exactly and 23 is refused with
    // ERR_PORT_LIST_TOO_SMALL.
    ASSERT_EQ(CORVExternalDiskPortEnumEunit(0, exact.get(), static_cast<int>(all.size() + 1)), 0);
    EXPECT_EQ(std::string(exact.get()), all);
    auto tight = std::make_unique<char[]>(all.size());
    EXPECT_EQ(CORVExternalDiskPortEnumEunit(0, tight.get(), static_cast<int>(all.size())), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_PORT_LIST_TOO_SMALL);
    EXPECT_EQ(CORVExternalDiskPortEnumEunit(0, out, 4), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_PORT_LIST_TOO_SMALL);

    appliance::WriteFile("/dev/sdga", "");
    appliance::WriteFile("/dev/sdh", "");
    // A first argument of 1 keeps only the devices whose nodes open, so files are created for sdga
    // and sdh.
    ASSERT_EQ(CORVExternalDiskPortEnumEunit(1, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), "sdga sdh ") << "only devices that open";
    appliance::Remove("/dev/sdga");
    appliance::Remove("/dev/sdh");
    // When no node opens, nothing is written and the call fails with -1.
    EXPECT_EQ(CORVExternalDiskPortEnumEunit(1, out, sizeof out), -1) << "no name written";

    // A null output buffer is refused with ERR_INVALID_ARGUMENT.
    EXPECT_EQ(CORVExternalDiskPortEnumEunit(0, nullptr, 64), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
}

} // namespace
