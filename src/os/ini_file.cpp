/*
 * Parses ini text held in memory, line by line, through one shared walker. ForEachIniEntry finds
 * the first section whose name matches without regard to case and surrounding blanks, then hands
 * each key=value line in it to a callback until the callback returns true or the section ends.
 * FindIniValue stops at the first matching key. IniSectionKeys never stops early and keeps each
 * key once, as first spelled.
 */
#include "os/ini_file.h"

#include "base/text.h"

namespace zv {

namespace {

// Calls `entry(key, value)` for each key line of the first section named `section`, in order,
// until it returns true; returns whether it did.
template <typename Entry>
bool ForEachIniEntry(std::string_view content, std::string_view section, Entry&& entry) {
  bool in_section = false;
  size_t pos = 0;
  // The `<=` lets a last line without a newline be read; text ending in '\n' yields one empty line
  // here, which is skipped.
  while (pos <= content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // A '[' line without ']' is neither a header nor a key line, so it leaves the current
      // section open.
      if (close == std::string_view::npos) continue;
      // Only the first section of that name counts.
      if (in_section) return false;
      in_section = EqualsIgnoreAsciiCase(TrimBlanks(line.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (entry(TrimBlanks(line.substr(0, eq)), TrimBlanks(line.substr(eq + 1)))) return true;
  }
  return false;
}

}  // namespace

bool FindIniValue(std::string_view content, std::string_view section, std::string_view key,
                  std::string& value) {
  return ForEachIniEntry(content, section, [&](std::string_view k, std::string_view v) {
    if (!EqualsIgnoreAsciiCase(k, key)) return false;
    // One pair of matching quotes goes: 'abc' gives abc, while "abc' is kept whole, and a lone "
    // (size 1) stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    value.assign(v);
    return true;
  });
}

std::vector<std::string> IniSectionKeys(std::string_view content, std::string_view section) {
  std::vector<std::string> keys;
  ForEachIniEntry(content, section, [&](std::string_view k, std::string_view) {
    for (const std::string& known : keys)
      if (EqualsIgnoreAsciiCase(known, k)) return false;
    keys.emplace_back(k);
    return false;
  });
  return keys;
}

}  // namespace zv
