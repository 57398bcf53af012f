// The expansion-unit chips behind the SCSI hosts' "corv_pm_gpio" files. The
// value written lands in the file as on the kernel's attribute; then the
// chip model of the host's family (its "deviceid" in "corv_pm_info") answers
// and leaves the file reading "gpio=0x...\n", as the driver presents it.
// Every process of a test sees one chip: its registers live in
// "/sim/scsi_host/<host>/reg<N>" (hexadecimal text, 0 when missing), every
// accepted word is appended to ".../gpio.log", and one lock file serialises
// the model's steps.
//
// 3xxx family: a word that holds only a register address (register << 7)
// selects that register for reading; any other word is the chip's output
// word, latched in "output" (what it drives is outside the model).
// 9705 family: bits 10-13 address register 16 + n, bits 0-7 carry data; bit
// 9 falling reads the addressed register, bit 8 falling writes the data into
// it. A strobe that is not preceded by its idle (high) level does nothing.
#include "corv_platform.h"
#include "sim_control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using corv::sim::ReadValue;
using corv::sim::WriteValue;

constexpr std::string_view kGpioFile = "corv_pm_gpio";
constexpr uint32_t k3xxxAddressBits = 0x380;
constexpr uint32_t k9705ReadStrobe = 0x200;
constexpr uint32_t k9705WriteStrobe = 0x100;
constexpr uint32_t k9705Idle = k9705ReadStrobe | k9705WriteStrobe;

enum class Family { Unknown, Chip3xxx, Chip9705 };

int Fail(int err)
{
    errno = err;
    return -1;
}

std::optional<std::string> InfoKey(const std::string &infoPath, std::string_view key)
{
    std::ifstream in(infoPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
            std::string value = line.substr(key.size() + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::nullopt;
}

Family FamilyOf(const std::string &hostDir)
{
    std::string id = InfoKey(hostDir + "corv_pm_info", "deviceid").value_or("");
    if (id.find("3726") != std::string::npos || id.find("3826") != std::string::npos) {
        return Family::Chip3xxx;
    }
    if (id.find("9705") != std::string::npos) {
        return Family::Chip9705;
    }
    return Family::Unknown;
}

class Chip {
public:
    explicit Chip(const std::string &host) : dir_(std::string(corv::sim::kRoot) + "/scsi_host/" + host + "/")
    {
        mkdir((std::string(corv::sim::kRoot) + "/scsi_host").c_str(), 0755);
        mkdir(dir_.c_str(), 0755);
        lock_ = open((dir_ + "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock_ >= 0) {
            flock(lock_, LOCK_EX);
        }
    }
    ~Chip()
    {
        if (lock_ >= 0) {
            close(lock_);
        }
    }
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    uint32_t Get(const std::string &name, uint32_t fallback = 0) const
    {
        auto text = ReadValue(dir_ + name);
        return text ? static_cast<uint32_t>(strtoul(text->c_str(), nullptr, 16)) : fallback;
    }
    void Set(const std::string &name, uint32_t value) const { WriteValue(dir_ + name, Hex(value)); }
    void Log(uint32_t value) const
    {
        std::ofstream log(dir_ + "gpio.log", std::ios::app);
        log << Hex(value) << '\n';
    }

    static std::string Hex(uint32_t value)
    {
        char text[16];
        snprintf(text, sizeof text, "0x%x", value);
        return text;
    }
    static std::string Register(uint32_t number) { return "reg" + std::to_string(number); }

private:
    std::string dir_;
    int lock_ = -1;
};

// The value the chip presents for reading after this word.
uint32_t Step3xxx(const Chip &chip, uint32_t word)
{
    if (word != 0 && (word & ~k3xxxAddressBits) == 0) {
        uint32_t value = chip.Get(Chip::Register(word >> 7));
        chip.Set("presented", value);
        return value;
    }
    chip.Set("output", word);
    chip.Set("presented", word);
    return word;
}

uint32_t Step9705(const Chip &chip, uint32_t word)
{
    const uint32_t last = chip.Get("strobe", k9705Idle);
    const uint32_t reg = 16 + ((word >> 10) & 0xF);
    const bool readFalls = (last & k9705ReadStrobe) != 0 && (word & k9705ReadStrobe) == 0;
    const bool writeFalls = (last & k9705WriteStrobe) != 0 && (word & k9705WriteStrobe) == 0;
    chip.Set("strobe", word & k9705Idle);
    if (readFalls && !writeFalls) {
        chip.Set("presented", chip.Get(Chip::Register(reg)));
    } else if (writeFalls && !readFalls) {
        chip.Set(Chip::Register(reg), word & 0xFF);
    }
    return chip.Get("presented");
}

} // namespace

int CORVPlatformEBoxGpioWrite(const char *szPath, uint32_t value)
try {
    const std::string path = szPath != nullptr ? szPath : "";
    if (path.size() <= kGpioFile.size() || path.compare(path.size() - kGpioFile.size(), kGpioFile.size(), kGpioFile) != 0) {
        return Fail(EINVAL);
    }
    const std::string hostDir = path.substr(0, path.size() - kGpioFile.size());
    std::string host = hostDir.substr(0, hostDir.size() - 1);
    host = host.substr(host.rfind('/') + 1);
    if (auto err = corv::sim::PlannedFault("gpio:" + host); err && *err != 0) {
        return Fail(*err);
    }

    Chip chip(host);
    // A kernel attribute is never created by a write.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const std::string text = Chip::Hex(value);
    ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        return Fail(EIO);
    }

    const Family family = FamilyOf(hostDir);
    if (family == Family::Unknown) {
        return static_cast<int>(written);
    }
    chip.Log(value);
    uint32_t presented = family == Family::Chip3xxx ? Step3xxx(chip, value) : Step9705(chip, value);
    if (!WriteValue(path, "gpio=" + Chip::Hex(presented))) {
        return Fail(EIO);
    }
    return static_cast<int>(written);
} CORV_SIM_FAIL_ON_EXCEPTION(-1)
