// /proc fixtures, the processor capability word and sized volumes; Reset()
// takes down the mounts with the others the test made.
#include "appliance.h"
#include "appliance_system.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace appliance {
namespace {

constexpr const char *kProcFixtures = "/sim/proc";

[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

// "/proc/self/..." names this process's own directory, which is what the
// mount table will show.
std::string ResolveSelf(const std::string &procPath)
{
    const std::string self = "/proc/self/";
    if (procPath.rfind(self, 0) == 0) {
        return "/proc/" + std::to_string(getpid()) + "/" + procPath.substr(self.size());
    }
    return procPath;
}

bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa;
    struct stat sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

void BindProcFile(const std::string &procPath, std::string_view content)
{
    const std::string target = ResolveSelf(procPath);
    std::string fixture = target.substr(std::string("/proc/").size());
    for (char &c : fixture) {
        c = c == '/' ? '_' : c;
    }
    fixture = std::string(kProcFixtures) + "/" + fixture;
    // Rewritten in place, a fixture already bound shows the new content.
    WriteFile(fixture, content);
    if (!SameFile(fixture, target) && mount(fixture.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        Fail("bind " + fixture + " over " + target);
    }
}

void SetHardwareCapability(unsigned long word)
{
    WriteFile("/sim/platform/hwcap", std::to_string(word) + "\n");
}

void MountVolume(const std::string &path, uint64_t bytes, const std::string &device)
{
    MakeDir(path);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount(device.c_str(), path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        Fail("mount a volume of " + std::to_string(bytes) + " bytes at " + path);
    }
}

} // namespace appliance
