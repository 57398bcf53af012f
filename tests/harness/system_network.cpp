// Network interfaces, addresses and the host name in the sandbox's own
// network and UTS namespaces.
#include "appliance.h"
#include "appliance_system.h"
#include "sandbox_internal.h"

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <stdexcept>
#include <sys/utsname.h>
#include <unistd.h>

namespace appliance {
namespace {

// One snapshot of the sandbox's network. Both parts are sets, so ResetNetwork compares them by
// membership. Addresses are kept as (interface, "address/prefix") pairs in the text form
// CurrentNetwork builds.
struct NetworkState {
    std::set<std::string> links;
    std::set<std::pair<std::string, std::string>> addresses; // interface, "address/prefix"
};

// TakeNetworkBaseline fills these and ResetNetwork compares against them. Without a baseline the
// link set is empty, and ResetNetwork would delete every link that still has an index.
NetworkState gBaselineNetwork;
std::string gBaselineHostName;

// Puts "ip" in front of the arguments and runs the command to completion. A nonzero status throws,
// with the command joined by spaces in the message.
void RunIp(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (RunAndWait(argv) != 0) {
        std::string command;
        for (const auto &arg : argv) {
            command += arg + " ";
        }
        throw std::runtime_error("failed: " + command);
    }
}

int PrefixLength(const sockaddr *mask)
{
    const auto *bytes = mask->sa_family == AF_INET
                            ? reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in *>(mask)->sin_addr)
                            : reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in6 *>(mask)->sin6_addr);
    const size_t size = mask->sa_family == AF_INET ? 4 : 16;
    int bits = 0;
    for (size_t i = 0; i < size; ++i) {
        bits += std::popcount(bytes[i]);
    }
    return bits;
}

// Records every interface name as a link, even one with no address. getifaddrs lists a name once
// per address or family, and the sets drop the repeats.
NetworkState CurrentNetwork()
{
    NetworkState state;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        throw std::runtime_error(std::string("getifaddrs: ") + strerror(errno));
    }
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        state.links.insert(entry->ifa_name);
        // Entries with no address or mask, or of any other family than IPv4 or IPv6, add only the
        // link name.
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        const void *raw = entry->ifa_addr->sa_family == AF_INET
                              ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr)
                              : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr);
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(entry->ifa_addr->sa_family, raw, text, sizeof text);
        state.addresses.emplace(entry->ifa_name, std::string(text) + "/" + std::to_string(PrefixLength(entry->ifa_netmask)));
    }
    freeifaddrs(list);
    return state;
}

std::string CurrentHostName()
{
    utsname names{};
    uname(&names);
    return names.nodename;
}

void PutHostName(const std::string &name)
{
    if (sethostname(name.data(), name.size()) != 0) {
        throw std::runtime_error("sethostname " + name + ": " + strerror(errno));
    }
}

} // namespace

void AddNetworkInterface(const std::string &name, const std::string &mac, bool up)
{
    // The peer is "p-" plus the name, cut to IFNAMSIZ-1 (15) characters, the longest name the
    // kernel takes. For example, "eth0" gives "p-eth0".
    const std::string peer = ("p-" + name).substr(0, IFNAMSIZ - 1);
    RunIp({"link", "add", name, "address", mac, "type", "veth", "peer", "name", peer});
    if (up) {
        // The peer goes up first: a veth end reports carrier only once its peer is up as well.
        RunIp({"link", "set", peer, "up"});
        RunIp({"link", "set", name, "up"});
    }
}

void AddAddress(const std::string &address, const std::string &interface)
{
    RunIp({"address", "add", address.find('/') == std::string::npos ? address + "/32" : address, "dev", interface});
}

void SetHostName(const std::string &name)
{
    PutHostName(name);
    // The name is set in the UTS namespace and also written, with a newline, to the file.
    // ResetNetwork restores only the UTS name.
    WriteFile("/proc/sys/kernel/hostname", name + "\n");
}

void TakeNetworkBaseline()
{
    // Records the links, addresses and host name as they are now, for ResetNetwork to return to
    // later.
    gBaselineNetwork = CurrentNetwork();
    gBaselineHostName = CurrentHostName();
}

// Removing one end of a veth pair removes both; the file under
// /proc/sys/kernel comes back with the other files.
void ResetNetwork()
{
    NetworkState now = CurrentNetwork();
    for (const auto &link : now.links) {
        // The index check matters because deleting one veth end also removes its peer. That peer
        // is still in `now`, but it has index 0 by the time the loop reaches it, so it is skipped
        // rather than making ip fail.
        if (gBaselineNetwork.links.count(link) == 0 && if_nametoindex(link.c_str()) != 0) {
            RunIp({"link", "delete", link});
        }
    }
    for (const auto &address : now.addresses) {
        // Addresses are removed only from links that were in the baseline. Those on new links went
        // away with the links above, and addresses the baseline already had are kept.
        if (gBaselineNetwork.links.count(address.first) != 0 && gBaselineNetwork.addresses.count(address) == 0) {
            RunIp({"address", "delete", address.second, "dev", address.first});
        }
    }
    // The name is rewritten only when it differs from the one recorded.
    if (CurrentHostName() != gBaselineHostName) {
        PutHostName(gBaselineHostName);
    }
}

} // namespace appliance
