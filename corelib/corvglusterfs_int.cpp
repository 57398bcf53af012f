/*
 * Reads the role and id values from a fixed Gluster config file, gated on the board config saying
 * the unit joined the cluster. CORVGlusterConfValueGet is the only reader. The role getters parse
 * its text into a number, and the id getter returns the text as it is. Results follow the
 * key-value reader: negative on error, 0 when the file or key is absent, and positive otherwise.
 */
#include "corelib/keyvalue.h"
#include "corelib/volume.h"
#include "corv_conventions.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kGlusterConf = "/var/packages/Brickward/etc/corvgluster.conf";
constexpr const char *kBoardConf = "/etc/corvinfo.conf";

bool JoinedToCluster()
{
    // An error, a missing key (the default passed is 0) or any value other than "yes", compared
    // without case, all count as not joined.
    return WLIBCFileCheckKeyValue(kBoardConf, "join_znm_fmx", "yes", 0) != 0;
}

} // namespace

int CORVGlusterConfValueGet(const char *szKey, char *szBuf, int cbBuf)
{
    if (szKey == nullptr) {
        CORV_LOG("Bad Parameter");
        return -1;
    }
    if (WLIBCFileIsRegular(kGlusterConf) != 1) {
        return 0;
    }
    if (szBuf != nullptr && cbBuf > 0) {
        std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
    }
    return WLIBCFileGetKeyValue(kGlusterConf, szKey, szBuf, cbBuf, 0);
}

int CORVGlusterConfRoleGet(void)
{
    char szRole[8];
    // A value of 8 or more characters does not fit szRole, and the reader then returns -1.
    int result = CORVGlusterConfValueGet("role", szRole, sizeof szRole);
    if (result <= 0) {
        return result;
    }
    long role = std::strtol(szRole, nullptr, 10);
    // Values outside 1..15 read as 0: "4" gives 4, while "16" or "abc" gives 0.
    return role >= 1 && role <= 15 ? static_cast<int>(role) : 0;
}

int CORVGlusterRoleGet(void)
{
    if (!JoinedToCluster()) {
        return 0;
    }
    char szId[64];
    // The id is read only to prove it is present; the role then comes from the same file.
    int result = CORVGlusterConfValueGet("gluster_id", szId, sizeof szId);
    if (result <= 0) {
        return result;
    }
    return CORVGlusterConfRoleGet();
}

int CORVGlusterRoleHas(int roleBits)
{
    int role = CORVGlusterRoleGet();
    if (role < 0) {
        return role;
    }
    // role is a bit set: role 5 with roleBits 4 answers 1, and with roleBits 2 answers 0.
    return (role & roleBits) != 0 ? 1 : 0;
}

int CORVGlusterIsStorageNode(void)
{
    return CORVGlusterRoleHas(GLUSTER_ROLE_STORAGE_NODE);
}

int CORVGlusterIdGet(char *szBuf, int cbBuf)
{
    if (!JoinedToCluster()) {
        return 0;
    }
    int role = CORVGlusterConfRoleGet();
    if (role <= 0) {
        return role;
    }
    // The buffer check comes only after a valid role is found, so an unjoined or roleless unit
    // returns 0 even with a null buffer.
    if (szBuf == nullptr || cbBuf < 64) {
        CORV_LOG("Bad Parameter");
        return -1;
    }
    return CORVGlusterConfValueGet("gluster_id", szBuf, cbBuf);
}
