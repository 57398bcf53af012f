/*
 * Tests the corelib readers and writers of key=value files with [section] headers, run against a
 * sandboxed appliance file system. Small helpers build hashes from std::map, copy a filled hash
 * back into a map, and list a rewrite's temporary files. The readers (GetKeys, GetPair,
 * GetSection, ReadLines) are checked on fixed contents. The writers (SetKeys, SetPair) are checked
 * for the text they produce, the owner and mode they keep, and that a failed, full or killed
 * rewrite leaves the old file whole with no temporary file beside it.
 */
#include "container_ptr.h"
#include "appliance.h"
#include "corelib.h"
#include "file_access.h"
#include "mount_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using HashPtr = corv::SzHashPtr;
using ListPtr = corv::SzListPtr;
using Pairs = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// Copies every occupied slot of the hash into a sorted map, so that a test can compare it with one
// literal no matter how the hash orders its slots.
Pairs Contents(const SzHash *hash)
{
    Pairs pairs;
    // Slots are scanned up to buckets, not items; an empty slot is recognised by its null key.
    for (int i = 0; i < hash->buckets; ++i) {
        if (hash->slots[i].szKey != nullptr) {
            pairs[hash->slots[i].szKey] = hash->slots[i].szValue;
        }
    }
    return pairs;
}

// Builds an owned hash from the map. A failed insert is reported as a test failure but does not
// stop the build.
HashPtr MakeHash(const Pairs &pairs)
{
    SzHash *hash = WLIBCSzHashAlloc(0);
    for (const auto &[key, value] : pairs) {
        // The address of the pointer is passed because setting a value may hand back a different
        // hash.
        EXPECT_GE(WLIBCSzHashSetValue(&hash, key.c_str(), value.c_str()), 0);
    }
    return HashPtr(hash);
}

// Runs a reader that fills a hash through its address.
template <typename Read>
Pairs ReadInto(Read read, int expected)
{
    // The reader gets the address of the pointer for the same reason. Ownership is taken only
    // after the call, so the hash that is freed is the one the reader left behind.
    SzHash *hash = WLIBCSzHashAlloc(0);
    EXPECT_EQ(read(&hash), expected);
    HashPtr owned(hash);
    return Contents(hash);
}

// Temporary files of a rewrite of path still next to it.
Strings Leftovers(const std::string &path)
{
    // Any entry in the same directory whose name begins with the file's name plus a dot counts.
    // For /mnt/tiny/pairs.conf, pairs.conf.tmp1 counts but pairs.conf does not.
    const std::filesystem::path target(path);
    Strings left;
    for (const auto &entry : std::filesystem::directory_iterator(target.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(target.filename().string() + ".", 0) == 0) {
            left.push_back(entry.path().string());
        }
    }
    return left;
}

using KeyValueSections = appliance::ApplianceTest;
// Every test in this file reads and rewrites this one path in the appliance.
const char *kFile = "/etc/test.conf";

