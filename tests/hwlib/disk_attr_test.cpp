#include "disk_fixture.h"
#include "hwlib.h"

#include <cstring>
#include <gtest/gtest.h>
#include <regex.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using disktest::DiskTest;

void CacheFile(const std::string &disk, const std::string &attr, const std::string &content)
{
    appliance::WriteFile("/run/corvstorage/disks/" + disk + "/" + attr, content);
}

TEST_F(DiskTest, CacheFilesReadNumbersAndTexts)
{
    CacheFile("sda", "temperature", "41\n");
    CacheFile("sda", "size", "8001563222016\n");
    CacheFile("sda", "vendor", "Corvanta\n");
    CacheFile("sda", "garbage", "hot\n");
    appliance::MakeDir("/run/corvstorage/disks/sda/adir");

    syslog(LOG_DEBUG, "connected");
    const int open = disktest::OpenDescriptors();
    int value = 0;
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", "temperature", &value), 0);
    EXPECT_EQ(value, 41);
    long long big = 0;
    EXPECT_EQ(CORVDiskCacheFileInt64Get("/dev/sda", "size", &big), 0);
    EXPECT_EQ(big, 8001563222016LL);
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", "garbage", &value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_READ);
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", "missing", &value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_FILE_MISSING);
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", "adir", &value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_FILE_MISSING);
    // Without "/dev/" the name is empty: no such file.
    EXPECT_EQ(CORVDiskCacheFileIntGet("sda", "temperature", &value), -1);
    EXPECT_EQ(CORVDiskCacheFileIntGet("/dev/sda", nullptr, &value), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);

    char text[6];
    EXPECT_EQ(CORVDiskCacheFileStrGet("/dev/sda", "vendor", text, sizeof text), 0);
    EXPECT_STREQ(text, "Corva");
    char whole[32];
    EXPECT_EQ(CORVDiskCacheFileStrGet("/dev/sda", "vendor", whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "Corvanta\n"); // verbatim

    EXPECT_EQ(CORVDiskTemperatureCacheGet("sda"), 41);
    EXPECT_EQ(CORVDiskTemperatureCacheGet("sdb"), -1);
    EXPECT_EQ(CORVDiskTemperatureCacheGet(nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("Device Path shouldn't be NULL"));

    // A name longer than the scan's buffer is cut, not written past it.
    const std::string longPath = "/dev/" + std::string(300, 'x');
    EXPECT_EQ(CORVDiskCacheFileIntGet(longPath.c_str(), "temperature", &value), -1);
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet(longPath.c_str(), DISK_CACHE_MODEL, whole, sizeof whole), 1);
    EXPECT_EQ(disktest::OpenDescriptors(), open);
}

TEST_F(DiskTest, CachedAttributeTextsByKind)
{
    CacheFile("sdb", "model", "HAT5300-8T");
    CacheFile("sdb", "serial", "ZR1234");
    CacheFile("sdb", "is_bundle_ssd", "1");
    CacheFile("sdb", "type", "SATA");
    struct Case {
        int kind;
        int result;
        const char *text;
    } cases[] = {
        {DISK_CACHE_MODEL, 0, "HAT5300-8T"}, {DISK_CACHE_SERIAL, 0, "ZR1234"},
        {DISK_CACHE_IS_BUNDLE_SSD, 0, "1"},  {DISK_CACHE_TYPE, 0, "SATA"},
        {4, -1, ""},                         {-1, -1, ""},
    };
    for (const auto &c : cases) {
        char text[64];
        memset(text, 'z', sizeof text);
        EXPECT_EQ(CORVDiskAttrStrFromCacheGet("/dev/sdb", c.kind, text, sizeof text), c.result) << c.kind;
        EXPECT_STREQ(text, c.text) << c.kind;
    }
    EXPECT_TRUE(appliance::SyslogHas("Unknown cache file type: 4"));
    char text[5];
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet("/dev/sdb", DISK_CACHE_MODEL, text, sizeof text), 0);
    EXPECT_STREQ(text, "HAT5");
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet("/dev/sdc", DISK_CACHE_MODEL, text, sizeof text), 1);
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet("sdb", DISK_CACHE_MODEL, text, sizeof text), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed ot parse device name from sdb"));
    EXPECT_EQ(CORVDiskAttrStrFromCacheGet(nullptr, DISK_CACHE_MODEL, text, sizeof text), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invalid input argument"));
}

