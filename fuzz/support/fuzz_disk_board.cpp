// The board the disk targets share.
#include "appliance.h"
#include "fuzz_support.h"
#include "simulated_disks.h"

#include <map>

namespace corvfuzz {

void LayDiskBoard(const std::string &internalPorts, std::initializer_list<std::pair<std::string, std::string>> more)
{
    // The defaults come first. Each pair of `more` then replaces or adds a key, and for a repeated
    // key the last pair wins. The whole map is handed to the appliance together with the hardware
    // version.
    std::map<std::string, std::string> keys = {
        {"internalportcfg", internalPorts}, {"usbportcfg", "0x0"}, {"esataportcfg", "0x0"}, {"upnpmodelname", "QX200"}};
    for (const auto &[key, value] : more) {
        keys[key] = value;
    }
    appliance::SetBoardKeys(keys);
    appliance::SetKernelValue("corv_hw_version", "QX200-j\n");
}

} // namespace corvfuzz
