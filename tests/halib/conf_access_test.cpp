/*
 * Exercises the HA library's accessors for cluster settings against a simulated appliance: host
 * names, the heartbeat and main interfaces, per-interface MAC addresses, per-interface address
 * records and the clearing of the peer's keys. Each test first builds the on-disk state through
 * hatest::RunningCluster, which turns cluster mode on, writes ha.conf and saves nodeA as this
 * node's name. It then calls the library and checks return codes, output buffers, ha.conf and the
 * syslog. Removing HA_RUNNING_FLAG and writing HA_NOT_RUNNING_FLAG switches cluster mode off
 * again, so the tests can see the calls refuse.
 */
#include "appliance.h"
#include "appliance_system.h"
#include "ha_fixture.h"
#include "halib.h"
#include "simulated_cluster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

namespace cluster = appliance::cluster;
using HostNames = appliance::ApplianceTest;
using ClusterMac = appliance::ApplianceTest;
using InterfaceConf = appliance::ApplianceTest;
using CleanRemote = appliance::ApplianceTest;

TEST_F(HostNames, FromTheConfigurationOrTheSystem)
{
    appliance::SetHostName("box.example.com");
    appliance::MakeDir("/run/corvsdk/lock");
    char name[HA_HOSTNAME_SIZE] = {};
    // A buffer size one short of HA_HOSTNAME_SIZE is refused with -1 and an invalid-argument line
    // in the syslog.
    EXPECT_EQ(HAGetHostname(name, HA_HOSTNAME_SIZE - 1, 1), -1);
    EXPECT_TRUE(appliance::SyslogHas(": Invalid argument"));
    // Cluster mode off: the system's name, whichever node was asked for.
    ASSERT_EQ(HAGetHostname(name, sizeof name, 0), 0);
    // The system name "box.example.com" comes back as "box", cut at its first dot.
    EXPECT_STREQ(name, "box");

    hatest::RunningCluster("", "host0=nodeA\nhost1=nodeB\nha_hostname=cluster1\ndrbd_if=eth4\nha_if_main=ovs_eth0\n");
    ASSERT_EQ(HAGetHostname(name, sizeof name, 0), 0);
    // With this node saved as nodeA, asking for node 0 yields the other host, nodeB, while node 1
    // yields nodeA itself.
    EXPECT_STREQ(name, "nodeB");
    ASSERT_EQ(HAGetHostname(name, sizeof name, 1), 0);
    EXPECT_STREQ(name, "nodeA");
    ASSERT_EQ(HAGetConfHostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "cluster1");
    // The setter writes ha_hostname into ha.conf, so reading it back through HAConfGet gives the
    // new name.
    ASSERT_EQ(HASetConfHostname("cluster2"), 0);
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_HOSTNAME), "cluster2");
    ASSERT_EQ(HAGetHeartbeatInterface(name, sizeof name), 0);
    EXPECT_STREQ(name, "eth4");
    ASSERT_EQ(HAGetMainInterface(name, sizeof name), 0);
    EXPECT_STREQ(name, "ovs_eth0");
    // A zero buffer size and a null name are both refused with -1.
    EXPECT_EQ(HAGetHeartbeatInterface(name, 0), -1);
    EXPECT_EQ(HASetConfHostname(nullptr), -1);

    // Swapping the running flag for the not-running flag turns cluster mode off; the getter then
    // fails without writing to the buffer, as the "untouched" marker shows.
    appliance::Remove(HA_RUNNING_FLAG);
    appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
    std::strcpy(name, "untouched");
    EXPECT_EQ(HAGetMainInterface(name, sizeof name), -1);
    EXPECT_STREQ(name, "untouched");
}

