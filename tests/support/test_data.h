// Where the tests find their shared data files.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace velmora::testing {

inline std::string data_path(const std::string& name) {
    return std::string(VELMORA_TEST_DATA) + "/" + name;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

}  // namespace velmora::testing
