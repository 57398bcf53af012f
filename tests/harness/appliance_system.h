// The appliance's kernel-side surroundings inside the sandbox: /proc files,
// network interfaces and addresses, the host name, a serial line, long-running
// daemons, sized volumes and an rsync peer. Everything laid in here is undone
// by appliance::Reset(): mounts, interfaces, addresses, the host name, open
// lines, and every process of the sandbox that the test binary did not start
// with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace appliance {

// A regular file holding `content` bound over a /proc file ("/proc/devices",
// "/proc/cpuinfo", "/proc/<pid>/oom_score_adj"): reads see the content,
// writes land in the file and read back.
void BindProcFile(const std::string &procPath, std::string_view content);

// The processor's hardware capability word (AT_HWCAP) as the platform layer
// reports it; until this is called it reports none.
void SetHardwareCapability(unsigned long word);

// A network interface in the sandbox's network namespace: one end of a veth
// pair with this name and MAC ("00:11:32:aa:bb:cc"), the other end named
// "p-<name>" (cut to the kernel's 15 characters). Both ends up when `up`.
void AddNetworkInterface(const std::string &name, const std::string &mac, bool up = true);

// An address on an interface ("169.254.1.2" for a peer on the loopback; a
// "/prefix" may follow, /32 otherwise).
void AddAddress(const std::string &address, const std::string &interface = "lo");

// The host name as uname/gethostname and "/proc/sys/kernel/hostname" give it.
void SetHostName(const std::string &name);

// A pseudo-terminal standing in for a serial device ("/dev/ttyS1"): the
// code opens `path` as the line, in raw mode to begin with.
void AddSerialLine(const std::string &path = "/dev/ttyS1");
// What the code has written to the line since the last read. With
// `atLeast`, waits (at most 10 s) until that many bytes have come, for code
// running in another process.
std::string ReadSerialLine(const std::string &path = "/dev/ttyS1", size_t atLeast = 0);
// Bytes for the code to read from the line.
void WriteSerialLine(std::string_view bytes, const std::string &path = "/dev/ttyS1");

// A long-running process started with `argv` and left to the sandbox's init
// (as a daemon is): /proc/<pid>/comm shows the last part of argv[0] (cut to
// 15 characters) and /proc/<pid>/cmdline shows argv. Unless argv[0] names an
// existing program, an idle program is put there (a bare name such as
// "hwevd" goes under "/sim/processes/"); it runs until a signal ends it. With
// a pid file, the pid and a newline are written there. Returns the pid.
pid_t StartProcess(const std::vector<std::string> &argv, const std::string &pidFile = "");

// A tmpfs of exactly `bytes` (rounded up to whole pages) at `path`, shown in
// "/proc/mounts" with `device` as its source: statfs gives f_bavail *
// f_bsize == bytes while it is empty.
void MountVolume(const std::string &path, uint64_t bytes, const std::string &device = "tmpfs");

// A real rsync daemon (the host's rsync) on an address of the sandbox (add
// it first with AddAddress). Each module accepts `authUser` with `password`,
// kept as "user:password" in `secretsFile` (mode 0600); its directory is
// created. Files are written as root. Returns once the daemon accepts
// connections; its log is "/sim/rsyncd/<address>-<port>.log".
struct RsyncModule {
    std::string name;        // e.g. "corvha_root"
    std::string path;        // the directory the module serves
    std::string authUser;    // e.g. "root"
    std::string password;
    std::string secretsFile; // e.g. "/sim/rsyncd/corvha_root.secrets"
    bool readOnly = false;
};
struct RsyncDaemon {
    std::string address;     // e.g. "169.254.1.2"
    int port = 873;
    std::vector<RsyncModule> modules;
};
pid_t StartRsyncDaemon(const RsyncDaemon &daemon);

} // namespace appliance
