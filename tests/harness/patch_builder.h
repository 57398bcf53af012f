// System patches for tests and the demo, written by the make_patch tool
// inside the appliance (see "make_patch --help" for what a patch holds).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace appliance {

struct PatchOptions {
    // VERSION keys set over the tool's defaults (model "corv_armada_ds1",
    // 7.1 build 7500, extract sizes of what was generated), e.g.
    // {"buildnumber", "7000"} or {"extractsize", "0"}.
    std::map<std::string, std::string> version = {};
    // VERSION keys left out.
    std::vector<std::string> omitKeys = {};
    // Size of the tar inside "hda1.tgz" (a multiple of 512); 0: small default.
    uint64_t rootArchiveBytes = 0;
    // Sizes of generated images: "RedBoot.msys", "zImage", "rd.bin", "vendor".
    std::map<std::string, uint64_t> imageSizes = {};
    // Images copied from the simulated flash as it is now ("all" for every
    // one), so that they match it; the others differ from the flash.
    std::vector<std::string> imagesFromFlash = {};
    // Top-level entries left out ("hda1.tgz", "packages", "zImage", ...).
    std::vector<std::string> omit = {};
    bool noFlashUpdate = false;
    std::string ubootScript = {}; // body of "uboot_do_upd.sh"; empty: none
    std::string manutil = {};  // body of "updater_manutil"; empty: none
    // "texts/<language>/strings" of the pre-upgrade check, by language: the
    // body as it is, or none for the tool's English texts.
    std::map<std::string, std::optional<std::string>> strings = {};
    // Databases in "DiskCompatibilityDB.tar" (none: no archive): the
    // ".version" file holds `version`, and the ".db" file, when there is a
    // body, holds it.
    struct DiskDatabase {
        std::string name;    // e.g. "qx200_host_v7"
        std::string version; // e.g. "20"
        std::optional<std::string> body = {};
    };
    std::vector<DiskDatabase> diskDatabases = {};
    // Further members of "DiskCompatibilityDB.tar", after the databases (an
    // archive is written for these alone too): links, FIFOs, device nodes,
    // big files, files of other owners, names of the patch's own files.
    struct ArchiveMember {
        enum class Kind { File, Big, Link, Dir, Fifo, CharDevice, BlockDevice };
        Kind kind = Kind::File;
        std::string name;          // e.g. "disk-compatibility/qx200_host_v7.db"
        std::string content = {};  // a file's bytes, or a link's target
        uint64_t size = 0;         // Big: bytes of generated text
        unsigned major = 0;        // device nodes
        unsigned minor = 0;
        std::optional<unsigned> mode = {}; // default 0644, 0755 a directory, 0777 a link
        unsigned uid = 0;          // the owner (and group) the archive names
    };
    std::vector<ArchiveMember> diskArchiveMembers = {};
    bool trailer = true;     // the "#Corvcksum" line of sums
    // Further make_patch options, as they are.
    std::vector<std::string> extraArgs = {};
};

struct BuiltPatch {
    std::string dir;
    std::map<std::string, std::string> version; // VERSION as written
    std::map<std::string, uint64_t> files;      // regular files, names relative to dir, and their sizes
    uint64_t rootArchiveBytes = 0;              // size of the tar inside "hda1.tgz"
};

// Runs make_patch for dir; throws with the tool's output when it fails.
BuiltPatch BuildPatch(const std::string &dir, const PatchOptions &options = {});

// The check docs/architecture.md gives a patch maker ("What a patch must
// be"), taken from the page as it stands and run as root in dir: the lines
// it prints (members as "./<path>"). Throws when the page holds no check or
// the check itself fails.
std::set<std::string> MakersCheck(const std::string &dir);

} // namespace appliance
