#include "appliance.h"
#include "corelib.h"
#include "ha_fixture.h"
#include "halib.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <cstring>
#include <string>

namespace {

using ClusterLog = appliance::ApplianceTest;
using ConfReadKey = appliance::ApplianceTest;

// Each level word goes out at its own priority: a reader filtering the log
// by priority must see the same as one reading the words.
TEST_F(ClusterLog, LevelWordsMatchTheirPriorities)
{
    hatest::RunningCluster("nodeA:ONLINE\n");
    // WARN: there was no cache to remove.
    SzHash *hash = WLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    ASSERT_EQ(HAConfHashSet(&hash, HA_CONF_IP0, "10.0.0.1", 0), 0);
    ASSERT_EQ(HAConfHashSave(hash), 0);
    WLIBCSzHashFree(hash);
    // DEBUG: keys the file lacks.
    HAConf conf = {};
    ASSERT_EQ(HAConfLoad(&conf), 0);
    // INFO: the flags read for a node.
    EXPECT_EQ(HAGetNodeStatus(HA_NODE_HOST0), HA_NODE_STATUS_ONLINE);
    // ERROR: a refused argument.
    EXPECT_EQ(HAConfGet(50, 0, nullptr, 0), -1);

    struct Case {
        const char *fragment;
        int severity;
    } cases[] = {
        {"[HA-DEBUG] conf.cpp:", LOG_DEBUG},
        {"[HA-INFO] node.cpp:", LOG_INFO},
        {"[HA-WARN] conf.cpp:", LOG_WARNING},
        {"[HA-ERROR] conf.cpp:", LOG_ERR},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(appliance::SyslogSeverityOf(c.fragment), c.severity) << c.fragment;
    }
}

TEST_F(ClusterLog, BoundedFormattingTellsACut)
{
    struct Case {
        unsigned int size;
        int result;
        const char *text;
    } cases[] = {
        {16, 8, "nodeA:42"},
        {9, 8, "nodeA:42"},
        {8, -1, "nodeA:4"},
        {1, -1, ""},
    };
    for (const auto &c : cases) {
        char buffer[20];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(HASnprintf(buffer, c.size, "%s:%d", "nodeA", 42), c.result) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << c.size << ": wrote past the size";
    }
    char untouched = 'x';
    EXPECT_EQ(HASnprintf(&untouched, 0, "%s", "a"), -1);
    EXPECT_EQ(untouched, 'x');
}

// Any key=value file, not only ha.conf.
TEST_F(ConfReadKey, FindsAKeyOfAnyFile)
{
    const char *kFile = "/tmp/ha/some.conf";
    appliance::WriteFile(kFile, "# comment\n"
                                "lonely_key\n"
                                "empty=\n"
                                "quoted = \"a b\"  \n"
                                "quoted=second\n");
    struct Case {
        const char *key;
        int result;
        const char *value;
    } cases[] = {
        {"quoted", 1, "a b"},
        {"empty", 1, ""},
        {"lonely_key", 0, nullptr},
        {"missing", 0, nullptr},
    };
    for (const auto &c : cases) {
        char value[HA_CONF_VALUE_SIZE];
        std::strcpy(value, "before");
        EXPECT_EQ(HAConfReadKey(kFile, c.key, value), c.result) << c.key;
        if (c.value != nullptr) {
            EXPECT_STREQ(value, c.value) << c.key;
        }
    }
    // Absent keys and files are no error of the reader's.
    char value[HA_CONF_VALUE_SIZE];
    EXPECT_EQ(HAConfReadKey("/tmp/ha/none.conf", "quoted", value), 0);
    EXPECT_TRUE(appliance::SyslogMessages().empty());

    EXPECT_EQ(HAConfReadKey(nullptr, "quoted", value), 0);
    EXPECT_EQ(HAConfReadKey(kFile, nullptr, value), 0);
    EXPECT_EQ(HAConfReadKey(kFile, "quoted", nullptr), 0);
    EXPECT_TRUE(appliance::SyslogHas(": Invalid argument"));
}

} // namespace