TEST_F(ClusterMac, ConfiguredElseTheInterfaceOwn)
{
    // The simulated interface reports its MAC in upper case; HAGetMac(2) reads ovs_eth2 and
    // returns the address in lower case.
    appliance::AddNetworkInterface("ovs_eth2", "00:11:32:AB:CD:0E");
    char mac[32] = {};
    ASSERT_EQ(HAGetMac(2, mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "00:11:32:ab:cd:0e");
    // With cluster mode off the address comes from the interface, and an INFO line records that HA
    // is not running.
    EXPECT_EQ(appliance::SyslogSeverityOf("HA is not running"), LOG_INFO);

    // Cluster mode on without ha_mac_2: the interface's address, no INFO line.
    hatest::RunningCluster("", "host0=nodeA\nhost1=nodeB\nha_mac_1=00:11:32:00:00:01\n");
    // Counting syslog messages before and after shows that the fallback to the interface's own
    // address logs nothing while the cluster runs.
    const size_t before = appliance::SyslogMessages().size();
    ASSERT_EQ(HAGetMac(2, mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "00:11:32:ab:cd:0e");
    EXPECT_EQ(appliance::SyslogMessages().size(), before);
    // When ha_mac_1 is configured, its value is returned as written rather than read from an
    // interface.
    ASSERT_EQ(HAGetMac(1, mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "00:11:32:00:00:01");

    // Index 3 maps to ovs_eth3, which does not exist, so the call fails and the syslog names the
    // device; a null buffer fails too.
    EXPECT_EQ(HAGetMac(3, mac, sizeof mac), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get original mac: ovs_eth3. No such device"));
    EXPECT_EQ(HAGetMac(2, nullptr, 32), -1);
}

TEST_F(InterfaceConf, PlainAndBondKeys)
{
    // A plain ethN name reads the ha_ip, ha_netmask and ha_if_enabled keys of index N, while a
    // bond name reads the ha_bond_* keys of the same index.
    hatest::RunningCluster("", "host0=nodeA\nhost1=nodeB\n"
                               "ha_ip3=10.0.0.3\nha_netmask3=255.0.0.0\nha_if_enabled3=true\n"
                               "ha_bond_ip3=10.1.0.3\nha_bond_netmask3=255.255.0.0\nha_bond_if_enabled3=True\n");
    char address[20];
    char netmask[20];
    int enabled = -1;
    ASSERT_EQ(HAGetInterfaceAddress("eth3", address, sizeof address, netmask, sizeof netmask, &enabled), 0);
    EXPECT_STREQ(address, "10.0.0.3");
    EXPECT_STREQ(netmask, "255.0.0.0");
    // enabled is 1 only for the exact text "true".
    EXPECT_EQ(enabled, 1);
    ASSERT_EQ(HAGetInterfaceAddress("ovs_bond3", address, sizeof address, netmask, sizeof netmask, &enabled), 0);
    EXPECT_STREQ(address, "10.1.0.3");
    EXPECT_STREQ(netmask, "255.255.0.0");
    EXPECT_EQ(enabled, 0); // "True" is not "true"

    char value[32];
    // "bond3" without the ovs_ prefix also resolves to the bond keys of index 3.
    EXPECT_EQ(HAGetInterfaceConf(HA_IF_CONF_ADDRESS, "bond3", value, sizeof value), 0);
    EXPECT_STREQ(value, "10.1.0.3");
    // A selector of 4 is refused, and so is a name such as wlan0 that parses to no index; the
    // latter logs the parse failure.
    EXPECT_EQ(HAGetInterfaceConf(4, "eth3", value, sizeof value), -1);
    EXPECT_EQ(HAGetInterfaceConf(HA_IF_CONF_ADDRESS, "wlan0", value, sizeof value), -1);
    EXPECT_EQ(HAGetInterfaceAddress("wlan0", address, sizeof address, netmask, sizeof netmask, &enabled), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to parse interface wlan0"));
    // eth4 parses but has no ha_ip4 key, so the lookup fails and the log names the interface and
    // its index.
    EXPECT_EQ(HAGetInterfaceAddress("eth4", address, sizeof address, netmask, sizeof netmask, &enabled), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to get ip from conf. [eth4] 4."));
}

TEST_F(InterfaceConf, SettingRestartsTheAddress)
{
    hatest::RunningCluster("", "host0=nodeA\nhost1=nodeB\nha_if2=eth2\nha_ip2=10.0.0.2\nha_netmask2=255.0.0.0\n"
                               "ha_if_enabled2=true\n");
    appliance::MakeDir(HA_STATE_DIR);
    // Installs the simulated cluster tools so that calls to the IP resource agent are recorded.
    cluster::Install();
    // Disabling writes only the flag, then restarts the IP resource.
    ASSERT_EQ(HASetInterfaceConf("eth2", "10.9.9.9", "255.255.255.0", 0), 0);
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_IF_ENABLED, 2), "false");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_IP, 2), "10.0.0.2");
    // The agent is called twice, stop then start, one pair for each call to HASetInterfaceConf.
    const auto agent = appliance::ToolCalls(cluster::kIpAgent);
    ASSERT_EQ(agent.size(), 2u);
    EXPECT_EQ(agent[0].argv.back(), "stop");
    EXPECT_EQ(agent[1].argv.back(), "start");

    // For a bond the ha_bond_* keys of index 1 are written, the interface name included.
    ASSERT_EQ(HASetInterfaceConf("bond1", "10.1.1.1", "255.255.0.0", 1), 0);
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_BOND_IF, 1), "bond1");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_BOND_IP, 1), "10.1.1.1");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_BOND_NETMASK, 1), "255.255.0.0");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_BOND_IF_ENABLED, 1), "true");

    // A value that cannot be written: the rest is written, the address still
    // restarted, and the failure reported.
    ASSERT_EQ(HASetInterfaceConf("eth5", "10.0.0.5\nha_if0=evil", "255.0.0.0", 1), -1);
    // The value holding a line break is not written, so no ha_if0 line appears, yet ha_netmask5
    // is.
    EXPECT_TRUE(appliance::SyslogHas("Failed to set config:31. idx:5."));
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_NETMASK, 5), "255.0.0.0");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HA_IF, 0), "<failed>");
    // The agent calls reach 6: a stop and start pair for each of the three setter calls so far.
    EXPECT_EQ(appliance::ToolCalls(cluster::kIpAgent).size(), 6u);

    // The restart failing fails the call.
    cluster::InstallTool(cluster::kIpAgent, {.otherwise = {.status = 1}});
    EXPECT_EQ(HASetInterfaceConf("eth2", "10.0.0.2", "255.0.0.0", 1), -1);
    EXPECT_TRUE(appliance::SyslogHas("Failed to restart ip."));

    // With cluster mode off the setter refuses and logs before writing anything.
    appliance::Remove(HA_RUNNING_FLAG);
    appliance::WriteFile(HA_NOT_RUNNING_FLAG, "");
    EXPECT_EQ(HASetInterfaceConf("eth2", "10.0.0.2", "255.0.0.0", 1), -1);
    EXPECT_TRUE(appliance::SyslogHas("ha not runnign"));
}

