#pragma once
// The Firebird client library the service would use, as the installation check reports it.

#include <string>

namespace zv {

struct ClientLibraryInfo {
  bool loaded = false;
  std::string file;     // the file that loaded, as the system names it
  std::string version;  // the client's own "major.minor"
  int bits = 0;         // of this program, and so of any library it can load
  std::string error;    // why none loaded: each place looked at, with the system's reason
};

// Loads the library as the store connection does (the same places, in the same order).
ClientLibraryInfo DescribeClientLibrary();

}  // namespace zv
