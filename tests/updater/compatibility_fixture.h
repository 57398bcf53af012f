// "updater -p" run as the upgrade service runs it, from inside an unpacked
// patch: the appliance, the patch and the reading of the verdict file that
// the compatibility tests share.
#pragma once

#include "update_flow_fixture.h"
#include "updater_compatibility.h"

#include "../hwlib/fixture_files.h"
#include "corelib.h"
#include "halib.h"
#include "simulated_disks.h"
#include "appliance_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <sys/mount.h>
#include <string>
#include <utility>
#include <vector>

namespace compattest {

using flowtest::kPatch;

// The check writes its verdict here as key=value lines, and Check reads them back in order.
constexpr const char *kVerdictFile = "/tmp/customized_reason";
constexpr const char *kVolumeTable = "/run/corvstorage/volumetab";
constexpr const char *kInstalledDb = "/var/lib/disk-compatibility/qx200_host_v7.db";
constexpr const char *kInstalledVersion = "/var/lib/disk-compatibility/qx200_host_v7.version";
// 0x6400000 is 100 × 1048576 = 104857600 bytes.
constexpr uint64_t kHundredMiB = 0x6400000;
constexpr uint64_t kPage = 4096;

// Short texts, so that a verdict shows which text went where.
constexpr const char *kStrings = R"(not_enough_version="OLD:%s"
full_volume_desc="FULL"
ldap_with_twh_desc="LDAP"
not_supported_pkg_for_twh="CLUSTERPKG:%s"
block_new_znm_dr_desc="DR"
ZNM7_not_support_cznm="CZNM"
update_to_new_reelbay="REELBAY:%s:%s"
incompatible_desc="INCOMPATIBLE:"
never_support_desc="NEVER:"
update_to_folioset3="FOLIOSET3"
update_to_folioset3_and_replace_cloud="FOLIOSET3+CLOUD"
fwupgrade_upgrade_znm_warning="DRIVES"
must_read_description_short="READ"
)";

// A database whose one model, the simulated drive's, is supported up to
// build 31500 and not from there on, or the other way round.
inline std::string Database(bool supportedFirst)
{
    // The two intervals lie on either side of the one "31500.0" boundary. Swapping first and
    // second flips which side of build 31500 is supported.
    const char *first = supportedFirst ? "support" : "not_support";
    const char *second = supportedFirst ? "not_support" : "support";
    return std::string(R"({"disk_compatbility_info": {"WDC WD40EFRX-68N": {"default": {"znm_ver": ["31500.0"],
        "compatibility_interval": [{"compatibility": ")") +
           first + R"("}, {"compatibility": ")" + second + R"("}]}}}})";
}

inline std::string Item(const std::string &name)
{
    // Builds the same bytes that a verdict's reason holds for each listed name, so an expectation
    // can be compared exactly.
    return "<li style=\"list-style-position: inside;\">" + name + "</li>";
}

using Verdict = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
    // Stays -1 unless a run sets it.
    int status = -1;
    bool written = false; // the verdict file exists
    Verdict verdict;      // its lines, in order

    std::string Value(const std::string &key) const
    {
        // Returns the first line with the key. "<absent>" lets a test tell a missing key apart
        // from an empty value.
        for (const auto &[k, v] : verdict) {
            if (k == key) {
                return v;
            }
        }
        return "<absent>";
    }
};

inline size_t LogCount(const std::string &fragment)
{
    size_t count = 0;
    for (const auto &message : appliance::SyslogMessages()) {
        // Counts each message at most once. Tests read the count before and after a run to see
        // whether a new message was logged.
        count += message.find(fragment) != std::string::npos;
    }
    return count;
}

// A Verdict is compared as an ordered vector, so these helpers fix the line order as well as the
// values. "READ" is the short must-read text from kStrings.
inline Verdict Blocked(const std::string &reason)
{
    return {{"reason", reason}, {"can_continue", "no"}};
}
inline Verdict Noted(const std::string &reason)
{
    return {{"leading_note", "READ"}, {"can_continue", "yes"}, {"reason", reason}};
}

