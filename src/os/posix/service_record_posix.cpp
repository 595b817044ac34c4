// Linux has no service control manager: systemd's unit says it all, and -STATUS shows none.

#include "os/service_record.h"

namespace zv {

std::optional<ServiceRecord> ReadServiceRecord(std::string*) {
  return std::nullopt;
}

}  // namespace zv
