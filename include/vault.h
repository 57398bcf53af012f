// The secret vault: one encrypted file, "/.system_info/Velt.9", holding a
// 496-byte block of secrets that other software of the appliance keeps. The
// key and the nonce are never stored: they are derived on every call from the
// appliance's identity (serial number, MAC addresses of the internal network
// interfaces, processor identification), so the file opens only on the
// appliance that wrote it. Every routine answers 1 or 0 and logs the reason
// of a failure; none records an error state. The caller runs sodium_init()
// before the first call.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define VAULT_FILE "/.system_info/Velt.9"
// The plaintext block and the file: the secret box adds a 16-byte tag.
#define VAULT_BLOCK_SIZE 496
#define VAULT_FILE_SIZE 512
#define VAULT_KEY_SIZE 32
#define VAULT_NONCE_SIZE 24
// The digest lengths the identity parts accept.
#define VAULT_DIGEST_MIN 16
#define VAULT_DIGEST_MAX 64

// The identity sources.
#define VAULT_BOARD_CONF "/etc.defaults/corvinfo.conf"
#define VAULT_CLUSTER_SERIAL_KEY "support_qvx"
#define VAULT_MAC_COUNT_FILE "/proc/sys/kernel/corv_internal_netif_num"
#define VAULT_MAC_LIST_FILE "/proc/sys/kernel/corv_mac_addresses"
#define VAULT_CPUINFO_FILE "/proc/cpuinfo"

int VaultIsSupported(void);
// 1 when the vault file exists.
int VaultExists(void);
// 1 when the vault file opens with the current key.
int VaultIsCurrentKey(void);
// Decrypts the vault into the caller's VAULT_BLOCK_SIZE bytes with the
// current or the legacy key: 1, or 0 (the buffer then holds no vault data).
int VaultLoad(void *pBlock, int cbBlock);
int VaultLoadLegacy(void *pBlock, int cbBlock);
// Encrypts the block with the current key and replaces the vault file with
// it atomically: 1, or 0 (the old file is then left as it was).
int VaultFlush(const void *pBlock, int cbBlock);
// Owner root:root and mode 0400 for the vault file; always 1.
int VaultFixPermission(void);

// The current key, VAULT_KEY_SIZE bytes.
int VaultKeyDerive(unsigned char *pKey);
// Unkeyed BLAKE2b digests of the identity parts, cbDigest bytes each.
int HwSerialDigest(unsigned char *pDigest, int cbDigest);
int VaultKeySerialPart(unsigned char *pDigest, int cbDigest);
int VaultNonceDerive(unsigned char *pDigest, int cbDigest);
int HwMacDigest(unsigned char *pDigest, int cbDigest);
int HwCpuDigest(unsigned char *pDigest, int cbDigest);

#ifdef __cplusplus
}
#endif
