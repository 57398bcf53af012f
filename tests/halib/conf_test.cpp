/*
 * Tests the ha.conf layer of the HA library: how conf types and indexes name keys, how the virtual
 * local and remote types resolve through the saved host name, how values are parsed and cut to the
 * caller's buffer, and how writes are checked and recorded. A read of any key but corosync_key
 * copies that key into a cache file at HA_CONF_CACHE_FILE, which later reads prefer over ha.conf.
 * Single setters append to both files, while batch saves, record saves and resets remove the cache
 * so the next read goes back to ha.conf. The cache is kept as root's regular 0600 file, and
 * whatever else sits at its name is replaced or moved aside. Resetting from the package default
 * replaces ha.conf whole or not at all.
 */
#include "appliance.h"
#include "child_helper.h"
#include "planted_files.h"
#include "corelib.h"
#include "ha_fixture.h"
#include "halib.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

namespace {

using ConfKeys = appliance::ApplianceTest;
using ConfGet = appliance::ApplianceTest;
using ConfCache = appliance::ApplianceTest;
using ConfWrite = appliance::ApplianceTest;
using ConfRecord = appliance::ApplianceTest;

bool CacheHasKey(const std::string &key)
{
    // With no cache file, no key can be cached.
    if (!appliance::Exists(HA_CONF_CACHE_FILE)) {
        return false;
    }
    // The text is prefixed with a newline so that a key on the first line matches like any other,
    // and the trailing "=" keeps a key from matching a longer key that starts with it.
    return ("\n" + appliance::ReadFile(HA_CONF_CACHE_FILE)).find("\n" + key + "=") != std::string::npos;
}

// The cache as this library leaves it: root's regular file, for root only.
void ExpectPrivateCache()
{
    struct stat st;
    // lstat rather than stat, so a symbolic link at the cache's name fails S_ISREG instead of
    // passing on its target's type.
    ASSERT_EQ(lstat(HA_CONF_CACHE_FILE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// HAConfKeyName returns 1 and fills the key for a known type, or returns 0 and logs an
// invalid-argument error for a refused one. The index is used only by indexed types, so type 7
// with index 5 still gives host0. Indexed types accept indexes up to 11, so index 12 is refused.
TEST_F(ConfKeys, NamesOfRealTypes)
{
    struct Case {
        unsigned type;
        unsigned index;
        const char *key; // null: refused
    } cases[] = {
        {0, 0, "drbd_if"},  {7, 5, "host0"},           {12, 0, "corosync_key"}, {29, 0, "lan_num"},
        {30, 3, "ha_if3"},  {37, 0, "ha_bond_if_enabled0"}, {38, 11, "ha_mac_11"}, {40, 0, "mac1_0"},
        {30, 12, nullptr}, {41, 0, nullptr},               {49, 0, nullptr},
    };
    for (const auto &c : cases) {
        char key[HA_CONF_KEY_SIZE] = {};
        EXPECT_EQ(HAConfKeyName(c.type, c.index, key), c.key != nullptr ? 1 : 0) << c.type << "/" << c.index;
        if (c.key != nullptr) {
            EXPECT_STREQ(key, c.key);
        }
    }
    EXPECT_TRUE(appliance::SyslogHas("[HA-ERROR] conf.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas(": Invalid argument"));

    // Node types 1 to 4 map to the conf types shown; anything outside that range, including 0, 5
    // and -1, maps to 49.
    const int nodeTypes[][2] = {{1, 43}, {2, 44}, {3, 7}, {4, 8}, {0, 49}, {5, 49}, {-1, 49}};
    for (const auto &t : nodeTypes) {
        EXPECT_EQ(HANodeTypeToConfType(t[0]), t[1]) << t[0];
    }
}

TEST_F(ConfKeys, VirtualTypesFollowTheHostDirection)
{
    // The host0 and host1 values differ in every pair, so the test tells local from remote by
    // value alone.
    hatest::WriteConf("drbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\nhost0=nodeA\nhost1=nodeB\n"
                      "ip0=10.0.0.1\nip1=10.0.0.2\nmac0_2=00:11:32:00:00:02\nmac1_2=00:11:32:00:01:02\n");
    struct Case {
        int type;
        const char *onHost0;
        const char *onHost1;
    } cases[] = {
        {HA_CONF_LOCAL_DRBD_IP, "169.254.1.1", "169.254.1.2"},
        {HA_CONF_REMOTE_DRBD_IP, "169.254.1.2", "169.254.1.1"},
        {HA_CONF_LOCAL_HOST, "nodeA", "nodeB"},
        {HA_CONF_REMOTE_HOST, "nodeB", "nodeA"},
        {HA_CONF_LOCAL_IP, "10.0.0.1", "10.0.0.2"},
        {HA_CONF_REMOTE_IP, "10.0.0.2", "10.0.0.1"},
        {HA_CONF_LOCAL_MAC, "00:11:32:00:00:02", "00:11:32:00:01:02"},
        {HA_CONF_REMOTE_MAC, "00:11:32:00:01:02", "00:11:32:00:00:02"},
    };
    // The saved name ends in a newline, as the package writes it. When it equals host0, the LOCAL
    // types read the *0 keys and the REMOTE types the *1 keys; on host1 the mapping flips, so
    // HA_CONF_LOCAL_MAC at index 2 gives mac0_2 on nodeA and mac1_2 on nodeB.
    for (const char *self : {"nodeA\n", "nodeB\n"}) {
        hatest::SavedHostname(self);
        const bool isHost0 = std::strcmp(self, "nodeA\n") == 0;
        for (const auto &c : cases) {
            EXPECT_EQ(hatest::ConfGet(c.type, 2), isHost0 ? c.onHost0 : c.onHost1) << c.type << " on " << self;
        }
    }
    int real = -1;
    // HAMapConfType returns 0 for 49, which maps to nothing, and 1 for a real type such as 40,
    // which maps to itself.
    EXPECT_EQ(HAMapConfType(49, &real), 0);
    EXPECT_EQ(HAMapConfType(40, &real), 1);
    EXPECT_EQ(real, 40);
}

TEST_F(ConfKeys, UnknownDirectionFailsTheVirtualTypes)
{
    // host0 is missing, so the saved name nodeA matches no host and the direction cannot be found.
    // The virtual read fails and logs three lines, while the real key ip0 still reads.
    hatest::WriteConf("host1=nodeB\nip0=10.0.0.1\n");
    hatest::SavedHostname("nodeA\n");
    char value[64] = "before";
    EXPECT_EQ(HAConfGet(HA_CONF_LOCAL_IP, 0, value, sizeof value), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get host direction"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to map virtual conf type 45 to real conf type"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to map conf type 45 to real conf type"));
    EXPECT_EQ(hatest::ConfGet(HA_CONF_IP0), "10.0.0.1");
}

TEST_F(ConfGet, ValuesAsTheFileHoldsThem)
{
    // Comment lines and lines without "=" are skipped, surrounding quotes and blanks around key
    // and value are dropped, an empty value reads as "", and the first of two host0 lines wins.
    hatest::WriteConf("# cluster\n"
                      "host0=\"nodeA\"\n"
                      "  ip0 = 10.0.0.1  \n"
                      "ha_sn=\n"
                      "ha_if3=eth3\n"
                      "host0=second\n"
                      "no separator\n");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_IP0), "10.0.0.1");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_SN), "");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_IF, 3), "eth3");
    // An absent key fails, and so does an index of 12, which has no key name.
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_IF, 4), "<failed>");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST1), "<failed>");

    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_IF, 12), "<failed>");
    EXPECT_TRUE(appliance::SyslogHas("Failed to get the key of conf type 30, idx 12"));
    char value[8];
    // A null buffer, a zero size and a type that maps to no real type are each refused.
    EXPECT_EQ(HAConfGet(HA_CONF_HOST0, 0, nullptr, 8), -1);
    EXPECT_EQ(HAConfGet(HA_CONF_HOST0, 0, value, 0), -1);
    EXPECT_EQ(HAConfGet(50, 0, value, sizeof value), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to map conf type 50 to real conf type"));
}

