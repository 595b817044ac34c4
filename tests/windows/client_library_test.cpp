// The Firebird client that SrvZentrovia.exe cannot load: missing, 32-bit, or a library without
// the client's interface. -STATUS and the log name the library, each place it was looked for
// with the reason, and what to install; the cycle fails its connect step as for any store
// error and tries again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/system.h"
#include "windows_test_support.h"

namespace {

using zvtest::Widen;

std::wstring FullPath(const std::wstring& path) {
  std::wstring p = path;
  for (auto& ch : p)
    if (ch == L'/') ch = L'\\';
  wchar_t full[MAX_PATH * 2];
  GetFullPathNameW(p.c_str(), MAX_PATH * 2, full, nullptr);
  return full;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ClientLibrary, AClientThatCannotBeLoadedIsNamedWithWhereItWasLookedForAndWhatToInstall) {
  const std::wstring here = zvtest::TestProgramDirectory();
  const std::wstring exe = FullPath(here + Widen(ZV_SERVICE_EXE_RELATIVE));
  const std::wstring client32 = here + L"fbclient-win32\\fbclient.dll";
  ASSERT_NE(GetFileAttributesW(client32.c_str()), INVALID_FILE_ATTRIBUTES)
      << "no 32-bit client beside the test program: scripts/windows puts it there";
  struct Case {
    const char* name;
    std::wstring library;  // copied beside the program as fbclient.dll; empty: none
    const char* reason;
  } cases[] = {
      {"missing", L"", "(error 126: not there, or a library it needs is missing)"},
      {"32-bit", client32, "not a 64-bit Windows library"},
      {"not a Firebird client", here + L"not_a_client.dll",
       "loads but has no fb_get_master_interface: not a Firebird 3 or later client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring dir = zvtest::MakeScratchDirectory(L"zvclient");
    ASSERT_TRUE(CopyFileW(exe.c_str(), (dir + L"SrvZentrovia.exe").c_str(), FALSE));
    if (!c.library.empty()) {
      ASSERT_TRUE(CopyFileW(c.library.c_str(), (dir + L"fbclient.dll").c_str(), FALSE));
    }
    {
      HANDLE ini = CreateFileW((dir + L"Dorvali.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
      const char text[] = "[Dorvali]\r\nServidor=localhost\r\nCaminho=/nowhere/DORVALI.FDB\r\n";
      DWORD written = 0;
      WriteFile(ini, text, sizeof text - 1, &written, nullptr);
      CloseHandle(ini);
    }
    const std::string beside = "beside the program (" + zvtest::Narrow(dir) + ")";

    const auto status = zvtest::RunProcess(L"\"" + dir + L"SrvZentrovia.exe\" -STATUS", 60000);
    EXPECT_TRUE(Has(status.output, "The Firebird client library could not be loaded: fbclient.dll"))
        << status.output;
    EXPECT_TRUE(Has(status.output, beside)) << status.output;
    EXPECT_TRUE(Has(status.output, c.reason)) << status.output;
    EXPECT_TRUE(Has(status.output, "in the system folders and PATH")) << status.output;
    EXPECT_TRUE(Has(status.output, "install the 64-bit Firebird client")) << status.output;

    // One cycle: its connect step fails, and the log says why before the usual line.
    const auto sync =
        zvtest::RunProcess(L"\"" + dir + L"SrvZentrovia.exe\" -SYNC -NOPROBE -MAXCYCLES 1", 60000);
    EXPECT_EQ(sync.exit_code, 2u) << sync.output;
    const std::string log = zv::AnsiToUtf8(zvtest::ReadFileBytes(dir + L"Zentrovia.log"));
    const size_t named =
        log.find(" - The Firebird client library could not be loaded: fbclient.dll (");
    const size_t failed = log.find(" - Falha na conexão com o banco de dados do Quelmara");
    ASSERT_NE(named, std::string::npos) << log;
    EXPECT_NE(failed, std::string::npos) << log;
    EXPECT_LT(named, failed) << log;
    EXPECT_TRUE(Has(log, c.reason)) << log;
    zvtest::RemoveScratchDirectory(dir);
  }
}

}  // namespace
