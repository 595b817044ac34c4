// A 64-bit Windows library that is not a Firebird client: it loads, but has no master
// interface. The client library test puts it where the service looks for fbclient.dll.
extern "C" __declspec(dllexport) int NotAFirebirdClient() {
  return 1;
}