TEST_F(DiskTest, VendorFromCacheSysfsOrModel)
{
    struct Case {
        const char *vendor;
        const char *model;
        const char *expected;
    } cases[] = {
        {"ATA", "ST4000VN008-2DR166", "Seagate"},
        {"ATA", "st2000dm001", "Seagate"},        // case-insensitive
        {"ATA", "ABC WD40EFRX", "Western Digital"}, // the unanchored row
        {"ATA", "WDC WD40EFRX", "Western Digital"},
        {"ATA", "DTLA-307030", "IBM"},
        {"ATA", "XFIREBALLX", "Quantum"},
        {"ATA", "Samsung SSD 870", "ATA     "},   // as sysfs shows it
        {"SEAGATE", "ST8000NM0075", "SEAGATE "},  // not ATA: no table
    };
    int bay = 1;
    for (const auto &c : cases) {
        appliance::SimulatedDisk disk;
        disk.vendor = c.vendor;
        disk.model = c.model;
        const std::string name = std::string("sd") + static_cast<char>('a' + bay - 1);
        AddInternalDisk(bay++, disk);
        char vendor[32];
        EXPECT_EQ(CORVDiskVendorGet(("/dev/" + name).c_str(), vendor, sizeof vendor), 0) << c.model;
        EXPECT_STREQ(vendor, c.expected) << c.model;
    }
    // The storage service's cache wins.
    CacheFile("sda", "vendor", "Corvanta");
    char vendor[32];
    EXPECT_EQ(CORVDiskVendorGet("/dev/sda", vendor, sizeof vendor), 0);
    EXPECT_STREQ(vendor, "Corvanta");
    EXPECT_EQ(CORVDiskIsCorvanta("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskIsCorvanta("/dev/sdb"), 0);
    EXPECT_EQ(CORVDiskIsCorvanta(nullptr), -1);

    EXPECT_EQ(CORVDiskVendorGet("/dev/sdz", vendor, sizeof vendor), -1);
    EXPECT_EQ(CORVDiskLnxDiskVendorGet("/dev/sdz", vendor, sizeof vendor), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_FILE_MISSING);
    EXPECT_EQ(CORVDiskVendorMatch("/dev/sdb", ""), 1);
    EXPECT_EQ(CORVDiskVendorMatch("/dev/sdb", "^Sea"), 1);
    EXPECT_EQ(CORVDiskVendorMatch("/dev/sdb", "gate$"), 0); // not at the end: REG_NOTEOL
}

TEST_F(DiskTest, RegexMatch)
{
    EXPECT_EQ(CORVRegexMatch("xk4000nv0035", "XK[0-9]+NV", REG_EXTENDED | REG_ICASE, 0, 0), 1);
    EXPECT_EQ(CORVRegexMatch("xk4000nv0035", "XK[0-9]+NV", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch("xk4000nv", "xk[0-9]+", REG_EXTENDED, 0, 1), 0);
    EXPECT_EQ(CORVRegexMatch("xk4000", "xk[0-9]+", REG_EXTENDED, 0, 1), 1);
    EXPECT_EQ(CORVRegexMatch("abc", "(", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch(nullptr, "a", REG_EXTENDED, 0, 0), 0);
}

// Patterns from files are matched by RE2 after a rewriting into its syntax;
// they must still mean what the C library makes of them: the keys disk
// models are written with (classes, intervals, "{,5}", optional and empty
// branches, anchors, word edges, alternations, case), the basic syntax's
// operators, brackets with classes, equivalence classes, collating symbols
// and a ']' first, patterns the C library refuses, in every mode callers
// may ask for. The C library's answer is worked out here on these keys,
// which it takes no time over.
TEST_F(DiskTest, RegexMatchGivesTheCLibrarysResult)
{
    const char *const keys[] = {
        "XK[0-9]+NV", "^(WDC )?WD[0-9]{3,5}[A-Z]{2,4}(-[0-9A-Z]{5,8})?$", "ST[0-9]+(NM|VN)[0-9A-Z]*",
        "HUS[0-9]{3}[0-9]{2,3}AL[0-9]{3}[0-9]?", "[[:alpha:]]{1,64}[]x-]?", "XK[0-9]\\+NV", "XK[0-9]{,5}NV",
        "^XK[0-9]{,5}NV", "^(ST|HUS)[0-9]{2,5}[A-Z]{,4}(-[0-9A-Z]{,8})?$", "XK[0-9]\\{,5\\}NV", "XK[0-9]{,}NV",
        "XK[\\1]+NV", "^(WDC |)WD[0-9]{3,5}(-|_)?[A-Z]*$", "(ST|HGST)?[0-9]+(NV)?$", "^x?y*z", "\\(a\\|b\\)\\?c",
        "^WD([0-9]*|X*)EFRX", "^(.*)*EFRX", "(A|B|)*", "^WD[0-9]+( |-|)*EFRX", "^(x?|y?)WD", "\\<WD[0-9]+\\>",
        "\\bWD40\\B", "^ST.*$", "gate$", "^Sea", "WD.+", "^D...-.+", "[^ ]+ [^ ]+", "SSD$",
        "[[:digit:]]{4}[[:upper:]]", "Samsung SSD 8[67]0", "^TOSHIBA MG0[0-9]ACA[0-9]+TE?$", "EFRX|EFZX|EFAX",
        "^ALL$", "*WD", "^*WD", "a{1", "[a", "(", "\\(", "[z-a]", "[[:foo:]]", "x\\", "[[.-.]a-c]+", "[]-]+",
        "\\`WDC", "68N\\'", "[[=w=]]d[[:lower:]]+", "\\w+\\s\\W", "lines$", "^lines", "[^a-z]+$", "\\a",
        // A part that matches nothing fails its own branch or optional part
        // only: "$" under REG_NOTEOL, "^" under REG_NOTBOL, an escaped
        // lower-case letter under REG_ICASE, a bracket of no character.
        "EFRX$|^WD", "^WD40EFRX(-68N32N0$)?", "^(WD40EFRX$|WD30EFRX)", "^WD40EFRX|EFRX", "WD[0-9]+EFRX|\\d",
        "WD40|x[^\x01-\xff]",
        // An empty last branch matches every text.
        "WD40EFRX|", "ST4000\\|", "WD|",
        // Branches that start with the same byte past 0x7f.
        "SSD \xb5|SSD \xb5" "X", "\xe9" "a|\xe9" "b",
        // Models written as alternatives, at the top and in groups.
        "^WD40EFRX|^WD40EFAX", "^(WDC )?(WD40(EFRX|EFAX)|ST4000)", "(ST|HUS)[0-9]+(NM|AL)|^x",
        // A word edge beside one character of either kind.
        "\\<.D40", "EFRX.\\>", ".\\<", "\\>.WD|x",
    };
    const char *const texts[] = {
        "WDC WD40EFRX-68N32N0", "wdc wd4003efrx-68n32n0", "ST8000NM000A", "HUS726060AL4210", "xk4000nv0035",
        "XK4000NV", "Seagate", "Samsung SSD 870 EVO", "TOSHIBA MG08ACA16TE", "4000NV", "*WD", "a-b]",
        "two\nlines WD40\n", "", "c", "Samsung SSD \xb5", "\xe9" "a", "WD40EFRX-68N32N0", "WD30EFRX",
    };
    const struct {
        int compileFlags;
        int matchFlags;
        int wholeText;
    } modes[] = {
        // As the compatibility database and the disk actions ask.
        {REG_EXTENDED | REG_ICASE, 0, 0},
        {REG_EXTENDED, REG_NOTEOL, 0},
        {REG_EXTENDED, 0, 1},
        {0, 0, 0},
        {REG_ICASE, 0, 1},
        {REG_EXTENDED | REG_NEWLINE, 0, 0},
        {REG_EXTENDED | REG_NEWLINE, REG_NOTBOL | REG_NOTEOL, 0},
        {REG_EXTENDED | REG_ICASE, REG_NOTBOL, 0},
        {REG_NEWLINE | REG_ICASE, REG_NOTEOL, 1},
    };
    for (const char *key : keys) {
        for (const auto &mode : modes) {
            regex_t regex;
            const bool compiled = regcomp(&regex, key, mode.compileFlags) == 0;
            for (const char *text : texts) {
                regmatch_t match[1] = {};
                int expected = compiled && regexec(&regex, text, 1, match, mode.matchFlags) == 0;
                if (expected && mode.wholeText) {
                    expected = match[0].rm_so == 0 && static_cast<size_t>(match[0].rm_eo) == std::strlen(text);
                }
                // "\`" after a text that may not start a line, and "\'"
                // before one that may not end it, are refused: RE2 has no
                // word for a text's end that the line's context hides.
                const bool refused =
                    (mode.compileFlags & REG_NEWLINE) != 0 &&
                    (((mode.matchFlags & REG_NOTBOL) != 0 && std::strstr(key, "\\`") != nullptr) ||
                     ((mode.matchFlags & REG_NOTEOL) != 0 && std::strstr(key, "\\'") != nullptr));
                if (refused) {
                    expected = 0;
                }
                EXPECT_EQ(CORVRegexMatch(text, key, mode.compileFlags, mode.matchFlags, mode.wholeText), expected)
                    << key << " on \"" << text << "\", flags " << mode.compileFlags << "/" << mode.matchFlags
                    << (mode.wholeText ? " whole" : "");
            }
            if (compiled) {
                regfree(&regex);
            }
        }
    }
    // A back-reference, which RE2 does not have, matches nothing, as a
    // pattern that does not compile; in a bracket a backslash is itself.
    EXPECT_EQ(CORVRegexMatch("aa", "(a)\\1", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch("any text", "\\(\\)\\(\\1\\1\\)*", 0, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch("XK1\\NV", "XK[\\1]+NV", REG_EXTENDED, 0, 0), 1);
    EXPECT_EQ(CORVRegexMatch(nullptr, "XK", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch("XK", nullptr, REG_EXTENDED, 0, 0), 0);
    // Where the C library departs from POSIX the POSIX answer is kept: "$"
    // is not before a newline without REG_NEWLINE, and a repeated group's
    // anchor holds on every round.
    EXPECT_EQ(CORVRegexMatch("\n", "$.", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch("a\nb", "a$.^b", REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(CORVRegexMatch("aa", "(^.)+", REG_EXTENDED, 0, 1), 0);
    EXPECT_EQ(CORVRegexMatch("a", "(^.)+", REG_EXTENDED, 0, 1), 1);
}

// Keys that take the C library gigabytes of memory, minutes, or its stack
// (short ones: a database key has no length limit), and keys and texts that
// took the rewriting or its search of the text as long, each matched in a
// child held to three seconds of processor time: each ends as a key that
// matches nothing or as the C library's match would, within the memory a
// trivial key takes plus 64 MB, and writes nothing. The slowest takes 0.7 s
// in the sanitizer build on a quiet machine and more where other work
// shares its core; a key past the bounds would take minutes.
TEST_F(DiskTest, RegexMatchOfCostlyKeysEndsWithinAKeysMemoryAndThreeSeconds)
{
    const auto repeat = [](const std::string &unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) {
            text += unit;
        }
        return text;
    };
    // The peak resident size (kB) of a child that matches the key, and how
    // it ended: its exit status, or 128 + the signal that ended it.
    const auto inChild = [](const std::string &key, const std::string &text, int compileFlags) {
        int output[2];
        EXPECT_EQ(pipe(output), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(output[1], STDOUT_FILENO);
            dup2(output[1], STDERR_FILENO);
            const rlimit cpu{3, 3};
            setrlimit(RLIMIT_CPU, &cpu);
            _exit(CORVRegexMatch(text.c_str(), key.c_str(), compileFlags, 0, 0));
        }
        close(output[1]);
        char written[256];
        const ssize_t got = read(output[0], written, sizeof written);
        close(output[0]);
        EXPECT_EQ(got, 0) << std::string(written, got > 0 ? got : 0);
        int status = 0;
        rusage usage{};
        EXPECT_EQ(wait4(child, &status, 0, &usage), child);
        return std::make_pair(usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    };
    const std::string model = "WDC WD40EFRX-68N32N0";
    const auto [trivialKb, trivialEnd] = inChild("WD40EFRX", model, REG_EXTENDED | REG_ICASE);
    ASSERT_EQ(trivialEnd, 1);
    const std::string longText(4 << 20, 'a');
    const std::string runAtTheEnd = longText + "aaaab";
    const struct {
        std::string key;
        int glibc; // what the C library's match would be, given the memory
        int compileFlags = REG_EXTENDED | REG_ICASE;
        const std::string *text = nullptr; // the model when null
    } cases[] = {
        {"^" + repeat("\\b", 47), 1},
        {"^" + repeat("\\b", 60), 1},
        {"^" + repeat("(a?)?", 150), 1},
        {repeat("(\\b|a)", 200), 1},
        {"^" + repeat("(a?|b?)", 100), 1},
        {"(^\\b){,100}", 1},
        {"(a?){,300}", 1},
        {"a*{3,100}{2,}", 1},
        {"W" + repeat("+", 20), 1},
        {"W" + repeat("{1,200}", 3), 1},
        {"WD{,200}{,200}", 1},
        {"WD{,200}{,200}{,200}", 1},
        {repeat("(", 5000) + "W" + repeat(")", 5000), 1},
        {"()(\\1\\1)*", 0},
        {"(|)(\\1\\1)*", 0},
        {repeat("[[:alpha:]]", 100000), 0},
        {repeat("(W|x)?", 20000), 1},
        // Whether each '$' of the basic syntax is an anchor.
        {repeat("$", 160000), 0, 0},
        // A million anchors or word edges, repetitions or branches.
        {repeat("^", 1000000), 1},
        {repeat("$", 1000000), 0},
        {repeat("\\b", 500000), 1},
        {"W" + repeat("*", 1000000), 1},
        {repeat("|", 1000000), 1},
        // A run every match holds, searched for in a long text.
        {repeat("a", 999) + "b", 0, REG_EXTENDED | REG_ICASE, &longText},
        {repeat("(a", 999) + "b" + repeat(")", 999), 0, REG_EXTENDED | REG_ICASE, &longText},
        {repeat("aaaabc*", 64), 0, REG_EXTENDED | REG_ICASE, &runAtTheEnd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.substr(0, 60) + " (" + std::to_string(c.key.size()) + " characters)");
        const auto [kb, end] = inChild(c.key, c.text != nullptr ? *c.text : model, c.compileFlags);
        EXPECT_TRUE(end == 0 || end == c.glibc) << "ended with " << end;
        EXPECT_LE(kb, trivialKb + 64 * 1024);
    }
}

TEST_F(DiskTest, SolidStateFromRotationalFlag)
{
    AddInternalDisk(1, {.rotational = false});
    AddInternalDisk(2, {.rotational = true});
    AddInternalDisk(3);
    appliance::WriteFile("/sys/block/sdc/queue/rotational", "");
    EXPECT_EQ(CORVDiskIsSSD("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskIsSSD("/dev/sdb"), 0);
    EXPECT_EQ(CORVDiskIsSSD("/dev/sdc"), 1); // an empty file reads as 0
    EXPECT_EQ(CORVDiskIsSSD("/dev/sdd"), -1);
    EXPECT_TRUE(appliance::SyslogHas("Can't open file /sys/block/sdd/queue/rotational"));
    EXPECT_EQ(CORVDiskIsSSD("sda"), -1);
    EXPECT_TRUE(appliance::SyslogHas("Can't parse Node name from sda"));
    EXPECT_EQ(CORVDiskIsSSD(nullptr), -1);
}

TEST_F(DiskTest, ControllerDriverByHostProcName)
{
    AddInternalDisk(1, {.hostDriver = "mvSata"});
    AddInternalDisk(2, {.hostDriver = "mv14xx"});
    AddInternalDisk(3, {.hostDriver = "ahci"});
    AddInternalDisk(4, {.hostDriver = "mvS"});
    struct Case {
        const char *path;
        int soc;
        int mv1475;
    } cases[] = {
        {"/dev/sda", 1, 0}, {"/dev/sdb", 0, 1}, {"sdc", 0, 0},
        {"/dev/sdd", 0, 0}, // "mvS\n" is no prefix of "mvSata\n"
        {"/dev/sdx", -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CORVDiskIsMvSocDriver(c.path), c.soc) << c.path;
        EXPECT_EQ(CORVDiskIsMv1475Driver(c.path), c.mv1475) << c.path;
    }
    // A first line that is a prefix of the driver's name counts.
    appliance::WriteFile("/sys/class/scsi_host/host3/proc_name", "mvS");
    EXPECT_EQ(CORVDiskIsMvSocDriver("/dev/sdd"), 1);
    EXPECT_EQ(CORVDiskIsMvSocDriver(nullptr), -1);
    EXPECT_TRUE(appliance::SyslogHas("disk_is_mv_soc_driver.cpp:"));
}

TEST_F(DiskTest, ProtocolFollowsTheBoard)
{
    EXPECT_EQ(CORVDiskScsiProtocolGet("/dev/sda"), 0);
    EXPECT_EQ(CORVDiskIsSataDisk("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskScsiProtocolGet(nullptr), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CORVDiskIsSataDisk(nullptr), 0);
}

TEST_F(DiskTest, SasBoardSpeaksSasToEveryDisk)
{
    appliance::SetBoardKeys({{"supportsas", "yes"}});
    EXPECT_EQ(CORVDiskScsiProtocolGet("/dev/sda"), 2);
    EXPECT_EQ(CORVDiskIsSataDisk("/dev/sda"), 0);
}

TEST_F(DiskTest, SecureEraseNeedsALiveEraser)
{
    pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    waitpid(ended, nullptr, 0);
    appliance::WriteFile("/tmp/diskerasingpid", "/dev/sda=" + std::to_string(getpid()) + "\n/dev/sdb=" +
                                                    std::to_string(ended) + "\n/dev/sdc=0\n/dev/sdd=-1\n/dev/sde=x\n");
    struct Case {
        const char *path;
        int erasing;
    } cases[] = {
        {"/dev/sda", 1}, {"/dev/sdb", 0}, {"/dev/sdc", 0}, {"/dev/sdd", 0}, {"/dev/sde", 0},
        {"/dev/sdf", 0}, {"sda", 0},      {nullptr, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CORVDiskIsSecureErasing(c.path), c.erasing) << (c.path ? c.path : "(null)");
    }
}

TEST_F(DiskTest, RunningFromTheDeviceState)
{
    AddInternalDisk(1);
    AddInternalDisk(2, {.state = "offline"});
    AddInternalDisk(3);
    appliance::Remove("/sys/block/sdc/device/state");
    EXPECT_EQ(CORVDiskIsRunning("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskIsRunning("/dev/sda3"), 1);
    EXPECT_EQ(CORVDiskIsRunning("/dev/sdb"), 0);
    EXPECT_EQ(CORVDiskIsRunning("/dev/sdc"), 0);
    EXPECT_EQ(CORVDiskIsRunning(nullptr), 0);
}

TEST_F(DiskTest, M2SataDiskValidOnlyWhereTheCardSupportsIt)
{
    AddInternalDisk(1);
    EXPECT_EQ(CORVDiskCheckValid("/dev/sda"), 1);
    EXPECT_EQ(CORVDiskCheckValid(nullptr), -1);

    // On-board slot: no card row matches.
    appliance::AddDisk({.name = "nvc2", .ataPort = 8});
    EXPECT_EQ(CORVDiskCheckValid("/dev/nvc2"), 1);

    AddM2Card(M2_CARD_KQ410, 1, true);
    AddM2SataDisk("nvc1", 1);
    EXPECT_EQ(CORVDiskCheckValid("/dev/nvc1"), 1);
    EXPECT_EQ(CORVExternalDiskPortCheck("/dev/nvc1"), DISK_PORT_CACHE);
}

TEST_F(DiskTest, M2SataDiskBlockedOnACardWithoutSata)
{
    AddM2Card(M2_CARD_HW60R2_K5, 1, false);
    AddM2SataDisk("nvc1", 1);
    EXPECT_EQ(CORVDiskCheckValid("/dev/nvc1"), 0);
    EXPECT_EQ(CORVExternalDiskPortCheck("/dev/nvc1"), DISK_PORT_BLOCKED);
    EXPECT_TRUE(appliance::SyslogHas("The device /dev/nvc1 is blocked"));
}

TEST_F(DiskTest, LocateHostOfAnApplianceDisk)
{
    AddInternalDisk(1);
    char host[32] = "unchanged";
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/sda", host, sizeof host, 0), 0);
    EXPECT_STREQ(host, "unchanged");
    EXPECT_EQ(CORVDiskLocateHostModelGet("/dev/sda", host, sizeof host, 1), 0);
    EXPECT_STREQ(host, "QX200");
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/hda", host, sizeof host, 1), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to parse disk path"));
    appliance::WriteFile("/etc.defaults/corvinfo.conf", "usbportcfg=\"0x30000\"\n");
    EXPECT_EQ(CORVDiskLocateHostGet("/dev/sda", host, sizeof host, 1), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get value of upnpmodelname in /etc.defaults/corvinfo.conf"));
}

class MaskSerial : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // The storage service's tool: logs its arguments and, when asked
        // to, writes the attribute back.
        appliance::InstallTool("/usr/corv/sbin/corvstorage",
                               "#!/bin/sh\necho \"$@\" >> /tmp/corvstorage.calls\n"
                               "[ -f /tmp/corvstorage.answer ] && cp /tmp/corvstorage.answer "
                               "/run/corvstorage/disks/$2/mask_serial\nexit 0\n");
        appliance::MakeDir("/run/corvstorage/disks/sda");
    }
    static std::string Calls()
    {
        return appliance::Exists("/tmp/corvstorage.calls") ? appliance::ReadFile("/tmp/corvstorage.calls") : "";
    }
};

TEST_F(MaskSerial, CachedAnswerNeedsNoRepair)
{
    AddInternalDisk(1);
    CacheFile("sda", "vendor", "Corvanta");
    CacheFile("sda", "mask_serial", "0\n");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 0);
    CacheFile("sda", "mask_serial", "1\n");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 1);
    CacheFile("sda", "mask_serial", "2\n");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 0);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(CORVDiskIsMaskSerial(nullptr), 0);
}

TEST_F(MaskSerial, OnlyTheMakersHardDisksAreRepaired)
{
    AddInternalDisk(1, {.rotational = false});
    CacheFile("sda", "vendor", "Corvanta");
    AddInternalDisk(2);
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 0);
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sdb"), 0); // another maker's disk
    EXPECT_EQ(Calls(), "");
    EXPECT_FALSE(appliance::Exists("/run/corvstorage/disks/sda/.lock.mask_serial"));
}

TEST_F(MaskSerial, MissingAttributeIsRebuiltUnderTheLock)
{
    AddInternalDisk(1);
    CacheFile("sda", "vendor", "Corvanta");
    appliance::WriteFile("/tmp/corvstorage.answer", "1\n");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 1);
    EXPECT_EQ(Calls(), "--reset-disk-attr sda serial-mask\n");
    EXPECT_TRUE(appliance::Exists("/run/corvstorage/disks/sda/.lock.mask_serial"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to get mask_serial status of /dev/sda, retry it"));
}

TEST_F(MaskSerial, AttributeStillMissingAfterTheRepairIsNo)
{
    AddInternalDisk(1);
    CacheFile("sda", "vendor", "Corvanta");
    EXPECT_EQ(CORVDiskIsMaskSerial("/dev/sda"), 0);
    EXPECT_EQ(Calls(), "--reset-disk-attr sda serial-mask\n");
    EXPECT_TRUE(appliance::SyslogHas("Failed to re-get mask_serial status of /dev/sda"));
}

} // namespace
