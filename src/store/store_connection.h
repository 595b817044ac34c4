#pragma once
// The store connection, its driver link and the scoped transaction. The rules a connection
// keeps (threads, lifetimes, lost connections, prepared statements) are written once, for
// the connection and its queries together, at the top of store/store_query.h.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/timing.h"

namespace zv {

class FbClientLibrary;  // the loaded Firebird client library (store/fb_client.h)

// StoreDriverLink: loads the Firebird client library under its standard name
// (libfbclient.so.2, fbclient.dll). A missing library raises EDatabaseError on Load.
class TFbDriverLink {
 public:
  TFbDriverLink();
  ~TFbDriverLink();
  // Loads the library on first use; throws EDatabaseError when it cannot.
  FbClientLibrary& Library();
  // The file name tried when loading (tests may point it elsewhere).
  std::string VendorLib;

 private:
  std::unique_ptr<FbClientLibrary> lib_;
};

// StoreConnection. Params holds the "key=value" entries that TFBConn::ConfigureConnection
// writes; Open reads Server, Port, Database, User_Name, Password and SQLDialect from them.
class TStoreConnection {
 public:
  TStoreConnection();
  ~TStoreConnection();
  TStoreConnection(const TStoreConnection&) = delete;
  TStoreConnection& operator=(const TStoreConnection&) = delete;

  std::vector<std::string> Params;
  // Value of the first "key=value" entry with this key (case-insensitive); "" when absent.
  std::string ParamValue(std::string_view key) const;
  void SetParamValue(std::string_view key, std::string_view value);

  struct Options {
    // Kept only because the service's connection settings list them: this layer always
    // reads committed data and commits each statement on its own (outside an explicit
    // transaction), and never prompts or shows anything.
    bool read_committed = true;
    bool auto_commit = true;
    bool login_prompt = false;
    bool silent_mode = true;

    // RecordCount gives the whole result's size (else the rows read so far).
    bool record_count_total = true;
    // A connection found lost is attached again on next use.
    bool auto_reconnect = true;
    // The text rules, applied when binding and when reading.
    bool empty_strings_to_null = true;
    bool trim_strings = true;
    bool trim_to_length = true;
    // Every transaction read-only, the explicit one too: the server refuses any write, so a
    // caller that must change nothing (the installation check) cannot.
    bool read_only = false;
  } options;

  // The driver link that loads the client library; set by IniConn.
  TFbDriverLink* DriverLink = nullptr;

  // Longest a call to the server (attach, prepare, execute, fetch, commit, rollback ...) may
  // wait for its answer. Past it the connection is cut from this side and the call raises
  // EDatabaseError saying what did not answer and for how long; the next use attaches anew.
  // Zero: no deadline. Taken at each Open.
  std::chrono::milliseconds CallDeadline{std::chrono::seconds(timing::kStoreCallDeadlineSeconds)};

  // An explicit transaction. Until Commit or Rollback every statement of every query on this
  // connection runs in it, plain reads and generator steps included, so that a row written
  // in it is found by the next statement; a statement the server refuses is undone alone
  // and the transaction goes on. A connection lost inside it is not re-attached (that would
  // run the rest of the work without its beginning): the statement raises EDatabaseError,
  // as does every later one and Commit, until Rollback. A result still being read when the
  // transaction ends raises on its next read. StartTransaction throws EDatabaseError when
  // one is already open; Commit throws when none is open or the commit fails, and then the
  // work is undone and the transaction over; Rollback never throws and does nothing when
  // none is open. Close rolls back an open transaction.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // Attaches; throws EDatabaseError with the server's message when it cannot.
  void Open();
  // Closes every query on it (rolling back an open transaction) and ends the connection.
  // Never throws. The server session is kept for the next Open with the same login, as a
  // fresh attachment costs an authentication handshake; Open first checks that it still
  // answers and whether the tables changed, unless it answered a few milliseconds before.
  // The destructor detaches it.
  void Close();
  bool Connected() const;
  // Whether the last call was cut because the server stopped answering within CallDeadline;
  // so until the next Open.
  bool StoppedAnswering() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A transaction for one scope: started by the constructor, rolled back by the destructor
// unless Commit was called (so an error that leaves the scope undoes the work).
class TStoreTransaction {
 public:
  explicit TStoreTransaction(TStoreConnection& connection);
  ~TStoreTransaction();
  TStoreTransaction(const TStoreTransaction&) = delete;
  TStoreTransaction& operator=(const TStoreTransaction&) = delete;
  void Commit();

 private:
  TStoreConnection& connection_;
  bool done_ = false;
};

}  // namespace zv