TEST_F(KeyValueSections, CheckDirAndEnumDir)
{
    appliance::MakeDir("/volume1");
    appliance::MakeDir("/volumeUSB1");
    appliance::MakeDir("/data/vol.d");
    appliance::WriteFile("/data/volume.conf", "");
    appliance::WriteFile("/data/other", "");
    appliance::MakeDir("/data/volumes");
    // A link to a device. It appears in none of the expected listings below, filtered or not.
    ASSERT_EQ(symlink("/dev/null", "/data/volnull"), 0);

    // The code is cleared first so the check after the missing path shows that a missing path
    // leaves it at 0.
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(WLIBCFileCheckDir("/volume1"), 1);
    EXPECT_EQ(WLIBCFileCheckDir("/data/volume.conf"), 0);
    EXPECT_EQ(WLIBCFileCheckDir("/no/such"), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), 0);
    // The root also gives 0, but unlike a missing path it sets the code 0x0D00. A relative name
    // gives 0 as well.
    EXPECT_EQ(WLIBCFileCheckDir("/"), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    EXPECT_EQ(WLIBCFileCheckDir("volume1"), 0);

    struct Case {
        const char *pattern;
        int flags;
        Strings names;
    } cases[] = {
        {nullptr, 0, {"other", "vol.d", "volume.conf", "volumes"}},
        {"vol", FILE_ENUM_DIR | FILE_MATCH_PREFIX, {"vol.d", "volumes"}},
        {".conf", FILE_ENUM_REG | FILE_MATCH_SUFFIX, {"volume.conf"}},
        {"VOLUME", FILE_MATCH_CASE_INSENSITIVE, {"volume.conf", "volumes"}},
    };
    // Each case fills a fresh list. The list is sorted before comparing because entries come back
    // in directory order.
    for (const auto &c : cases) {
        SzList *list = WLIBCSzListAlloc(0);
        int count = WLIBCFileEnumDir("/data", c.pattern, &list, c.flags);
        ListPtr owned(list);
        WLIBCSzListSort(list, SZLIST_SORT_STRCMP);
        Strings names(list->items, list->items + list->count);
        EXPECT_EQ(count, static_cast<int>(c.names.size())) << c.flags;
        EXPECT_EQ(names, c.names) << c.flags;
    }
    SzList *list = WLIBCSzListAlloc(0);
    // A missing directory gives -1, not a count of 0.
    EXPECT_EQ(WLIBCFileEnumDir("/no/such", nullptr, &list, 0), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
    WLIBCSzListFree(list);
}

TEST_F(KeyValueSections, LineAndSectionMatching)
{
    struct Case {
        const char *line;
        const char *pattern;
        int flags;
        int match;
    } cases[] = {
        {"name.conf", ".conf", FILE_MATCH_SUFFIX, 1},
        {"name.conf\n", ".conf", FILE_MATCH_SUFFIX, 1},
        {"#name.conf", ".conf", FILE_MATCH_SUFFIX, 0},
        {"name.conf", "name", FILE_MATCH_PREFIX, 1},
        {"a name", "name", FILE_MATCH_PREFIX, 0},
        {"a name here", "name", 0, 1},
        {"Straße", "STRASSE", FILE_MATCH_CASE_INSENSITIVE, 1},
        {"Straße", "STRASSE", 0, 0},
    };
    // Matching ignores a trailing newline and skips lines that begin with '#'. Flags 0 match
    // anywhere in the line. The case-insensitive flag also folds ß to SS, so Straße matches
    // STRASSE.
    for (const auto &c : cases) {
        EXPECT_EQ(WLIBCFileLineMatch(c.line, c.pattern, c.flags), c.match) << c.line << " " << c.pattern;
    }
    // Flags of -1 are refused with 0 and the code 0x0D00, not treated as a combination of every
    // flag.
    EXPECT_EQ(WLIBCFileLineMatch("x", "x", -1), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);

    struct SectionCase {
        const char *line;
        int match;
    } sections[] = {{"[s]", 1}, {"[s] \t\n", 1}, {"[ s ]", 0}, {"[S]", 0}, {"[s]x", 0}, {"[st]", 0}, {"s]", 0}};
    // A section name must match exactly, case included, with nothing inside the brackets trimmed.
    // After the ']' only whitespace may follow.
    for (const auto &c : sections) {
        EXPECT_EQ(WLIBCFileMatchSection(c.line, static_cast<int>(std::strlen(c.line)), "s"), c.match) << c.line;
    }
    EXPECT_EQ(WLIBCFileMatchSection(nullptr, 0, "s"), -1);
}

TEST_F(KeyValueSections, GetKeysTakesWantedKeysOnceOrEveryKeyLastWins)
{
    // Lines starting with '#' are skipped. ":x" has no '=' and yields no key. The spaces around "b
    // = 3 " are trimmed.
    appliance::WriteFile(kFile, "a=1\n#b=0\na=2\nb = 3 \n:x\nd=4\n");
    ListPtr wanted(WLIBCSzListAlloc(0));
    // Push may reallocate the list, so the raw pointer is taken out of its owner and put back
    // afterwards.
    SzList *raw = wanted.release();
    WLIBCSzListPush(&raw, "a");
    WLIBCSzListPush(&raw, "b");
    wanted.reset(raw);
    // With a wanted list each key is taken from its first line, so a is 1. The return is 2, one
    // per wanted key found.
    EXPECT_EQ(ReadInto([&](SzHash **h) { return WLIBCFileGetKeys(kFile, wanted.get(), h, "="); }, 2),
              (Pairs{{"a", "1"}, {"b", "3"}}));
    // With no list every key is read and a later line overwrites an earlier one, so a is 2. The
    // return, 3, counts distinct keys, not the 4 assignment lines.
    EXPECT_EQ(ReadInto([](SzHash **h) { return WLIBCFileGetKeys(kFile, nullptr, h, "="); }, 3),
              (Pairs{{"a", "2"}, {"b", "3"}, {"d", "4"}}));
    // Adding ':' as a separator turns ":x" into an empty key, which is dropped, so the result is
    // unchanged.
    EXPECT_EQ(ReadInto([](SzHash **h) { return WLIBCFileGetKeys(kFile, nullptr, h, ":="); }, 3),
              (Pairs{{"a", "2"}, {"b", "3"}, {"d", "4"}}));
    EXPECT_EQ(ReadInto([](SzHash **h) { return WLIBCFileGetKeys("/no/file", nullptr, h, "="); }, -1), Pairs{});
}

TEST_F(KeyValueSections, GetPairAndGetSection)
{
    appliance::WriteFile(kFile, "top=1\n;c=2\n[s]\nx = 1\n#a=1\nnoequals\n[t]\nx=2\n[s]\nx=3\n");
    // GetPair ignores the headers. The ';' and '#' lines are skipped, and x takes 3 from its last
    // line.
    EXPECT_EQ(ReadInto([](SzHash **h) { return WLIBCFileGetPair(kFile, h); }, 2),
              (Pairs{{"top", "1"}, {"x", "3"}}));
    // Within the first [s] block "#a" is read as an ordinary key, "noequals" is skipped, and the
    // x=3 of the later [s] block does not replace 1.
    EXPECT_EQ(ReadInto([](SzHash **h) { return WLIBCFileGetSection(kFile, "s", h); }, 2),
              (Pairs{{"x", "1"}, {"#a", "1"}}));
    // Section names are not trimmed, so " s " finds nothing and returns 0 rather than -1.
    EXPECT_EQ(ReadInto([](SzHash **h) { return WLIBCFileGetSection(kFile, " s ", h); }, 0), Pairs{});

    char value[4];
    EXPECT_EQ(WLIBCFileGetSectionValue(kFile, "t", "x", value, sizeof value), 0);
    EXPECT_STREQ(value, "2");
    appliance::WriteFile(kFile, "[empty]\n[s]\nlong=abcdef\n");
    // A value longer than the buffer is cut to fit with its terminator: 4 bytes hold "abc". The
    // call still returns 0.
    EXPECT_EQ(WLIBCFileGetSectionValue(kFile, "s", "long", value, sizeof value), 0);
    EXPECT_STREQ(value, "abc");
    struct Case {
        const char *section;
        const char *key;
        int size;
        int code;
    } failures[] = {
        {"empty", "x", 4, 0x2200},
        {"missing", "x", 4, 0x2200},
        {"s", "x", 4, 0x2000},
        {"s", "long", 0, 0x0D00},
        {nullptr, "x", 4, 0x0D00},
    };
    // An empty or missing section gives 0x2200 and a missing key in a present section gives
    // 0x2000. A zero size or a null section gives 0x0D00.
    for (const auto &c : failures) {
        EXPECT_EQ(WLIBCFileGetSectionValue(kFile, c.section, c.key, value, c.size), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), c.code) << (c.section ? c.section : "(null)");
    }
    // Each refused argument is logged to syslog with its condition and the offending value.
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (0 < cbValue)=[0]"));
    EXPECT_TRUE(appliance::SyslogHas("Invaild Argument (((void *)0) != szSection)=[0]"));
}

