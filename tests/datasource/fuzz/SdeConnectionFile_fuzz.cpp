// Fuzz target for the enterprise connection-file parser: arbitrary bytes as the lines of
// a connection file. The parser must not crash; an error may quote nothing of the file
// but the values of INSTANCE, CONNECT_TIMEOUT and STATEMENT_TIMEOUT (a line may be a
// password written without "="); and the data source name of a file that parses holds
// exactly the program's own connection options, every value quoted, so that no value
// adds or changes one. scripts/fuzz builds it (clang, libFuzzer, AddressSanitizer) and
// runs it for a fixed time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/Strings.h"
#include "datasource/SdeConnectionFile.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

TStringList linesOf(const std::string& text) {
  TStringList lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

/// The values the file gives for the properties an error may quote.
std::vector<std::string> quotableValues(const TStringList& lines) {
  std::vector<std::string> values;
  for (const std::string& raw : lines) {
    const std::string line = strings_trim(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = strings_trim(std::string_view(line).substr(0, eq));
    for (const char* quotable : {"INSTANCE", "CONNECT_TIMEOUT", "STATEMENT_TIMEOUT"}) {
      if (strings_sameText(name, quotable))
        values.push_back(strings_trim(std::string_view(line).substr(eq + 1)));
    }
  }
  return values;
}

void removeAll(std::string& text, const std::string& part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
}

/// Every quoted part of the error is "=" or one of the quotable values.
void checkError(const std::string& error, const TStringList& lines) {
  std::string rest = error;
  // Longest first, so that a value holding a shorter one goes whole.
  std::vector<std::string> values = quotableValues(lines);
  std::sort(values.begin(), values.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& value : values) removeAll(rest, "\"" + value + "\"");
  removeAll(rest, "\"=\"");
  if (rest.find('"') != std::string::npos) fail("the error quotes the file", error);
}

/// The keys of a data source name "PG:key='value' key='value' ..." with values escaped by
/// "\"; fails when the name is not of that form.
std::vector<std::string> keysOf(const std::string& name) {
  if (name.rfind("PG:", 0) != 0) fail("no PG: data source name", name);
  std::vector<std::string> keys;
  std::size_t i = 3;
  while (i < name.size()) {
    const std::size_t eq = name.find('=', i);
    if (eq == std::string::npos || eq + 1 >= name.size() || name[eq + 1] != '\'')
      fail("a key without quoted value", name);
    keys.push_back(name.substr(i, eq - i));
    std::size_t j = eq + 2;
    for (; j < name.size() && name[j] != '\''; ++j) {
      if (name[j] == '\\') ++j;
    }
    if (j >= name.size()) fail("an unterminated value", name);
    i = j + 1;
    if (i < name.size()) {
      if (name[i] != ' ') fail("values not separated by a blank", name);
      ++i;
    }
  }
  return keys;
}

void checkDataSourceName(const SdeConnection& connection) {
  const std::vector<std::string> keys = keysOf(sdeConnection_gdalDataSourceName(connection));
  std::vector<std::string> expected = {"dbname", "host"};
  if (!connection.port.empty()) expected.push_back("port");
  for (const char* key : {"user", "connect_timeout", "options"}) expected.push_back(key);
  if (keys != expected)
    fail("other connection options", sdeConnection_gdalDataSourceName(connection));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TStringList lines = linesOf(std::string(reinterpret_cast<const char*>(data), size));
  std::string error;
  const std::optional<SdeConnection> connection = sdeConnection_parse(lines, error);
  if (connection) {
    checkDataSourceName(*connection);
  } else {
    checkError(error, lines);
  }
  return 0;
}