TEST_F(ConfGet, AValueOf1024BytesIsUnreadable)
{
    // 1023 bytes is the longest value that reads; one byte more fails the read with the
    // no-buffer-space error.
    hatest::WriteConf("ha_unique=" + std::string(1023, 'u') + "\nha_model=" + std::string(1024, 'm') + "\n");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_UNIQUE), std::string(1023, 'u'));
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_MODEL), "<failed>");
    EXPECT_TRUE(appliance::SyslogHas(": No buffer space available"));
}

TEST_F(ConfGet, ACutValueIsAlwaysTerminated)
{
    // The longer value is 31 bytes, one more than the smallest buffer in the cases below can hold.
    const std::string custom(31, 'c');
    hatest::WriteConf("ha_sn_custom=" + custom + "\nhost0=nodeAlpha\n");
    // A size of n keeps at most n - 1 bytes: the 31 'c's fit whole in 32 bytes but lose one in 31,
    // and nodeAlpha becomes "node" in 5 bytes and the empty string in 1.
    struct Case {
        int type;
        int size;
        std::string expected;
    } cases[] = {
        {HA_CONF_HA_SN_CUSTOM, 31, custom.substr(0, 30)},
        {HA_CONF_HA_SN_CUSTOM, 32, custom},
        {HA_CONF_HOST0, 5, "node"},
        {HA_CONF_HOST0, 1, ""},
    };
    for (const auto &c : cases) {
        char value[64];
        // Filling with 'x' lets the test see both the terminator at size - 1 and that value[size]
        // is left alone.
        std::memset(value, 'x', sizeof value);
        ASSERT_EQ(HAConfGet(c.type, 0, value, c.size), 0);
        EXPECT_EQ(value[c.size - 1], '\0') << c.type << "/" << c.size;
        EXPECT_EQ(std::string(value), c.expected);
        EXPECT_EQ(value[c.size], 'x') << "wrote past the caller's size";
    }
}

