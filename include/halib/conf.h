// The cluster configuration file "ha.conf" (key=value lines) that both nodes
// agree on, its read cache, and the cluster serial number kept in it.
#pragma once

#include "corelib/hash.h"

#include <cstddef>

// A conf type names one value. 0 to 40 are the file's keys (30 to 40 take an
// index 0 to 11 appended to the key name); 41 to 48 are this node's or the
// peer's value, resolved by the host direction.
typedef int HAConfType;
enum {
    HA_CONF_DRBD_IF = 0,
    HA_CONF_DRBD_IF_ORIGIN = 1,
    HA_CONF_DRBD_IP0 = 2,
    HA_CONF_DRBD_IP1 = 3,
    HA_CONF_DRBD_NETMASK = 4,
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
    HA_CONF_DRBD_MTU_ORIGIN = 6,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_IP1 = 10,
    HA_CONF_PING_SERV_IP = 11,
    HA_CONF_COROSYNC_KEY = 12, // never cached, never saved from a record
    HA_CONF_HA_SN = 13,
    HA_CONF_HA_SN_CUSTOM = 14,
    HA_CONF_HA_MODEL = 15,
    HA_CONF_HA_UNIQUE = 16,
    HA_CONF_HA_HOSTNAME = 17,
    HA_CONF_HA_IF_MAIN = 18,
    HA_CONF_HA_GATEWAY = 19,
    HA_CONF_BEGIN_TIME = 20,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_MODEL_GROUP = 22,
    HA_CONF_MODEL0 = 23,
    HA_CONF_MODEL1 = 24,
    HA_CONF_MAXDISKS0 = 25,
    HA_CONF_MAXDISKS1 = 26,
    HA_CONF_SN0 = 27,
    HA_CONF_SN1 = 28,
    HA_CONF_LAN_NUM = 29,
    HA_CONF_HA_IF = 30,
    HA_CONF_HA_IP = 31,
    HA_CONF_HA_NETMASK = 32,
    HA_CONF_HA_IF_ENABLED = 33,
    HA_CONF_HA_BOND_IF = 34,
    HA_CONF_HA_BOND_IP = 35,
    HA_CONF_HA_BOND_NETMASK = 36,
    HA_CONF_HA_BOND_IF_ENABLED = 37,
    HA_CONF_HA_MAC = 38,
    HA_CONF_MAC0 = 39,
    HA_CONF_MAC1 = 40,
    HA_CONF_LOCAL_DRBD_IP = 41,
    HA_CONF_REMOTE_DRBD_IP = 42,
    HA_CONF_LOCAL_HOST = 43,
    HA_CONF_REMOTE_HOST = 44,
    HA_CONF_LOCAL_IP = 45,
    HA_CONF_REMOTE_IP = 46,
    HA_CONF_LOCAL_MAC = 47,
    HA_CONF_REMOTE_MAC = 48,
    HA_CONF_INVALID = 49,
};

#define HA_CONF_FIRST_INDEXED 30
#define HA_CONF_LAST_REAL 40
#define HA_CONF_LAST_VIRTUAL 48
#define HA_CONF_INDEXES 12
// Key names are built into HA_CONF_KEY_SIZE bytes; values pass through
// HA_CONF_VALUE_SIZE bytes, so a value of that length or more is unreadable.
#define HA_CONF_KEY_SIZE 32
#define HA_CONF_VALUE_SIZE 1024

