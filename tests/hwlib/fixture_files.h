// The test fixtures of tests/hwlib/fixtures, laid at appliance paths.
#pragma once

#include "appliance.h"

#include <fstream>
#include <sstream>
#include <string>

namespace disktest {

inline std::string Fixture(const std::string &name)
{
    std::ifstream in(appliance::SourceDir() + "/tests/hwlib/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void LayFixture(const std::string &name, const std::string &path)
{
    appliance::WriteFile(path, Fixture(name));
}

} // namespace disktest