TEST_F(ConfCache, LifeCycle)
{
    // Reading corosync_key goes straight to ha.conf and never creates the cache. The first other
    // read creates it with just that key, and each later read of a new key appends its line.
    hatest::WriteConf("host0=nodeA\ncorosync_key=secret\nip0=10.0.0.1\n");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_COROSYNC_KEY), "secret");
    EXPECT_FALSE(appliance::Exists(HA_CONF_CACHE_FILE)) << "corosync_key created the cache";

    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA");
    ExpectPrivateCache();
    EXPECT_EQ(appliance::ReadFile(HA_CONF_CACHE_FILE), "host0=nodeA\n");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_IP0), "10.0.0.1");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_COROSYNC_KEY), "secret");
    EXPECT_EQ(appliance::ReadFile(HA_CONF_CACHE_FILE), "host0=nodeA\nip0=10.0.0.1\n");

    // A change behind the library's back is not seen while the cache holds the key.
    hatest::WriteConf("host0=nodeC\ncorosync_key=other\nip0=10.0.0.1\n");
    // host0 still reads nodeA from the cache, while corosync_key, never cached, shows the new file
    // value.
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_COROSYNC_KEY), "other");

    // The setter keeps both in step; corosync_key goes to ha.conf only.
    EXPECT_EQ(HAConfSet(HA_CONF_HOST1, 0, "nodeD"), 0);
    EXPECT_EQ(HAConfSet(HA_CONF_COROSYNC_KEY, 0, "third"), 0);
    EXPECT_EQ(appliance::ReadFile(HA_CONF_FILE),
              "host0=nodeC\ncorosync_key=\"third\"\nip0=10.0.0.1\nhost1=\"nodeD\"\n");
    EXPECT_EQ(appliance::ReadFile(HA_CONF_CACHE_FILE), "host0=nodeA\nip0=10.0.0.1\nhost1=\"nodeD\"\n");
    ExpectPrivateCache();

    // A batch write drops the cache: the next read sees the file.
    SzHash *hash = WLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_IP1, "10.0.0.2", 0), 0);
    EXPECT_EQ(HAConfHashSave(hash), 0);
    WLIBCSzHashFree(hash);
    EXPECT_FALSE(appliance::Exists(HA_CONF_CACHE_FILE));
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeC");
}

