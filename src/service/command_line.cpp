/*
 * Turns the process's arguments into a CommandLine: each switch sets its flag, and -MAXCYCLES also
 * takes the next argument. A bad argument only sets error and the parsing goes on, so a later bad
 * one overwrites the message. The rules on combinations run after the loop and fill error only
 * while it is still empty.
 */
#include "service/command_line.h"
#include "base/text.h"

#include <cctype>
#include <cstdlib>

namespace zv {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) {
      cl.error = "unknown argument: " + arg;
      continue;
    }
    const std::string name = AsciiUpper(arg.substr(1));
    if (name == "INSTALL") {
      cl.install = true;
    } else if (name == "UNINSTALL") {
      cl.uninstall = true;
    } else if (name == "SILENT") {
      cl.silent = true;
    } else if (name == "STATUS") {
      cl.status = true;
    } else if (name == "CHECK") {
      cl.check = true;
    } else if (name == "SYNC") {
      cl.sync = true;
    } else if (name == "VERSION") {
      cl.version = true;
    } else if (name == "JSON") {
      cl.json = true;
    } else if (name == "NOPROBE") {
      cl.no_probe = true;
    } else if (name == "DRAIN") {
      cl.drain = true;
    } else if (name == "MAXCYCLES") {
      char* end = nullptr;
      // The number must fill its whole argument and be above 0. With "5x" or "0", error is set and
      // the argument is not consumed, so the next turn reads it as an argument of its own.
      long n = i + 1 < args.size() ? std::strtol(args[i + 1].c_str(), &end, 10) : 0;
      if (i + 1 >= args.size() || *end != '\0' || n <= 0) {
        cl.error = "-MAXCYCLES needs a whole number above 0";
      } else {
        cl.max_cycles = n;
        ++i;
      }
    } else {
      cl.error = "unknown switch: " + arg;
    }
  }
  // Each bool adds as 0 or 1, so this counts the mode switches given; -SILENT, -JSON, -NOPROBE and
  // -DRAIN are not modes.
  int modes = cl.install + cl.uninstall + cl.status + cl.check + cl.sync + cl.version;
  if (cl.error.empty() && modes > 1)
    cl.error = "choose one of -INSTALL, -UNINSTALL, -STATUS, -CHECK, -SYNC, -VERSION";
  if (cl.error.empty() && cl.json && !cl.status && !cl.check)
    cl.error = "-JSON goes with -STATUS or -CHECK";
  if (cl.error.empty() && cl.drain && !cl.sync) cl.error = "-DRAIN goes with -SYNC";
  return cl;
}

}  // namespace zv
