/*
 * Turns the NAME=VALUE lines of a connection file into an SdeConnection, and that into a GDAL
 * PostgreSQL data source name. sdeConnection_read loads the lines and passes them to
 * sdeConnection_parse. The parser stores every line except those naming a password, then pulls
 * INSTANCE, DATABASE and USER back out through sdeConnection_property and checks them. It then
 * splits the instance into host and port and reads the two timeouts.
 * sdeConnection_gdalDataSourceName quotes each of those values with sdeConnection_quoteValue. Any
 * rejection ends parsing with none and a message in the caller's error string.
 */
#include "datasource/SdeConnectionFile.h"

#include "base/FileFunc.h"

#include <algorithm>
#include <exception>

namespace {

bool isPasswordName(std::string_view name) {
  // Any name containing "password" in any ASCII case counts, so "DB_PASSWORD" is dropped too.
  return strings_lowerAscii(name).find("password") != std::string::npos;
}

bool isCommentOrBlank(const std::string& line) {
  // Callers pass the trimmed line, so indented comments are skipped as well.
  return line.empty() || line[0] == '#' || line[0] == ';';
}

// GDAL's PostgreSQL driver scans the data source name for its own "name=" options even
// inside quoted values, and libpq stops at control characters; such values are refused
// rather than passed on.
bool isSafeValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '=' || (static_cast<unsigned char>(c) < 32); });
}

bool isWholeNumber(std::string_view text) {
  // Only ASCII digits count: a sign, a space or an empty string fails.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isPortNumber(std::string_view text) {
  int port = 0;
  // For example, "5432" passes, while "+80", "0" and "70000" fail.
  return isWholeNumber(text) && strings_tryTextToInt(text, port) && port >= 1 && port <= 65535;
}

// "host", "host:port", "[v6 address]:port"; an Esri-style "sde:postgresql:" prefix is
// accepted and dropped.
bool splitInstance(std::string instance, std::string& host, std::string& port) {
  // For example, "sde:postgresql:db1:5432" loses the prefix, leaving "db1:5432", which has a
  // single colon and gives host "db1" and port "5432".
  const std::string prefix = "sde:postgresql:";
  if (strings_startsWithText(instance, prefix)) {
    instance.erase(0, prefix.size());
  }
  host = instance;
  port.clear();
  // "[::1]:5432" gives host "::1" and port "5432". "[::1]" alone gives no port, and "[]" fails.
  if (!instance.empty() && instance[0] == '[') {
    const auto close = instance.find(']');
    if (close == std::string::npos) return false;
    host = instance.substr(1, close - 1);
    const std::string rest = instance.substr(close + 1);
    if (rest.empty()) return !host.empty();
    if (rest[0] != ':') return false;
    port = rest.substr(1);
    return !host.empty() && isPortNumber(port);
  }
  const auto colon = instance.find(':');
  // Two or more colons without brackets, as in "::1", keep the whole text as the host with no
  // port.
  if (colon != std::string::npos && instance.find(':', colon + 1) == std::string::npos) {
    host = instance.substr(0, colon);
    port = instance.substr(colon + 1);
    return !host.empty() && isPortNumber(port);
  }
  return !host.empty();
}

/// A property of whole seconds from `least` to `most`; `seconds` stays as it is when the
/// file does not name it. False with `error` set for any other value.
bool readSeconds(const SdeConnection& connection, const char* name, int least, int most,
                 int& seconds, std::string& error) {
  const auto value = sdeConnection_property(connection, name);
  // An absent property leaves the default in `seconds` and is not an error.
  if (!value) return true;
  int read = 0;
  // For example, CONNECT_TIMEOUT=1 with least 2 fails, and so does "30s".
  if (!isWholeNumber(*value) || !strings_tryTextToInt(*value, read) || read < least ||
      read > most) {
    error = std::string(name) + " \"" + *value + "\" is not a number of seconds from " +
            std::to_string(least) + " to " + std::to_string(most);
    return false;
  }
  seconds = read;
  return true;
}

}  // namespace