TEST_F(ConfCache, AValueWithBlanksAtItsEndsReadsTheSameFromTheCache)
{
    // The quotes keep the leading and trailing blanks, and the cache stores the line quoted too,
    // so the second read, served from the cache, returns the same text.
    hatest::WriteConf("host1=\"  nodeB \"\nha_if_main=\"\teth0\"\nhost0=nodeA\n");
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST1), "  nodeB ") << "read " << read;
        EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_IF_MAIN), "\teth0") << "read " << read;
        EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA") << "read " << read;
    }
    EXPECT_EQ(appliance::ReadFile(HA_CONF_CACHE_FILE), "host1=\"  nodeB \"\nha_if_main=\"\teth0\"\nhost0=nodeA\n");
}

TEST_F(ConfCache, OnlyRootsRegularFileIsTrusted)
{
    // Each case plants something other than root's private regular file at the cache's name. The
    // reads must ignore it and answer from ha.conf, leaving in its place root's 0600 regular file
    // that holds only host0.
    struct Case {
        const char *name;
        void (*plant)();
        const char *untouched; // a file the planted cache pointed at, null: none
    } cases[] = {
        {"a link to another file",
         [] {
             // The link's target keeps its own text afterwards, so the library does not write
             // through the link.
             appliance::WriteFile("/root/elsewhere.conf", "host0=evil\n");
             ASSERT_EQ(symlink("/root/elsewhere.conf", HA_CONF_CACHE_FILE), 0);
         },
         "/root/elsewhere.conf"},
        {"a dangling link", [] { ASSERT_EQ(symlink("/root/created-by-link", HA_CONF_CACHE_FILE), 0); },
         "/root/created-by-link"},
        {"another user's file",
         [] {
             appliance::WriteFile(HA_CONF_CACHE_FILE, "host0=evil\n", 0644);
             ASSERT_EQ(chown(HA_CONF_CACHE_FILE, 1000, 1000), 0);
         },
         nullptr},
        {"root's file that anyone may write", [] { appliance::WriteFile(HA_CONF_CACHE_FILE, "host0=evil\n", 0666); },
         nullptr},
    };
    for (const auto &c : cases) {
        appliance::Reset();
        hatest::WriteConf("host0=nodeA\n");
        c.plant();
        EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA") << c.name;
        EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA") << c.name << " (second read)";
        ExpectPrivateCache();
        EXPECT_EQ(appliance::ReadFile(HA_CONF_CACHE_FILE), "host0=nodeA\n") << c.name;
        // The existing target must still hold its planted text, and the dangling link's target
        // must never come into being.
        if (c.untouched != nullptr && std::strcmp(c.untouched, "/root/elsewhere.conf") == 0) {
            EXPECT_EQ(appliance::ReadFile(c.untouched), "host0=evil\n") << c.name;
        } else if (c.untouched != nullptr) {
            EXPECT_FALSE(appliance::Exists(c.untouched)) << c.name;
        }
    }

    // What cannot be replaced is only ignored.
    appliance::Reset();
    hatest::WriteConf("host0=nodeA\n");
    // Writing a file beneath the cache's name makes that name a directory; the read still answers
    // from ha.conf, and the failed cache write is logged.
    appliance::WriteFile(std::string(HA_CONF_CACHE_FILE) + "/host0=evil", "");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA");
    EXPECT_TRUE(appliance::SyslogHas("Failed to set key"));
}

