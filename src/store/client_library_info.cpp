/*
 * Loads the client library the way the store connection does, and reports the file that answered,
 * its version and this program's bitness, or why loading failed.
 */
#include "store/client_library_info.h"

#include "base/errors.h"
#include "os/installation_facts.h"
#include "store/fb_client.h"

namespace zv {

ClientLibraryInfo DescribeClientLibrary() {
  ClientLibraryInfo info;
  info.bits = static_cast<int>(sizeof(void*) * 8);
  try {
    FbClientLibrary& lib = FbClientLibrary::Load(FbDefaultClientLibraryName());
    info.loaded = true;
    info.file = SharedLibraryPathOf(lib.entry_point);
    if (info.file.empty()) info.file = FbDefaultClientLibraryName();
    const unsigned v = lib.util->getClientVersion();
    // The major version sits above the low byte, so 0x0305 reads as "3.5".
    info.version = std::to_string(v >> 8) + "." + std::to_string(v & 0xff);
  } catch (const Exception& e) {
    info.error = e.what();
  }
  return info;
}

}  // namespace zv
