#pragma once

#include "base/Strings.h"

#include <optional>
#include <string>
#include <string_view>

/// Seconds connecting may take when the connection file does not say (CONNECT_TIMEOUT).
inline constexpr int sdeConnection_defaultConnectTimeout = 30;
/// The longest CONNECT_TIMEOUT a connection file may give.
inline constexpr int sdeConnection_maxConnectTimeout = 3600;
/// Seconds one statement on the server may take when the connection file does not say
/// (STATEMENT_TIMEOUT), waiting for locks included: far more than any query of a load
/// needs (they read a page of rows at a time), far less than a night.
inline constexpr int sdeConnection_defaultStatementTimeout = 600;
/// The longest STATEMENT_TIMEOUT a connection file may give.
inline constexpr int sdeConnection_maxStatementTimeout = 86400;

/// An enterprise connection file: UTF-8 text with one NAME=VALUE connection property a
/// line (INSTANCE as host or host:port, DATABASE, USER, optionally CONNECT_TIMEOUT and
/// STATEMENT_TIMEOUT in seconds; other properties are kept). Passwords never live in it: lines
/// naming a password are dropped unread, and the server authenticates through libpq's own means
/// (PGPASSWORD, ~/.pgpass, services).
struct SdeConnection {
  TStringList properties;  ///< NAME=VALUE, names as written, password lines dropped
  std::string host;
  std::string port;  ///< "" for the default port
  std::string database;
  std::string user;
  /// How long connecting may take before it fails, so that a server that accepts the
  /// connection and never answers cannot hold a run for good.
  int connectTimeoutSeconds = sdeConnection_defaultConnectTimeout;
  /// How long one statement may take on the server, so that a query blocked by another
  /// session's lock ends in an error instead of holding the run for good.
  int statementTimeoutSeconds = sdeConnection_defaultStatementTimeout;
  bool droppedPassword = false;
};

/// Parses the lines of a connection file. On failure returns none and sets `error` to
/// a message naming what is wrong; a line that is not NAME=VALUE is named by its number,
/// never quoted (it may hold a password).
std::optional<SdeConnection> sdeConnection_parse(const TStringList& lines, std::string& error);
/// Reads and parses the file; none with `error` set when unreadable or incomplete.
std::optional<SdeConnection> sdeConnection_read(const std::string& path, std::string& error);

/// A connection property by name (ignoring case); none when missing.
std::optional<std::string> sdeConnection_property(const SdeConnection& connection,
                                                  std::string_view name);

/// The GDAL PostgreSQL data source name, every value quoted for libpq so that no value
/// can add or change a connection option; the statement timeout goes to the server as
/// the session's statement_timeout.
std::string sdeConnection_gdalDataSourceName(const SdeConnection& connection);

/// A value in libpq's quoted form: 'text' with "\" and "'" escaped by "\".
std::string sdeConnection_quoteValue(std::string_view value);
