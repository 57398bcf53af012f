/*
 * Checks the sandbox's cksum command against known output. With -o 3 it prints the CRC and size
 * per file, or from standard input without a name, and without -o 3 it gives the length-including
 * checksum. It exits with status 1 for a missing file or an unsupported option. The expected CRC
 * of a large generated file is computed here with zlib's crc32_z, so that case needs no stored
 * constant.
 */
#include "appliance.h"

#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

namespace {

using ChecksumTool = appliance::ApplianceTest;

// The sandbox's "/usr/bin/cksum" answers as the appliance's does: with
// "-o 3" zlib's CRC-32, without it the POSIX checksum (which takes the
// length in).
TEST_F(ChecksumTool, PrintsCrcSizeAndName)
{
    // The file is three mebibytes plus one byte, an odd length, so any fixed power-of-two read
    // size leaves a short final piece. The byte pattern shifts with position so misplaced data
    // changes the CRC.
    std::string large(3 * (1 << 20) + 1, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7 + i / 4099);
    }
    appliance::WriteFile("/tmp/empty", "");
    appliance::WriteFile("/tmp/digits", "123456789");
    appliance::WriteFile("/tmp/a", "a");
    appliance::WriteFile("/tmp/large", large);
    const unsigned long largeCrc = crc32_z(0, reinterpret_cast<const Bytef *>(large.data()), large.size());

    // Without -o 3 an empty file gives 4294967295 rather than 0, because the length is folded in
    // even when it is zero.
    struct Case {
        std::string args;
        std::string expected;
    } cases[] = {
        {"-o 3 /tmp/empty", "0 0 /tmp/empty\n"},
        {"-o 3 /tmp/digits", "3421780262 9 /tmp/digits\n"},
        {"-o 3 /tmp/large", std::to_string(largeCrc) + " " + std::to_string(large.size()) + " /tmp/large\n"},
        {"-o 3 /tmp/digits /tmp/empty", "3421780262 9 /tmp/digits\n0 0 /tmp/empty\n"},
        {"-o 3 < /tmp/digits", "3421780262 9\n"},
        {"/tmp/digits", "930766865 9 /tmp/digits\n"},
        {"/tmp/empty /tmp/a", "4294967295 0 /tmp/empty\n1220704766 1 /tmp/a\n"},
        {"< /tmp/digits", "930766865 9\n"},
    };
    for (const auto &c : cases) {
        appliance::CommandResult out = appliance::RunCommand("/usr/bin/cksum " + c.args);
        EXPECT_EQ(out.status, 0) << c.args;
        EXPECT_EQ(out.output, c.expected) << c.args;
    }
}

TEST_F(ChecksumTool, FailsForMissingFilesAndOtherAlgorithms)
{
    appliance::WriteFile("/tmp/digits", "123456789");
    // A missing file turns the exit status to 1, but the files after it are still summed and
    // printed.
    appliance::CommandResult missing = appliance::RunCommand("/usr/bin/cksum -o 3 /tmp/missing /tmp/digits");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cksum: /tmp/missing: No such file or directory\n"), std::string::npos);
    EXPECT_NE(missing.output.find("3421780262 9 /tmp/digits\n"), std::string::npos);

    // Only -o 3 is accepted as an algorithm, and an unknown flag fails the same way.
    for (const char *args : {"-o 1 /tmp/digits", "-x /tmp/digits"}) {
        EXPECT_EQ(appliance::RunCommand(std::string("/usr/bin/cksum ") + args).status, 1) << args;
    }
}

} // namespace
