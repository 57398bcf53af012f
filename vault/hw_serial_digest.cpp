#include "corelib.h"
#include "vault_internal.h"

#include <cstring>

namespace {

// The cluster-aware serial only on boards whose flag says exactly "yes".
bool UsesClusterSerial()
{
    char szFlag[255] = {};
    return WLIBCFileGetKeyValue(VAULT_BOARD_CONF, VAULT_CLUSTER_SERIAL_KEY, szFlag, sizeof szFlag, 0) > 0 &&
           std::strcmp(szFlag, "yes") == 0;
}

bool InDigestRange(int cbDigest)
{
    return cbDigest >= VAULT_DIGEST_MIN && cbDigest <= VAULT_DIGEST_MAX;
}

} // namespace

int HwSerialDigest(unsigned char *pDigest, int cbDigest)
{
    if (pDigest == nullptr || cbDigest <= 0) {
        return 0;
    }
    corv::vault::Secret<36> serial;
    char *szSerial = reinterpret_cast<char *>(serial.bytes);
    const int got = UsesClusterSerial() ? CORVSerialNumberGet(szSerial, sizeof serial.bytes)
                                        : CORVLocalSerialNumberGet(szSerial, sizeof serial.bytes);
    if (got == -1) {
        return 0;
    }
    return crypto_generichash(pDigest, static_cast<size_t>(cbDigest), serial.bytes, std::strlen(szSerial), nullptr,
                              0) == 0
               ? 1
               : 0;
}

int VaultKeySerialPart(unsigned char *pDigest, int cbDigest)
{
    return InDigestRange(cbDigest) ? HwSerialDigest(pDigest, cbDigest) : 0;
}

// The nonce depends on the serial alone, so every version of the vault file
// on one appliance is sealed with the same key and nonce: two versions of the
// block leak their XOR to whoever holds both files. The 512-byte format,
// which other software of the appliance reads, has no room for a stored
// nonce, so it stays this way.
int VaultNonceDerive(unsigned char *pDigest, int cbDigest)
{
    return InDigestRange(cbDigest) ? HwSerialDigest(pDigest, cbDigest) : 0;
}
