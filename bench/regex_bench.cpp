// The drive's verdict from a compatibility database of 10,000 pattern keys
// (what "updater -p" asks for each of the maker's drives), none of which
// matches the drive, so that every key is compiled and tried: against the
// C library's regcomp and regexec over the same keys and model, what the
// lookup did before its patterns went to RE2. Also the keys alone through
// CORVRegexMatch (RE2 after the rewriting), and a second set of 10,000
// keys that write each model as alternatives, against the C library too.
// Run inside the appliance sandbox:
//   regex_bench [repetitions]
#include "appliance.h"
#include "bench_timing.h"
#include "hwlib.h"
#include "simulated_disks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex.h>
#include <string>
#include <vector>

namespace {


constexpr int kKeys = 10000;
constexpr const char *kModel = "WDC WD40EFRX-68N32N0";
constexpr const char *kDb = "/var/lib/disk-compatibility/qx200_host_v7.db";

// Keys as the maker writes them (classes, intervals, optional parts,
// alternations, anchors), each naming models other than the drive's.
std::vector<std::string> KeysAsWritten()
{
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < kKeys; ++i) {
        const std::string n = std::to_string(1000 + i);
        keys.push_back("^(WDC )?WD" + n + "[A-Z]{2,4}(-[0-9A-Z]{5,8})?$");
        keys.push_back("ST" + n + "(NM|VN)[0-9A-Z]*");
        keys.push_back("HUS72" + n + "AL[0-9]{3}[0-9]?");
        keys.push_back("^TOSHIBA MG" + n + "ACA[0-9]+TE?$");
        keys.push_back("XK[0-9]{,5}NV" + n);
    }
    keys.resize(kKeys);
    return keys;
}

// The same kind of models, each key naming two or more of them as
// alternatives, at the top or in a group; some share the drive's maker and
// family (WD40EF..), none its model.
std::vector<std::string> KeysWithAlternatives()
{
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < kKeys; ++i) {
        const std::string n = std::to_string(1000 + i);
        keys.push_back("^WD40EF" + n + "|^WD40EFAX" + n);
        keys.push_back("^(WDC )?WD" + n + "(EFRX|EFAX|EFZX)");
        keys.push_back("ST" + n + "NM|ST" + n + "VN|HUS72" + n);
        keys.push_back("^(TOSHIBA MG" + n + "ACA|HGST HUS" + n + ")[0-9]+");
        keys.push_back("XK" + n + "NV|XK[0-9]{,5}NV" + n + "|^WD40EFRX-" + n);
    }
    keys.resize(kKeys);
    return keys;
}

bool LayOut(const std::vector<std::string> &keys)
{
    appliance::SetBoardKeys({{"usbportcfg", "0x30000"},
                             {"esataportcfg", "0x10"},
                             {"internalportcfg", "0xf"},
                             {"upnpmodelname", "QX200"},
                             {"support_disk_compatibility", "yes"}});
    appliance::SetKernelValue("corv_hw_version", "QX200-j\n");
    appliance::WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\nbase=\"31000\"\nnano=\"0\"\n");
    appliance::AddDisk({.name = "sda", .ataPort = 1});
    appliance::WriteFile("/run/corvstorage/disks/sda/vendor", "Corvanta\n");
    std::string db = R"({"disk_compatbility_info": {)";
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string key;
        for (char c : keys[i]) {
            key += c == '\\' ? "\\\\" : std::string(1, c);
        }
        db += (i == 0 ? "\"" : ", \"") + key +
              R"(": {"default": {"znm_ver": ["31500.0"], "compatibility_interval": [{"compatibility": "support"}]}})";
    }
    appliance::WriteFile(kDb, db + "}}");
    return CORVDiskCompatibilityGet("/dev/sda", 31000, 0, 1) == DISK_COMPAT_UNVERIFIED;
}

bool Glibc(const std::vector<std::string> &keys)
{
    int matched = 0;
    for (const auto &key : keys) {
        regex_t regex;
        if (regcomp(&regex, key.c_str(), REG_EXTENDED | REG_ICASE) != 0) {
            return false;
        }
        regmatch_t match[1];
        matched += regexec(&regex, kModel, 1, match, 0) == 0;
        regfree(&regex);
    }
    return matched == 0;
}

bool Re2(const std::vector<std::string> &keys)
{
    int matched = 0;
    for (const auto &key : keys) {
        matched += CORVRegexMatch(kModel, key.c_str(), REG_EXTENDED | REG_ICASE, 0, 0);
    }
    return matched == 0;
}

} // namespace

int main(int argc, char **argv)
{
    appliance::EnterSandbox(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<std::string> keys = KeysAsWritten();
    const std::vector<std::string> alternatives = KeysWithAlternatives();
    if (!LayOut(keys) || !Glibc(alternatives) || !Re2(alternatives)) {
        std::fprintf(stderr, "the drive is not judged unlisted by the database\n");
        return 1;
    }
    // Interleaved, so that a busy moment of the machine hits all alike.
    double lookup = 0;
    double re2 = 0;
    double glibc = 0;
    double re2Alternatives = 0;
    double glibcAlternatives = 0;
    for (int r = 0; r < repetitions; ++r) {
        const double runs[] = {
            bench::Seconds([] { return CORVDiskCompatibilityGet("/dev/sda", 31000, 0, 1) == DISK_COMPAT_UNVERIFIED; }),
            bench::Seconds([&] { return Re2(keys); }), bench::Seconds([&] { return Glibc(keys); }),
            bench::Seconds([&] { return Re2(alternatives); }), bench::Seconds([&] { return Glibc(alternatives); })};
        double *best[] = {&lookup, &re2, &glibc, &re2Alternatives, &glibcAlternatives};
        for (int k = 0; k < 5; ++k) {
            if (runs[k] < 0) {
                std::fprintf(stderr, "a timed run failed\n");
                return 1;
            }
            *best[k] = r == 0 ? runs[k] : std::min(*best[k], runs[k]);
        }
    }
    std::printf("%d pattern keys per set, none matching, best of %d\n", kKeys, repetitions);
    std::printf("keys as written:\n");
    std::printf("  CORVDiskCompatibilityGet        %8.3f s\n", lookup);
    std::printf("  CORVRegexMatch per key (RE2)    %8.3f s\n", re2);
    std::printf("  regcomp + regexec per key       %8.3f s\n", glibc);
    std::printf("  ratio RE2 / C library           %8.2f\n", re2 / glibc);
    std::printf("  ratio lookup / C library keys   %8.2f\n", lookup / glibc);
    std::printf("keys with alternatives:\n");
    std::printf("  CORVRegexMatch per key (RE2)    %8.3f s\n", re2Alternatives);
    std::printf("  regcomp + regexec per key       %8.3f s\n", glibcAlternatives);
    std::printf("  ratio RE2 / C library           %8.2f\n", re2Alternatives / glibcAlternatives);
    return 0;
}
