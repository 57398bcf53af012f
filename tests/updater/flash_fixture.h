// A simulated flash with the update flow's state around the flash stage: the
// MTD template copied, the name/device table filled, a patch directory that
// is the current directory, and the flash directory as read before the stage.
#pragma once

#include "appliance.h"
#include "simulated_appliance.h"
#include "updater.h"
#include "updater_flash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace flashtest {

constexpr uint32_t kBlock = 0x20000;

inline std::string Bytes(size_t count, char fill)
{
    return std::string(count, fill);
}

// A whole device or file at once, read straight into a string of its size:
// the harness's reader goes byte by byte, and growing a string block by
// block copies megabytes of flash over and over, once per fault point.
inline std::string ReadBytes(const std::string &path)
{
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot read " << path;
        return bytes;
    }
    struct stat st {};
    // One spare byte, so that a file of the size fstat gave ends in one read
    // that finds its end; one that grows (or reports no size) still reads whole.
    bytes.resize(fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : size_t{1} << 16);
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0) {
                ADD_FAILURE() << "cannot read " << path << ": " << strerror(errno);
            }
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

// Every device's bytes and geometry, as a roll-back must restore them.
struct FlashState {
    std::map<std::string, std::string> bytes;
    std::map<std::string, std::string> geometry;
    bool operator==(const FlashState &) const = default;
};

inline FlashState Snapshot(int devices = 6)
{
    FlashState state;
    for (int n = 0; n < devices; ++n) {
        const std::string name = "mtd" + std::to_string(n);
        state.bytes[name] = ReadBytes("/dev/" + name);
        state.geometry[name] = appliance::ReadFile("/sys/class/mtd/" + name + "/size") + " @ " +
                               appliance::ReadFile("/sys/class/mtd/" + name + "/offset");
    }
    return state;
}

// Names the partitions that differ, rather than printing megabytes.
inline std::string Differences(const FlashState &a, const FlashState &b)
{
    std::string out;
    for (const auto &[name, content] : a.bytes) {
        if (b.bytes.at(name) != content) {
            out += name + " bytes; ";
        }
        if (b.geometry.at(name) != a.geometry.at(name)) {
            out += name + " geometry " + a.geometry.at(name) + " vs " + b.geometry.at(name) + "; ";
        }
    }
    return out;
}

inline size_t CountLogged(std::string_view fragment)
{
    auto log = appliance::SyslogMessages();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string &line) {
        return line.find(fragment) != std::string::npos;
    }));
}

// A patch directory that is the current directory, as the update flow has it.
class PatchDirTest : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        appliance::ApplianceTest::SetUp();
        UsePatchDir("/patch");
    }

    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    void UsePatchDir(const std::string &dir)
    {
        ASSERT_LT(dir.size(), sizeof gszPatchDir);
        appliance::MakeDir(dir);
        strcpy(gszPatchDir, dir.c_str());
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    // Images of the patch, by file name.
    void Patch(const std::map<std::string, std::string> &images)
    {
        for (const auto &[file, content] : images) {
            appliance::WriteFile(std::string(gszPatchDir) + "/" + file, content);
        }
    }
};

class FlashStage : public PatchDirTest {
protected:
    void SetUp() override
    {
        PatchDirTest::SetUp();
        LayOut(appliance::DefaultFlash());
    }

    // A new flash, with the flow's state as at the start of the flash stage
    // (and no backup of an earlier flash in the patch).
    void LayOut(const appliance::FlashLayout &layout)
    {
        appliance::PlanFaults("");
        appliance::Remove(std::string(gszPatchDir) + "/b@ckup");
        appliance::LayOutFlash(layout);
        gPatchInfoCount = UPDTPatchInfoLoad(gPatchInfo, UPDT_PATCHINFO_ROWS, gMtdPatchInfoTemplate,
                                            UPDT_MTD_PATCHINFO_COUNT);
        UPDTMtdDeviceTableInit();
        strcpy(gszDevMtdPartition, "/dev/mtd5");
        gEraseBlockSize = 0;
        gFlashProgressDone = gFlashProgressTotal = gFlashProgressBase = 0;
        fis = appliance::ReadFlashDirectory();
    }

    int Plan() { return UPDTInitPatchInfo(fis.data(), static_cast<int>(fis.size())); }
    int Backup() { return UPDTBackupOldPartition(fis.data(), static_cast<int>(fis.size())); }
    int Write() { return UPDTDoPatch(fis.data(), static_cast<int>(fis.size())); }
    int RollBack() { return UPDTRollBack(fis.data(), static_cast<int>(fis.size())); }

    static PATCHINFO &Entry(const std::string &part)
    {
        for (int i = 0; i < gPatchInfoCount; ++i) {
            if (part == gPatchInfo[i].part) {
                return gPatchInfo[i];
            }
        }
        throw std::out_of_range(part);
    }

    static FIS_ENTRY DirectoryEntry(const std::string &name)
    {
        for (const auto &entry : appliance::ReadFlashDirectory()) {
            if (name == entry.name) {
                return entry;
            }
        }
        throw std::out_of_range(name);
    }

    std::vector<FIS_ENTRY> fis;
};

} // namespace flashtest