TEST_F(ConfCache, SaveAndResetDropIt)
{
    hatest::WriteConf("host0=nodeA\n");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA");
    HAConf conf = {};
    std::strcpy(conf.host0, "nodeB");
    // HAConfSave rewrites ha.conf from the record and removes the cache, so host0 reads nodeB.
    EXPECT_EQ(HAConfSave(&conf), 0);
    EXPECT_FALSE(appliance::Exists(HA_CONF_CACHE_FILE));
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeB");

    // Blanked in place (no package default).
    EXPECT_EQ(HAConfReset(), 0);
    // Without HA_CONF_DEFAULT_FILE, the reset blanks each key in place and drops the cache, so
    // host0 reads empty.
    EXPECT_FALSE(appliance::Exists(HA_CONF_CACHE_FILE));
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "");

    // Copied from the package default.
    appliance::WriteFile(HA_CONF_DEFAULT_FILE, "host0=nodeDefault\n");
    // With a default file present, ha.conf becomes a byte-for-byte copy of it.
    EXPECT_EQ(HAConfReset(), 0);
    EXPECT_FALSE(appliance::Exists(HA_CONF_CACHE_FILE));
    EXPECT_EQ(appliance::ReadFile(HA_CONF_FILE), "host0=nodeDefault\n");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeDefault");
}

// Another account's directory at the cache's name cannot be unlinked: it
// is moved aside whole, so that the setters still keep the cache in step
// and clearing the peer goes through every key.
TEST_F(ConfCache, AnotherAccountsPlantingAtItsNameIsMovedAside)
{
    using appliance::Planted;
    appliance::ShareTmp();
    const appliance::PlantingCase cases[] = {
        {"another account's directory", {Planted::Kind::Dir, "", 0777}},
        {"a FIFO", {Planted::Kind::Fifo}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        appliance::Reset();
        appliance::ShareTmp();
        // Here this node, nodeA, is host0, so the peer keys that clearing must blank are host1,
        // ip1 and mac1_*.
        hatest::RunningCluster("nodeA:ONLINE\nnodeB:ONLINE\n",
                               "host0=nodeA\nhost1=nodeB\nip1=10.0.0.2\nis_hybrid=true\nmac1_0=00:11:22:33:44:55\n");
        // The planting is made before any read, so the first cache write of the set meets it.
        appliance::Plant(HA_CONF_CACHE_FILE, c.planted);
        if (c.planted.kind == Planted::Kind::Dir) {
            appliance::WriteFile(std::string(HA_CONF_CACHE_FILE) + "/inside", "kept");
        }
        // The set succeeds and leaves a private cache that holds only the new key, none of the
        // planting's content.
        EXPECT_EQ(HAConfSet(HA_CONF_HA_HOSTNAME, 0, "cluster"), 0);
        ExpectPrivateCache();
        EXPECT_EQ(appliance::ReadFile(HA_CONF_CACHE_FILE), "ha_hostname=\"cluster\"\n");
        if (c.planted.kind == Planted::Kind::Dir) {
            // The directory was moved aside to a name under /tmp starting with .ha.conf.planted-,
            // with its file intact.
            EXPECT_EQ(appliance::RunCommand("cat /tmp/.ha.conf.planted-*/inside").output, "kept");
        }

        // Planted again, so that HAConfCleanRemote, which writes many keys, meets the same
        // obstacle.
        appliance::Plant(HA_CONF_CACHE_FILE, c.planted);
        EXPECT_EQ(HAConfCleanRemote(), 0);
        // Every peer key reads empty and is_hybrid reads false, so no key was skipped once the
        // planting was moved.
        EXPECT_EQ(hatest::ConfGet(HA_CONF_IS_HYBRID), "false");
        EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST1), "");
        EXPECT_EQ(hatest::ConfGet(HA_CONF_IP1), "");
        EXPECT_EQ(hatest::ConfGet(HA_CONF_MAC1, 0), "");
        ExpectPrivateCache();
    }
}

