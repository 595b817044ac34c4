/*
 * Loads the Firebird client library at run time, keeps it for the life of the process, and reads
 * the client's status objects. Load looks names up in a process-wide map guarded by a mutex, so
 * each file name is opened once. A failed load throws before anything is stored, so a later call
 * tries again. FbStatusText and FbConnectionLost read the status of a failed call: the first as
 * formatted text, the second by scanning its error codes through FbHasError.
 */
#include "store/fb_client.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/errors.h"
#include "base/log_texts.h"
#include "os/system.h"

namespace zv {

namespace {

using MasterEntry = Firebird::IMaster* (*)();

// Returns null, with `error` filled in, when the file does not load or when it loads but lacks the
// Firebird 3 entry point.
MasterEntry OpenClientLibrary(const std::string& file_name, std::string& error) {
  void* h = LoadSharedLibrary(file_name, &error);
  if (!h) return nullptr;
  auto entry = reinterpret_cast<MasterEntry>(SharedLibrarySymbol(h, "fb_get_master_interface"));
  if (!entry)
    error =
        file_name + " loads but has no fb_get_master_interface: not a Firebird 3 or later client";
  return entry;
}

}  // namespace

const char* FbDefaultClientLibraryName() {
  return FirebirdClientLibraryName();
}

FbClientLibrary& FbClientLibrary::Load(const std::string& file_name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<FbClientLibrary>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loaded.find(file_name);
  if (it != loaded.end()) return *it->second;
  // Before the client reads the process's locale: an accented store path needs UTF-8.
  UseUtf8CharacterLocale();
  // The default name is looked for in each of the system's places in turn; a name the
  // caller chose, as it is.
  std::vector<LibraryPlace> places;
  // Only the exact default name expands to the system's list of places; any other name is tried
  // once, under its own name.
  if (file_name == FbDefaultClientLibraryName())
    places = FirebirdClientLibraryPlaces();
  else
    places.push_back({file_name, file_name});
  MasterEntry entry = nullptr;
  std::string tried;
  for (const LibraryPlace& place : places) {
    std::string error;
    entry = OpenClientLibrary(place.file, error);
    if (entry) break;
    // Each failed place adds "where: reason", joined by "; ", so the final error lists every
    // attempt in order.
    tried += (tried.empty() ? "" : "; ") + place.where + ": " + error;
  }
  if (!entry)
    throw EDatabaseError(std::string(log_text::kClientLibraryMissing) + " " + file_name + " (" +
                         tried + "): " + FirebirdClientInstallHint());
  auto lib = std::make_unique<FbClientLibrary>();
  lib->master = entry();
  if (!lib->master) throw EDatabaseError(file_name + " returned no master interface");
  lib->provider = lib->master->getDispatcher();
  lib->util = lib->master->getUtilInterface();
  lib->entry_point = reinterpret_cast<const void*>(entry);
  return *loaded.emplace(file_name, std::move(lib)).first->second;
}

std::string FbStatusText(FbClientLibrary& lib, const Firebird::IStatus* status) {
  char buf[2048];
  // formatStatus takes a non-const status; it does not change it.
  unsigned n = lib.util->formatStatus(buf, sizeof(buf) - 1, const_cast<Firebird::IStatus*>(status));
  // The length is kept within the bytes formatStatus was allowed to write.
  std::string text(buf, n < sizeof(buf) ? n : sizeof(buf) - 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "unknown Firebird error" : text;
}

bool FbHasError(const Firebird::IStatus* status, intptr_t code) {
  const intptr_t* v = const_cast<Firebird::IStatus*>(status)->getErrors();
  while (v && *v != isc_arg_end) {
    intptr_t kind = v[0];
    if (kind == isc_arg_gds && v[1] == code) return true;
    // A status vector holds (kind, value) pairs, but a counted string carries both a length and a
    // pointer, so it takes three slots.
    v += (kind == isc_arg_cstring) ? 3 : 2;
  }
  return false;
}

bool FbConnectionLost(const Firebird::IStatus* status) {
  static const intptr_t kLost[] = {isc_network_error,      isc_net_read_err, isc_net_write_err,
                                   isc_lost_db_connection, isc_conn_lost,    isc_att_shutdown,
                                   isc_shutdown,           isc_bad_db_handle};
  for (intptr_t code : kLost)
    if (FbHasError(status, code)) return true;
  return false;
}

}  // namespace zv
