// What another local account leaves where root's programs look ("/tmp",
// say): a file of its own with any mode, a symbolic link, a FIFO, a
// directory, a device node; all owned by that account (uid and gid 65534).
// Plant before the program runs, or have a stand-in tool the program starts
// plant while it runs (PlantScript gives the shell lines for a ToolAnswer's
// script).
#pragma once

#include "appliance.h"
#include "shell_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace appliance {

// The other account: "nobody" on the appliance.
constexpr uid_t kOtherAccount = 65534;

struct Planted {
    enum class Kind { File, Link, Fifo, Dir, CharDevice };
    Kind kind = Kind::File;
    // A file's bytes, or a link's target.
    std::string content = {};
    // Permission bits (not used for a link).
    mode_t mode = 0666;
    // A device node's numbers (1,3: the null device).
    unsigned major = 1;
    unsigned minor = 3;
};

// One row of a table of plantings: what it is, and the thing planted.
struct PlantingCase {
    const char *what;
    Planted planted;
};

// Puts the thing at path (whatever was there goes first; parents are made),
// owned by the other account.
inline void Plant(const std::string &path, const Planted &what)
{
    Remove(path);
    const size_t slash = path.rfind('/');
    // A parent that exists keeps its mode: a shared "/tmp" stays shared.
    if (slash != std::string::npos && slash > 0 && !Exists(path.substr(0, slash))) {
        MakeDir(path.substr(0, slash));
    }
    int made = 0;
    switch (what.kind) {
    case Planted::Kind::File:
        WriteFile(path, what.content, what.mode);
        break;
    case Planted::Kind::Link:
        made = symlink(what.content.c_str(), path.c_str());
        break;
    case Planted::Kind::Fifo:
        made = mkfifo(path.c_str(), what.mode);
        break;
    case Planted::Kind::Dir:
        made = mkdir(path.c_str(), what.mode);
        break;
    case Planted::Kind::CharDevice:
        made = mknod(path.c_str(), S_IFCHR | what.mode, makedev(what.major, what.minor));
        break;
    }
    if (made != 0 || lchown(path.c_str(), kOtherAccount, kOtherAccount) != 0 ||
        (what.kind != Planted::Kind::Link && chmod(path.c_str(), what.mode) != 0)) {
        throw std::runtime_error("cannot plant " + path + ": " + strerror(errno));
    }
}

// The shell lines that plant the same at path (for a stand-in tool that
// plants while the program under test runs). Contents and targets are
// quoted for the shell.
inline std::string PlantScript(const std::string &path, const Planted &what)
{
    char mode[16];
    snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(what.mode));
    const std::string target = corv::ShellQuote(path);
    std::string lines = "rm -rf " + target + "\n";
    switch (what.kind) {
    case Planted::Kind::File:
        lines += "printf '%s' " + corv::ShellQuote(what.content) + " > " + target + "\n";
        break;
    case Planted::Kind::Link:
        lines += "ln -s " + corv::ShellQuote(what.content) + " " + target + "\n";
        break;
    case Planted::Kind::Fifo:
        lines += "mkfifo " + target + "\n";
        break;
    case Planted::Kind::Dir:
        lines += "mkdir " + target + "\n";
        break;
    case Planted::Kind::CharDevice:
        lines += "mknod " + target + " c " + std::to_string(what.major) + " " + std::to_string(what.minor) + "\n";
        break;
    }
    lines += "chown -h " + std::to_string(kOtherAccount) + ":" + std::to_string(kOtherAccount) + " " + target + "\n";
    if (what.kind != Planted::Kind::Link) {
        lines += "chmod " + std::string(mode) + " " + target + "\n";
    }
    return lines;
}

// "/tmp" as the appliance has it (mode 01777): every account may create
// names in it, and only a name's owner may remove or rename it.
inline void ShareTmp()
{
    if (chmod("/tmp", 01777) != 0) {
        throw std::runtime_error(std::string("cannot share /tmp: ") + strerror(errno));
    }
}

// A shell command that runs the lines as the other account, with none of
// root's groups or capabilities: what a program of that account started
// while the program under test runs may do, and nothing more.
inline std::string AsOtherAccount(const std::string &lines)
{
    return "/usr/bin/setpriv --reuid=" + std::to_string(kOtherAccount) + " --regid=" + std::to_string(kOtherAccount) +
           " --clear-groups /bin/sh -c " + corv::ShellQuote(lines);
}

} // namespace appliance