TEST_F(KeyValueSections, ReadLinesCutsLongLinesInto1023ByteChunks)
{
    // The 3000-byte line comes back in pieces of at most 1023 bytes: 1023, 1023, then the
    // remaining 954 with the newline, followed by "end", for 4 items.
    appliance::WriteFile(kFile, std::string(3000, 'x') + "\nend");
    SzList *list = WLIBCSzListAlloc(0);
    EXPECT_EQ(WLIBCFileReadLines(kFile, &list), 0);
    ListPtr owned(list);
    ASSERT_EQ(list->count, 4);
    EXPECT_EQ(std::string(list->items[0]), std::string(1023, 'x'));
    EXPECT_EQ(std::string(list->items[2]), std::string(954, 'x') + "\n");
    EXPECT_STREQ(list->items[3], "end");
    EXPECT_EQ(WLIBCFileReadLines("/no/file", &list), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
}

TEST_F(KeyValueSections, SetKeysReplacesRemovesAndAppends)
{
    // result counts the lines replaced, removed, dropped or appended. In the first case a=1 is
    // replaced, b=2 removed and the later a=3 dropped, giving 3. Replaced lines are written fresh,
    // so "  x = 1  " becomes "x=5". A file without a final newline gets one before the appended
    // line.
    struct Case {
        const char *before;  // null: no file
        Pairs set;
        Pairs remove;
        const char *format;
        int result;
        const char *after;
    } cases[] = {
        // The later duplicate of a key that is set goes too.
        {"a=1\nb=2\na=3\n# note\n", {{"a", "9"}}, {{"b", ""}}, nullptr, 3, "a=9\n# note\n"},
        {"  x = 1  \n;x=2\n\n", {{"x", "5"}}, {}, nullptr, 1, "x=5\n;x=2\n\n"},
        {"plain\nk=1", {{"n", "2"}}, {}, nullptr, 1, "plain\nk=1\nn=2\n"},
        {"k=1\n", {{"k", "v"}}, {}, "%s=\"%s\"\n", 1, "k=\"v\"\n"},
        {nullptr, {{"k", "v"}}, {}, nullptr, 1, "k=v\n"},
        // Every line of a removed key goes, or a reader would still find it.
        {"b=1\na=1\nb=2\n b = 3\n", {}, {{"b", ""}}, nullptr, 3, "a=1\n"},
        // A line that opens with a quoted key and closes with a quoted value
        // holds the key the readers see: it is replaced, not left first.
        {"\"k\"=\"1\"\n\"a b\"c= \"x\"\n", {{"k", "2"}, {"\"a b\"c", "3"}}, {}, nullptr, 2,
         "k=2\n\"a b\"c=3\n"},
    };
    for (const auto &c : cases) {
        // Each case starts from a clean path, so the null case really has no file.
        appliance::Remove(kFile);
        if (c.before != nullptr) {
            appliance::WriteFile(kFile, c.before);
        }
        HashPtr set = MakeHash(c.set);
        HashPtr remove = MakeHash(c.remove);
        EXPECT_EQ(WLIBCFileSetKeys(kFile, set.get(), remove.get(), c.format), c.result) << c.before;
        EXPECT_EQ(appliance::ReadFile(kFile), c.after) << c.before;
        // SetKeys empties both hashes as it consumes their entries.
        EXPECT_EQ(set->items, 0);
        EXPECT_EQ(remove->items, 0);
    }
    struct stat st;
    // After the rewrites the file is left with mode 0644.
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(KeyValueSections, SetKeysKeepsOwnerAndMode)
{
    appliance::WriteFile(kFile, "a=1\n", 0600);
    ASSERT_EQ(chown(kFile, 42, 43), 0);
    HashPtr set = MakeHash({{"a", "2"}});
    EXPECT_EQ(WLIBCFileSetKeys(kFile, set.get(), nullptr, nullptr), 1);
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_uid, 42u);
    EXPECT_EQ(st.st_gid, 43u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(KeyValueSections, SetKeysLeavesAnUnreadableFileAlone)
{
    appliance::WriteFile(kFile, "a=1\n", 0200);
    // While this guard lives the write-only 0200 mode holds against the test. SetKeys cannot read
    // the file, returns -1 and does not rewrite it. The chmod only lets the test read the content
    // back.
    testfs::PermissionOverrideDropped withoutOverride;
    HashPtr set = MakeHash({{"b", "2"}});
    EXPECT_EQ(WLIBCFileSetKeys(kFile, set.get(), nullptr, nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
    ASSERT_EQ(chmod(kFile, 0600), 0);
    EXPECT_EQ(appliance::ReadFile(kFile), "a=1\n");
}

TEST_F(KeyValueSections, WritersRefuseLineBreaksAndBadFormats)
{
    appliance::WriteFile(kFile, "a=1\n");
    // The value carries a line break that would plant a second key line.
    HashPtr injected = MakeHash({{"a", "2\nadmin=1"}});
    HashPtr plain = MakeHash({{"a", "2"}});
    struct Case {
        const char *name;
        std::function<int()> write;
        int code;
    } cases[] = {
        {"set keys, line break", [&] { return WLIBCFileSetKeys(kFile, injected.get(), nullptr, nullptr); }, 0x0D00},
        {"set pair, line break", [&] { return WLIBCFileSetPair(kFile, injected.get(), nullptr); }, 0x0D00},
        {"set keys, format", [&] { return WLIBCFileSetKeys(kFile, plain.get(), nullptr, "%s=%n\n"); }, 0x4000},
        {"set pair, format", [&] { return WLIBCFileSetPair(kFile, plain.get(), "%s %s\n"); }, 0x0D00},
    };
    // The code is cleared before each call so each case shows its own code. A bad format gives
    // 0x4000 from SetKeys but 0x0D00 from SetPair.
    for (const auto &c : cases) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(c.write(), -1) << c.name;
        EXPECT_EQ(WLIBCErrCodeGet(), c.code) << c.name;
    }
    // None of the refused writes touched the file.
    EXPECT_EQ(appliance::ReadFile(kFile), "a=1\n");
}

TEST_F(KeyValueSections, SetPairReplacesTheFileWithTheHash)
{
    appliance::WriteFile(kFile, "old=1\nmore=2\n", 0640);
    ASSERT_EQ(chown(kFile, 42, 43), 0);
    HashPtr hash = MakeHash({{"b", "1"}, {"abcd", "2"}});
    EXPECT_EQ(WLIBCFileSetPair(kFile, hash.get(), nullptr), 0);
    // SetPair keeps none of the old lines and writes the pairs in the hash's slot order: b before
    // abcd, not sorted as the map was.
    EXPECT_EQ(appliance::ReadFile(kFile), "b=1\nabcd=2\n");
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_uid, 42u);
    EXPECT_EQ(st.st_gid, 43u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A fixed umask makes the new file's mode predictable: 0644 under 022.
    const mode_t saved = umask(022);
    EXPECT_EQ(WLIBCFileSetPair("/etc/fresh.conf", hash.get(), nullptr), 0);
    umask(saved);
    ASSERT_EQ(stat("/etc/fresh.conf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A missing directory and a path that is a directory both give -1 with 0x0900.
    EXPECT_EQ(WLIBCFileSetPair("/no/dir/file", hash.get(), nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
    appliance::MakeDir("/etc/pairs.d");
    EXPECT_EQ(WLIBCFileSetPair("/etc/pairs.d", hash.get(), nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0900);
}

TEST_F(KeyValueSections, SetPairThatCannotWriteKeepsTheOldFile)
{
    // A file system with one page: the old file fills it.
    testmount::Mount("tiny", "/mnt/tiny", "tmpfs", 0, "size=4k");
    // The old file fills the 4k tmpfs. 400 lines of over 30 bytes each need well over a page, so
    // writing the new content runs out of space.
    const std::string file = "/mnt/tiny/pairs.conf";
    appliance::WriteFile(file, "old=1\n");
    Pairs many;
    for (int i = 0; i < 400; ++i) {
        many["key" + std::to_string(i)] = std::string(30, 'v');
    }
    HashPtr hash = MakeHash(many);
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(WLIBCFileSetPair(file.c_str(), hash.get(), nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0B00);
    EXPECT_EQ(appliance::ReadFile(file), "old=1\n");
    // No temporary file is left behind after the failed write.
    EXPECT_EQ(Leftovers(file), Strings{});
}

TEST_F(KeyValueSections, SetPairKilledMidwayLeavesTheOldOrTheNewFile)
{
    // Two contents large enough that each rewrite takes a while.
    Pairs first;
    Pairs second;
    // Both contents have the same keys and line lengths, so only the value letters tell them
    // apart.
    for (int i = 0; i < 400; ++i) {
        first["key" + std::to_string(i)] = std::string(40, 'a');
        second["key" + std::to_string(i)] = std::string(40, 'b');
    }
    HashPtr a = MakeHash(first);
    HashPtr b = MakeHash(second);
    // In memory, so that the syncs cost nothing and the kills come fast.
    testmount::Mount("kv", "/mnt/kv", "tmpfs", 0, "size=16m");
    const char *file = "/mnt/kv/pairs.conf";
    // Rewriting with b then a records both exact contents and leaves the file holding A before the
    // kills start.
    ASSERT_EQ(WLIBCFileSetPair(file, b.get(), nullptr), 0);
    const std::string contentB = appliance::ReadFile(file);
    ASSERT_EQ(WLIBCFileSetPair(file, a.get(), nullptr), 0);
    const std::string contentA = appliance::ReadFile(file);

    // A fixed seed makes the sequence of rewrites allowed before each kill the same on every run.
    std::mt19937 random(13);
    int torn = 0;
    constexpr int kKills = 200;
    for (int trial = 0; trial < kKills; ++trial) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            close(progress[0]);
            // The child signals before each rewrite, alternating B and A, and loops until it is
            // killed. The (void)! discards write's result.
            for (unsigned n = 0;; ++n) {
                (void)!write(progress[1], "x", 1);
                WLIBCFileSetPair(file, (n % 2 == 0 ? b : a).get(), nullptr);
            }
        }
        close(progress[1]);
        // Let the writer begin one or two rewrites, then kill it wherever it
        // is.
        const int rewrites = 1 + static_cast<int>(random() % 2);
        char byte;
        for (int i = 0; i < rewrites; ++i) {
            // Each byte read means the child has begun one more rewrite, so the kill lands during
            // the first or the second.
            ASSERT_EQ(read(progress[0], &byte, 1), 1);
        }
        // SIGKILL cannot be caught, so nothing in the writer gets to clean up. The file must still
        // be A or B.
        kill(writer, SIGKILL);
        ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
        close(progress[0]);
        const std::string now = appliance::ReadFile(file);
        if (now != contentA && now != contentB) {
            ++torn;
        }
        // A kill can leave a temporary file, so they are removed before the next trial.
        for (const auto &left : Leftovers(file)) {
            appliance::Remove(left);
        }
    }
    EXPECT_EQ(torn, 0) << "of " << kKills << " kills";
}

} // namespace