TEST_F(CleanRemote, ThePeerKeysOnly)
{
    // host1 is nodeA, the name RunningCluster saves for this node, so host0 and its keys belong to
    // the peer.
    std::string conf = "host0=nodeB\nhost1=nodeA\nip0=10.0.0.1\nip1=10.0.0.2\nis_hybrid=true\n";
    // Twelve indexes, 0 to 11, for each host; the last digit is i % 10, so mac1_11 holds
    // 00:11:32:00:01:01.
    for (int i = 0; i < 12; ++i) {
        conf += "mac0_" + std::to_string(i) + "=00:11:32:00:00:0" + std::to_string(i % 10) + "\n";
        conf += "mac1_" + std::to_string(i) + "=00:11:32:00:01:0" + std::to_string(i % 10) + "\n";
    }
    hatest::RunningCluster("", conf);
    // This node (nodeA) is host1: the peer's keys are host0, ip0, mac0_*.
    ASSERT_EQ(HAConfCleanRemote(), 0);
    const std::string after = appliance::ReadFile(HA_CONF_FILE);
    // Clearing also sets is_hybrid to false, and each peer key is rewritten as an empty quoted
    // value.
    EXPECT_EQ(hatest::ConfGet(HA_CONF_IS_HYBRID), "false");
    EXPECT_NE(after.find("host0=\"\"\n"), std::string::npos) << after;
    EXPECT_NE(after.find("\nip0=\"\"\n"), std::string::npos) << after;
    EXPECT_NE(after.find("mac0_11=\"\"\n"), std::string::npos) << after;
    // This node's own host1, ip1 and mac1_* keys keep their values.
    EXPECT_EQ(hatest::ConfGet(HA_CONF_HOST1), "nodeA");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_IP1), "10.0.0.2");
    EXPECT_EQ(hatest::ConfGet(HA_CONF_MAC1, 11), "00:11:32:00:01:01");
}

} // namespace