// The whole file as one record: one NUL-terminated array per key, the
// widths counting the NUL, no gaps. Single keys 0 to 19, then the twelve
// entries of each indexed key 30 to 40, then single keys 20 to 29.
typedef struct HAConf {
    char drbd_if[16];
    char drbd_if_origin[16];
    char drbd_ip0[20];
    char drbd_ip1[20];
    char drbd_netmask[20];
    char drbd_bond_mode_origin[2];
    char drbd_mtu_origin[6];
    char host0[64];
    char host1[64];
    char ip0[20];
    char ip1[20];
    char ping_serv_ip[20];
    char corosync_key[10];
    char ha_sn[36];
    char ha_sn_custom[32];
    char ha_model[16];
    char ha_unique[64];
    char ha_hostname[64];
    char ha_if_main[16];
    char ha_gateway[20];
    char ha_if[12][16];
    char ha_ip[12][20];
    char ha_netmask[12][20];
    char ha_if_enabled[12][8];
    char ha_bond_if[12][16];
    char ha_bond_ip[12][20];
    char ha_bond_netmask[12][20];
    char ha_bond_if_enabled[12][8];
    char ha_mac[12][18];
    char mac0[12][18];
    char mac1[12][18];
    char begin_time[32];
    char is_hybrid[8];
    char model_group[16];
    char model0[64];
    char model1[64];
    char maxdisks0[4];
    char maxdisks1[4];
    char sn0[16];
    char sn1[16];
    char lan_num[8];
} HAConf;

// Other programs of the system exchange this record: the layout is fixed.
static_assert(sizeof(HAConf) == 2962, "HAConf layout");
static_assert(offsetof(HAConf, host0) == 100, "HAConf layout");
static_assert(offsetof(HAConf, corosync_key) == 288, "HAConf layout");
static_assert(offsetof(HAConf, ha_sn) == 298, "HAConf layout");
static_assert(offsetof(HAConf, ha_gateway) == 526, "HAConf layout");
static_assert(offsetof(HAConf, ha_if) == 546, "HAConf layout");
static_assert(offsetof(HAConf, ha_ip) == 738, "HAConf layout");
static_assert(offsetof(HAConf, ha_mac) == 2082, "HAConf layout");
static_assert(offsetof(HAConf, mac0) == 2298, "HAConf layout");
static_assert(offsetof(HAConf, mac1) == 2514, "HAConf layout");
static_assert(offsetof(HAConf, begin_time) == 2730, "HAConf layout");
static_assert(offsetof(HAConf, lan_num) == 2954, "HAConf layout");

// The key of a real type ("%s", or "%s%d" with the index for 30 to 40) into
// HA_CONF_KEY_SIZE bytes. 1, or 0 for an invalid type or index.
int HAConfKeyName(unsigned int type, unsigned int index, char *szKey);
// The value of szKey in szFile (first line holding it) into
// HA_CONF_VALUE_SIZE bytes. 1 copied, 0 absent or failure.
int HAConfReadKey(const char *szFile, const char *szKey, char *szValue);
// The real type of a conf type. 1 mapped, 0 invalid or host direction unknown.
int HAMapConfType(unsigned int type, int *pRealType);
// HA_NODE_LOCAL 43, HA_NODE_REMOTE 44, HA_NODE_HOST0 7, HA_NODE_HOST1 8,
// anything else HA_CONF_INVALID.
int HANodeTypeToConfType(int nodeType);

// The typed getter and setter, through the cache for every real type but
// HA_CONF_COROSYNC_KEY. 0, or -1.
int HAConfGet(int type, int index, char *szValue, int cbValue);
int HAConfSet(int type, int index, const char *szValue);
// Collects a value in *pHash for HAConfHashSave, which writes them all at
// once, consumes the written keys and drops the cache. 0, or -1.
int HAConfHashSet(SzHash **pHash, int type, const char *szValue, int index);
int HAConfHashSave(SzHash *hash);

// The whole file: Load fills the fields of every key found (others keep
// what they held) and returns 0 when at least one was found; Save writes
// every key but HA_CONF_COROSYNC_KEY; Reset restores the package's default
// file or blanks every value. Save and Reset drop the cache. 0, or -1.
int HAConfLoad(HAConf *conf);
int HAConfSave(const HAConf *conf);
int HAConfReset(void);

// The cluster's serial ("ha_sn", or "ha_sn_custom" when custom is non-zero),
// else the kernel's; a serial that does not fit cbBuffer is refused. 0, or -1.
int HAGetSn(int custom, char *szBuffer, unsigned int cbBuffer);