// The package default replaces ha.conf whole: a reset stopped while it
// copies (killed at the file size limit) or cut short by a full disk (the
// limit's error) leaves the old file whole, and the next reset finishes.
TEST_F(ConfRecord, ResetFromTheDefaultIsWholeOrNothing)
{
    const std::string old = "host0=nodeA\nhost1=nodeB\n";
    std::string fresh = "host0=nodeDefault\n";
    // The default grows past 256 KiB, so copying it must cross the child's 64 KiB file-size limit.
    while (fresh.size() < 256 * 1024) {
        fresh += "# the package's default, line " + std::to_string(fresh.size()) + "\n";
    }
    appliance::WriteFile(HA_CONF_DEFAULT_FILE, fresh);
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "stopped" : "cut by a full disk");
        hatest::WriteConf(old);
        // Removing the cache makes the later host0 read show what ha.conf holds.
        appliance::Remove(HA_CONF_CACHE_FILE);
        // The child sets RLIMIT_FSIZE. In the killed case SIGXFSZ keeps its default action and
        // ends the child, which shows as 128 + SIGXFSZ. Otherwise the signal is ignored, so the
        // oversized write fails and HAConfReset returns -1, giving status 1. Status 2 marks a
        // failed setup.
        const int status = testutil::RunInChild([&] {
            const rlimit limit{64 * 1024, 64 * 1024};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || (!killed && signal(SIGXFSZ, SIG_IGN) == SIG_ERR)) {
                return 2;
            }
            return HAConfReset() == -1 ? 1 : 0;
        });
        EXPECT_EQ(status, killed ? 128 + SIGXFSZ : 1);
        // In both cases ha.conf still holds the old text byte for byte, and only the full-disk
        // case logs the failed copy.
        const std::string after = appliance::ReadFile(HA_CONF_FILE);
        EXPECT_TRUE(after == old) << after.size() << " bytes";
        EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA");
        EXPECT_EQ(appliance::SyslogHas("Failed to copy ha.conf."), !killed);

        // Without the limit, the next reset copies the default whole, and the listing shows no
        // temporary file left beside ha.conf.
        ASSERT_EQ(HAConfReset(), 0);
        EXPECT_TRUE(appliance::ReadFile(HA_CONF_FILE) == fresh);
        EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeDefault");
        EXPECT_EQ(appliance::RunCommand("ls -A $(dirname " HA_CONF_FILE ")").output, "ha.conf\n")
            << "nothing left beside it";
    }
}

TEST_F(ConfWrite, QuotesAndLineBreaksAreRefused)
{
    const std::string original = "host0=\"nodeA\"\n";
    // Each value carries a double quote, a line feed or a carriage return.
    for (const char *value : {"node\"A", "node\nA", "node\rA", "\""}) {
        appliance::Reset();
        hatest::WriteConf(original);
        // The error code is cleared before each call, so ERR_INVALID_ARGUMENT can only come from
        // that call.
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(HAConfSet(HA_CONF_HOST0, 0, value), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);

        SzHash *hash = WLIBCSzHashAlloc(1024);
        ASSERT_NE(hash, nullptr);
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HOST0, value, 0), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
        // A value put into the batch by other means is refused at the write.
        ASSERT_GE(WLIBCSzHashSetValue(&hash, "host1", value), 0);
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(HAConfHashSave(hash), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);
        WLIBCSzHashFree(hash);

        HAConf conf = {};
        // HAConfSave refuses the same value when it sits in a record field, here ha_model.
        std::snprintf(conf.ha_model, sizeof conf.ha_model, "%s", value);
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(HAConfSave(&conf), -1);
        EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);

        // After all four refusals ha.conf is unchanged and no cache exists, so nothing was written
        // partway.
        EXPECT_EQ(appliance::ReadFile(HA_CONF_FILE), original);
        EXPECT_FALSE(appliance::Exists(HA_CONF_CACHE_FILE));
    }
}

TEST_F(ConfWrite, AQuotedValueIsReadButNotCached)
{
    // The unquoted value holds a quote. It reads back as written but cannot go into the cache, so
    // the failed cache write is logged and ha_model stays uncached, while host0 is cached as
    // usual.
    hatest::WriteConf("ha_model=CS\"42\nhost0=nodeA\n");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_MODEL), "CS\"42");
    EXPECT_TRUE(appliance::SyslogHas("Failed to set key"));
    EXPECT_FALSE(CacheHasKey("ha_model"));
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST0), "nodeA");
    EXPECT_TRUE(CacheHasKey("host0"));
}

