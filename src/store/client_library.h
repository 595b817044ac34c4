#pragma once
// The words of the one store failure a support person mends on the PC itself.

namespace zv {

// How the error of a Firebird client library that cannot be loaded begins; it goes on with
// the library's name, each place it was looked for with the system's reason, and what to
// install. The connect step logs it before its failure line.
constexpr const char* kClientLibraryMissing = "The Firebird client library could not be loaded:";

}  // namespace zv
