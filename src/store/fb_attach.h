#pragma once
// What an attach hands the Firebird client: the connection string and the database
// parameter block, built from the connection's parameter list (TStoreConnection::Params)
// without the client library, so that they can be checked without a server.

#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct FbAttachRequest {
  // host/port:path over TCP/IP; the path alone for a local attach.
  std::string target;
  // The database parameter block (isc_dpb_version1 clumplets).
  std::string dpb;
};

// Value of the first "key=value" entry of `params` with this key (letter case ignored); ""
// when absent.
std::string ParamListValue(const std::vector<std::string>& params, std::string_view key);

// Reads Server, Port, Database, Protocol, User_Name, Password, SQLDialect and CharacterSet.
// Throws EDatabaseError when no database path is given or a value is too long for the block.
FbAttachRequest BuildAttachRequest(const std::vector<std::string>& params);

}  // namespace zv
