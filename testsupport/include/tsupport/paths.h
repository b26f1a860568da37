// Where the build tree, the source tree and the shared recordings are.
#pragma once

#include <string>

namespace tsupport {

// Paths of the build and source trees (set by CTest; fall back to the
// compiled-in ones).
std::string binary_dir();
std::string source_dir();
std::string built(const std::string &relative);   // binary_dir() + "/" + relative
std::string source(const std::string &relative);  // source_dir() + "/" + relative
std::string shared_data(const std::string &name); // the recordings in ../shared/data
std::string nsrun_path();

}  // namespace tsupport