std::optional<SdeConnection> sdeConnection_parse(const TStringList& lines, std::string& error) {
  SdeConnection connection;
  int lineNumber = 0;
  for (const std::string& raw : lines) {
    ++lineNumber;
    const std::string line = strings_trim(raw);
    if (isCommentOrBlank(line)) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      // The line is not quoted: "PASSWORD secret" must not reach a log.
      error = "line " + std::to_string(lineNumber) + " is not NAME=VALUE (it has no \"=\")";
      return std::nullopt;
    }
    // Only the first "=" splits, so a value may contain "=". Trimming stores "NAME = VALUE" as
    // "NAME=VALUE".
    const std::string name = strings_trim(std::string_view(line).substr(0, eq));
    if (isPasswordName(name)) {
      // The line is not stored; only this flag records that a password line was seen.
      connection.droppedPassword = true;
      continue;
    }
    connection.properties.push_back(name + "=" +
                                    strings_trim(std::string_view(line).substr(eq + 1)));
  }
  // Lookups ignore case and return the first occurrence, so a repeated property keeps its first
  // value. A missing one becomes "", which the loop below reports as missing.
  const std::string instance = sdeConnection_property(connection, "INSTANCE").value_or("");
  connection.database = sdeConnection_property(connection, "DATABASE").value_or("");
  connection.user = sdeConnection_property(connection, "USER").value_or("");
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string*>{"INSTANCE", &instance},
        {"DATABASE", &connection.database},
        {"USER", &connection.user}}) {
    if (value->empty()) {
      error = std::string("the property ") + name + " is missing";
      return std::nullopt;
    }
    if (!isSafeValue(*value)) {
      error = std::string("the property ") + name + " holds \"=\" or a control character";
      return std::nullopt;
    }
  }
  if (!splitInstance(instance, connection.host, connection.port)) {
    error = "INSTANCE \"" + instance + "\" is not host or host:port";
    return std::nullopt;
  }
  // libpq takes a connect timeout of 0 as "wait for ever" and anything below 2 as 2.
  if (!readSeconds(connection, "CONNECT_TIMEOUT", 2, sdeConnection_maxConnectTimeout,
                   connection.connectTimeoutSeconds, error) ||
      !readSeconds(connection, "STATEMENT_TIMEOUT", 1, sdeConnection_maxStatementTimeout,
                   connection.statementTimeoutSeconds, error)) {
    // `error` already holds the message from readSeconds. CONNECT_TIMEOUT is checked first, so
    // only its message appears when both timeouts are bad.
    return std::nullopt;
  }
  return connection;
}

std::optional<SdeConnection> sdeConnection_read(const std::string& path, std::string& error) {
  TStringList lines;
  try {
    // A read failure surfaces as an exception and becomes the error message instead.
    lines = fileFunc_readTextLines(path);
  } catch (const std::exception& e) {
    error = std::string("cannot be read: ") + e.what();
    return std::nullopt;
  }
  return sdeConnection_parse(lines, error);
}

std::optional<std::string> sdeConnection_property(const SdeConnection& connection,
                                                  std::string_view name) {
  for (const std::string& line : connection.properties) {
    const auto eq = line.find('=');
    // Lines without "=" are skipped. Parsed properties always have one.
    if (eq != std::string::npos && strings_sameText(std::string_view(line).substr(0, eq), name)) {
      return line.substr(eq + 1);
    }
  }
  return std::nullopt;
}

std::string sdeConnection_quoteValue(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    // For example, O'Brien becomes 'O\'Brien'.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string sdeConnection_gdalDataSourceName(const SdeConnection& connection) {
  std::string name = "PG:dbname=" + sdeConnection_quoteValue(connection.database) +
                     " host=" + sdeConnection_quoteValue(connection.host);
  // Without a port, no port option is written.
  if (!connection.port.empty()) {
    name += " port=" + sdeConnection_quoteValue(connection.port);
  }
  name += " user=" + sdeConnection_quoteValue(connection.user);
  // With database "gis", host "db1", no port, user "loader" and the default timeouts, the result
  // is PG:dbname='gis' host='db1' user='loader' connect_timeout='30' options='-c
  // statement_timeout=600000'.
  name += " connect_timeout=" +
          sdeConnection_quoteValue(std::to_string(connection.connectTimeoutSeconds));
  // In milliseconds; a number the program made, so its "=" cannot be a value of the file.
  name += " options=" +
          sdeConnection_quoteValue("-c statement_timeout=" +
                                   std::to_string(connection.statementTimeoutSeconds * 1000));
  return name;
}
