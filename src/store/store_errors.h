#pragma once
// Store errors that a job tells apart from the rest. They keep the kind name "EDatabaseError",
// so the log reads the same whichever one it is.

#include <string>

#include "base/errors.h"

namespace zv {

// A row refused because it names a key that the table it refers to does not hold (a foreign
// key whose target is missing): the store does not know the thing the row names. Raised only
// for that; a lock, a conflict or a lost connection stays a plain EDatabaseError.
class EMissingReference : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// How the error of a Firebird client library that cannot be loaded begins; it goes on with
// the library's name, each place it was looked for with the system's reason, and what to
// install. The connect step logs it, as it is the one store failure a support person mends on
// the PC itself.
constexpr const char* kClientLibraryMissing = "The Firebird client library could not be loaded:";

}  // namespace zv