class CompatibilityCheck : public flowtest::UpdateFlowTest {
protected:
    void SetUp() override
    {
        flowtest::UpdateFlowTest::SetUp();
        // Every test starts from this baseline: a board that supports disk compatibility,
        // installed build 7.1-25000, the work volume listed in the volume table, and the cluster
        // flagged as not running.
        appliance::SetBoardKeys({{"unique", "corv_armada_ds1"},
                                 {"internalportcfg", "0xf"},
                                 {"esataportcfg", "0x10"},
                                 {"usbportcfg", "0x30000"},
                                 {"upnpmodelname", "QX200"},
                                 {"support_disk_compatibility", "yes"}});
        appliance::SetKernelValue("corv_hw_version", "QX200-j\n");
        Installed(7, 1, 25000);
        appliance::MountVolume(flowtest::kWorkVolume, 64 << 20, "/dev/md2");
        appliance::WriteFile(kVolumeTable, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n");
        appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
    }

    static void Installed(int major, int minor, int build)
    {
        // For example, Installed(6, 0, 7320) writes majorversion="6", minorversion="0",
        // buildphase="0" and buildnumber="7320".
        appliance::WriteFile("/etc.defaults/VERSION", "majorversion=\"" + std::to_string(major) +
                                                          "\"\nminorversion=\"" + std::to_string(minor) +
                                                          "\"\nbuildphase=\"0\"\nbuildnumber=\"" +
                                                          std::to_string(build) + "\"\n");
    }

    // A patch with the short texts in "enu" unless the options name texts.
    appliance::BuiltPatch Patch(appliance::PatchOptions options = {})
    {
        // Options that name any language replace the defaults whole, so "enu" is added only when
        // no texts are given.
        if (options.strings.empty()) {
            options.strings["enu"] = kStrings;
        }
        return Build(options);
    }

    Outcome Check(const std::string &args = "", const std::string &argv0 = std::string(kPatch) + "/updater",
                  const std::string &cwd = "/")
    {
        Outcome outcome;
        // "-p " is always put before args. The default argv0 runs the updater from inside kPatch.
        auto run = Run("-p " + args, argv0, cwd);
        outcome.status = run.status;
        // Checked on every run, so any check that writes progress fails here.
        EXPECT_TRUE(run.progress.empty()) << "the check writes no progress record";
        outcome.written = appliance::Exists(kVerdictFile);
        if (outcome.written) {
            std::istringstream lines(appliance::ReadFile(kVerdictFile));
            for (std::string line; std::getline(lines, line);) {
                // Splits at the first '=': "reason=a=b" gives key "reason" and value "a=b". A line
                // without '=' becomes the key with an empty value.
                const size_t eq = line.find('=');
                outcome.verdict.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
            }
        }
        return outcome;
    }

    static void ActiveClusterNode()
    {
        // Removes the not-running flag that SetUp wrote, so the cluster state is not
        // contradictory.
        appliance::Remove(HA_NOT_RUNNING_FLAG);
        appliance::WriteFile(HA_RUNNING_FLAG, "");
        appliance::WriteFile(HA_ROLE_ACTIVE_FLAG, "");
    }

    static void Package(const std::string &id, const std::string &info = "")
    {
        appliance::WriteFile("/var/packages/" + id + "/enabled", "");
        // INFO is written only when given, so Package("Notepine") leaves just the "enabled"
        // marker.
        if (!info.empty()) {
            appliance::WriteFile("/var/packages/" + id + "/INFO", info);
        }
    }

    // One of the maker's drives in the first bay.
    static void MakersDrive()
    {
        // ataPort 1 is the first bay, and the vendor file marks the drive as the maker's own.
        appliance::AddDisk({.name = "sda", .ataPort = 1});
        appliance::WriteFile("/run/corvstorage/disks/sda/vendor", "Corvanta\n");
    }
};

class DiskDatabases : public CompatibilityCheck {
protected:
    void SetUp() override
    {
        CompatibilityCheck::SetUp();
        MakersDrive();
        // Tests that install a database pair write into this directory.
        appliance::MakeDir("/var/lib/disk-compatibility");
    }
    static void InstalledDatabase(const std::string &version, const std::string &body)
    {
        // Writes the version and database pair at the installed paths, which the check then weighs
        // against the patch's pair.
        appliance::WriteFile(kInstalledVersion, version);
        appliance::WriteFile(kInstalledDb, body);
    }
};

} // namespace compattest