TEST_F(ConfWrite, BatchKeysTakeAnyIndex)
{
    hatest::WriteConf("host0=nodeA\n");
    SzHash *hash = WLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    // Batch keys accept index 12, which HAConfKeyName refuses, and the non-indexed host1 ignores
    // its index of 7.
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HA_IF, "eth12", 12), 0);
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HOST1, "nodeB", 7), 0);
    EXPECT_STREQ(WLIBCSzHashGetValue(hash, "ha_if12"), "eth12");
    EXPECT_STREQ(WLIBCSzHashGetValue(hash, "host1"), "nodeB");
    // A negative index, a virtual type, a null value and a null batch are each refused.
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HA_IF, "eth0", -1), -1);
    EXPECT_TRUE(appliance::SyslogHas("Invalid index: -1"));
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_LOCAL_HOST, "nodeB", 0), -1);
    EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HOST1, nullptr, 0), -1);
    EXPECT_EQ(HAConfHashSet(nullptr, HA_CONF_HOST1, "x", 0), -1);

    EXPECT_EQ(HAConfHashSave(hash), 0);
    EXPECT_EQ(hash->items, 0) << "written keys stay in the batch";
    WLIBCSzHashFree(hash);
    // Both keys are appended, quoted, after the existing line.
    EXPECT_EQ(appliance::ReadFile(HA_CONF_FILE), "host0=nodeA\nha_if12=\"eth12\"\nhost1=\"nodeB\"\n");
    // There was no cache to remove.
    EXPECT_TRUE(appliance::SyslogHas("[HA-WARN] conf.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas("Failed to remove /tmp/.ha.conf: No such file or directory"));
    // A null batch is refused on save as well.
    EXPECT_EQ(HAConfHashSave(nullptr), -1);
}

TEST_F(ConfRecord, LoadFillsTheFieldsOfTheKeysFound)
{
    // Values are cut to their fields' widths, so drbd_mtu_origin's 9000000 loads as 90000 and
    // ha_sn's 40 bytes as 35; indexed keys fill the matching array element.
    hatest::WriteConf("drbd_bond_mode_origin=4\n"
                      "drbd_mtu_origin=9000000\n"
                      "host0=\"nodeA\"\n"
                      "corosync_key=abc\n"
                      "ha_sn=" + std::string(40, 's') + "\n"
                      "ha_if0=eth0\nha_if11=eth11\n"
                      "ha_mac_5=00:11:32:aa:bb:05\n"
                      "mac1_11=00:11:32:cc:dd:11\n"
                      "lan_num=4\n"
                      "begin_time=\n");
    HAConf conf;
    // Filling the record with '#' shows which fields the load leaves alone; begin_time gets 'k' so
    // that its empty value can be told apart.
    std::memset(&conf, '#', sizeof conf);
    conf.begin_time[0] = 'k';
    ASSERT_EQ(HAConfLoad(&conf), 0);
    EXPECT_STREQ(conf.drbd_bond_mode_origin, "4");
    EXPECT_STREQ(conf.drbd_mtu_origin, "90000");
    EXPECT_STREQ(conf.host0, "nodeA");
    EXPECT_STREQ(conf.corosync_key, "abc");
    EXPECT_EQ(std::string(conf.ha_sn), std::string(35, 's'));
    EXPECT_STREQ(conf.ha_if[0], "eth0");
    EXPECT_STREQ(conf.ha_if[11], "eth11");
    EXPECT_STREQ(conf.ha_mac[5], "00:11:32:aa:bb:05");
    EXPECT_STREQ(conf.mac1[11], "00:11:32:cc:dd:11");
    EXPECT_STREQ(conf.lan_num, "4");
    // Keys not read leave the caller's bytes alone.
    EXPECT_EQ(conf.host1[0], '#');
    EXPECT_EQ(conf.ha_if[1][0], '#');
    // An empty value counts as no key: begin_time keeps 'k' and is logged at debug level like the
    // absent host1 and ha_if1.
    EXPECT_EQ(conf.begin_time[0], 'k');
    EXPECT_TRUE(appliance::SyslogHas("[HA-DEBUG] conf.cpp:"));
    EXPECT_TRUE(appliance::SyslogHas("There is no key:host1"));
    EXPECT_TRUE(appliance::SyslogHas("There is no key:begin_time"));
    EXPECT_TRUE(appliance::SyslogHas("There is no key:ha_if1"));

    // A file with no keys fails the load, as does a null record.
    hatest::WriteConf("# nothing\n");
    EXPECT_EQ(HAConfLoad(&conf), -1);
    EXPECT_EQ(HAConfLoad(nullptr), -1);
}

TEST_F(ConfRecord, SaveWritesEveryKeyButTheCorosyncKey)
{
    // Existing lines keep their place: the comment, corosync_key and the unknown key stay, and
    // host0 is rewritten in place.
    hatest::WriteConf("# kept\ncorosync_key=kept\nunknown_key=kept\nhost0=old\n");
    HAConf conf = {};
    std::strcpy(conf.host0, "nodeA");
    std::strcpy(conf.corosync_key, "new");
    std::strcpy(conf.ha_gateway, "10.0.0.254");
    std::strcpy(conf.ha_if[11], "eth11");
    std::strcpy(conf.ha_bond_if_enabled[3], "true");
    std::strcpy(conf.mac0[0], "00:11:32:00:00:00");
    std::strcpy(conf.lan_num, "4");
    // A field filled to its last byte is taken to its width, no further.
    std::memset(conf.sn0, 'n', sizeof conf.sn0);
    ASSERT_EQ(HAConfSave(&conf), 0);

    const std::string text = appliance::ReadFile(HA_CONF_FILE);
    EXPECT_EQ(text.rfind("# kept\ncorosync_key=kept\nunknown_key=kept\nhost0=\"nodeA\"\n", 0), 0u) << text;
    // Every other key is written quoted, the unset ones as "", and sn0 as its 16 'n' bytes with
    // nothing beyond its width.
    for (const char *line : {"ha_gateway=\"10.0.0.254\"\n", "ha_if11=\"eth11\"\n", "ha_bond_if_enabled3=\"true\"\n",
                             "mac0_0=\"00:11:32:00:00:00\"\n", "lan_num=\"4\"\n", "host1=\"\"\n", "mac1_11=\"\"\n",
                             "sn0=\"nnnnnnnnnnnnnnnn\"\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // Counting newlines gives 3 + 29 + 132 = 164 lines in all.
    size_t lines = 0;
    for (char ch : text) {
        lines += ch == '\n' ? 1 : 0;
    }
    // Three kept lines and 29 + 11 x 12 written keys.
    EXPECT_EQ(lines, 3u + 29u + 132u);

    HAConf loaded = {};
    ASSERT_EQ(HAConfLoad(&loaded), 0);
    EXPECT_STREQ(loaded.ha_if[11], "eth11");
    // Loading back shows corosync_key still holding the file's value rather than the record's
    // "new".
    EXPECT_STREQ(loaded.corosync_key, "kept");
    EXPECT_EQ(HAConfSave(nullptr), -1);
}

TEST_F(ConfRecord, BlankingAFileWithoutKeysFails)
{
    hatest::WriteConf("# only a comment\n");
    // With no key to blank, the reset fails; with keys, each is set to "" and the comment stays.
    EXPECT_EQ(HAConfReset(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to set keys to ha.conf"));

    hatest::WriteConf("# cluster\nhost0=nodeA\nha_if0=\"eth0\"\n");
    EXPECT_EQ(HAConfReset(), 0);
    EXPECT_EQ(appliance::ReadFile(HA_CONF_FILE), "# cluster\nhost0=\"\"\nha_if0=\"\"\n");

    appliance::Remove(HA_CONF_FILE);
    // Without ha.conf there are no pairs to read, so the reset fails and logs it.
    EXPECT_EQ(HAConfReset(), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get pair."));
}

} // namespace
