/*
 * Checks how the lines of an SDE connection file are read into host, port, database and user, and
 * how they are refused: names match in any case, comment and blank lines are skipped, password
 * lines are dropped, and bad or out-of-range values end in a message. sdeConnection_parse takes
 * the lines and fills its error string when it returns no value, and sdeConnection_read does the
 * same for a file on disk. sdeConnection_property and sdeConnection_gdalDataSourceName then work
 * on a parsed connection.
 */
#include "datasource/SdeConnectionFile.h"

#include "datasource/DatasourceTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Each case gives the lines of one file and the fields the parse must yield; SCOPED_TRACE names
// the case that fails.
TEST(SdeConnectionFileTest, ReadsConnectionProperties) {
  struct Case {
    std::string name;
    TStringList lines;
    std::string host, port, database, user;
    // True when the file held a PASSWORD or ENCRYPTED_PASSWORD line, which the parse removes
    // instead of keeping.
    bool droppedPassword;
  };
  // The cases show that names match in any case and blanks around names and values are trimmed.
  // Lines starting with "#" and empty lines are skipped, and other properties such as VERSION are
  // accepted. An instance like "sde:postgresql:gisserver" yields only its last part as host, a
  // bracketed IPv6 host loses its brackets, and apostrophes stay in values untouched.
  const Case cases[] = {
      {"host and port",
       {"INSTANCE=db.example.org:5433", "DATABASE=netz", "USER=gis"},
       "db.example.org",
       "5433",
       "netz",
       "gis",
       false},
      {"host only, blanks, comments, other properties",
       {"# LegExport connection", "", "  instance = 127.0.0.1 ", "Database=netz", "user=gis",
        "VERSION=sde.DEFAULT"},
       "127.0.0.1",
       "",
       "netz",
       "gis",
       false},
      {"Esri instance form",
       {"INSTANCE=sde:postgresql:gisserver", "DATABASE=netz", "USER=gis"},
       "gisserver",
       "",
       "netz",
       "gis",
       false},
      {"IPv6 with port",
       {"INSTANCE=[::1]:5432", "DATABASE=netz", "USER=gis"},
       "::1",
       "5432",
       "netz",
       "gis",
       false},
      {"password lines are dropped",
       {"INSTANCE=h", "DATABASE=d", "USER=u", "PASSWORD=secret", "ENCRYPTED_PASSWORD=00ff"},
       "h",
       "",
       "d",
       "u",
       true},
      {"quotes stay part of the value",
       {"INSTANCE=h", "DATABASE=it's", "USER=o'neil"},
       "h",
       "",
       "it's",
       "o'neil",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto connection = sdeConnection_parse(c.lines, error);
    ASSERT_TRUE(connection.has_value()) << error;
    EXPECT_EQ(connection->host, c.host);
    EXPECT_EQ(connection->port, c.port);
    EXPECT_EQ(connection->database, c.database);
    EXPECT_EQ(connection->user, c.user);
    EXPECT_EQ(connection->droppedPassword, c.droppedPassword);
    // The kept property lines are searched for the password text, so the password is proven gone
    // and not just flagged.
    for (const auto& line : connection->properties) {
      EXPECT_EQ(line.find("secret"), std::string::npos) << "no password is kept";
    }
  }
}

// Each case names a part of the expected error; the parse must return no value and its error must
// contain that part.
TEST(SdeConnectionFileTest, RefusesIncompleteOrUnsafeFiles) {
  struct Case {
    TStringList lines;
    std::string errorPart;
  };
  // A port must be a number within range (70000 fails), and a value may not hold "=" or a control
  // character. CONNECT_TIMEOUT must be whole seconds from 2 to 3600 and STATEMENT_TIMEOUT from 1
  // to 86400; units, signs and empty values are refused.
  const Case cases[] = {
      {{"DATABASE=d", "USER=u"}, "INSTANCE is missing"},
      {{"INSTANCE=h", "USER=u"}, "DATABASE is missing"},
      {{"INSTANCE=h", "DATABASE=d"}, "USER is missing"},
      {{"INSTANCE=h", "DATABASE=d", "USER"}, "line 3 is not NAME=VALUE"},
      {{"INSTANCE=h:port", "DATABASE=d", "USER=u"}, "not host or host:port"},
      {{"INSTANCE=h:70000", "DATABASE=d", "USER=u"}, "not host or host:port"},
      {{"INSTANCE=h", "DATABASE=d tables=x", "USER=u"}, "DATABASE holds"},
      {{"INSTANCE=h", "DATABASE=d",
        std::string("USER=u\x01"
                    "v")},
       "USER holds"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "CONNECT_TIMEOUT=0"}, "CONNECT_TIMEOUT \"0\""},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "CONNECT_TIMEOUT=1"}, "from 2 to 3600"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "CONNECT_TIMEOUT=3601"}, "from 2 to 3600"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "CONNECT_TIMEOUT=-5"}, "CONNECT_TIMEOUT"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "connect_timeout=10s"}, "CONNECT_TIMEOUT"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "STATEMENT_TIMEOUT=0"}, "from 1 to 86400"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "STATEMENT_TIMEOUT=86401"}, "from 1 to 86400"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "statement_timeout=1 min"}, "STATEMENT_TIMEOUT"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "STATEMENT_TIMEOUT="}, "STATEMENT_TIMEOUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorPart);
    std::string error;
    EXPECT_FALSE(sdeConnection_parse(c.lines, error).has_value());
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

// A line that is not NAME=VALUE may be a password written without "=": the error names
// its number and never the line; the values of password lines are never echoed.
TEST(SdeConnectionFileTest, ErrorsNeverQuoteALine) {
  struct Case {
    TStringList lines;
    std::string error;
  };
  const Case cases[] = {
      {{"# comment", "INSTANCE=h", "", "DATABASE=d", "USER=u", "PASSWORD S3cret"},
       "line 6 is not NAME=VALUE (it has no \"=\")"},
      {{"S3cret"}, "line 1 is not NAME=VALUE (it has no \"=\")"},
      {{"INSTANCE=h", "PASSWORD=S3cret", "DATABASE=d", "USER=u", "CONNECT_TIMEOUT=S3cret"},
       "CONNECT_TIMEOUT \"S3cret\" is not a number of seconds from 2 to 3600"},
      {{"PASSWORD=S3cret", "DATABASE=d", "USER=u"}, "the property INSTANCE is missing"},
      {{"PASSWORD=S3cret", "INSTANCE=h", "DATABASE=S3=cret", "USER=u"},
       "the property DATABASE holds \"=\" or a control character"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(sdeConnection_parse(c.lines, error).has_value());
    EXPECT_EQ(error, c.error);
  }
  // Only a value the file names as a timeout is quoted; a password never is.
  std::string error;
  EXPECT_FALSE(sdeConnection_parse({"PASSWORD=S3cret", "USER S3cret"}, error).has_value());
  EXPECT_EQ(error.find("S3cret"), std::string::npos) << error;
}

TEST(SdeConnectionFileTest, PropertiesAnswerByNameIgnoringCase) {
  std::string error;
  // The asked name is matched in any case, and a dropped or absent property answers nullopt.
  const auto connection =
      sdeConnection_parse({"INSTANCE=h:1", "DATABASE=d", "USER=gis", "Version=x"}, error);
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(sdeConnection_property(*connection, "instance"), "h:1");
  EXPECT_EQ(sdeConnection_property(*connection, "VERSION"), "x");
  EXPECT_EQ(sdeConnection_property(*connection, "PASSWORD"), std::nullopt);
}

TEST(SdeConnectionFileTest, DataSourceNameQuotesEveryValue) {
  struct Case {
    TStringList lines;
    std::string expected;
  };
  // Every value sits in single quotes, with an apostrophe escaped as \' and a backslash doubled.
  // An empty port leaves out port=. Without timeouts the name carries connect_timeout 30 and a
  // statement_timeout of 600000 ms. A STATEMENT_TIMEOUT in seconds is multiplied by 1000, so 2
  // becomes 2000 and 86400 becomes 86400000.
  const Case cases[] = {
      {{"INSTANCE=127.0.0.1:5432", "DATABASE=netz", "USER=gis"},
       "PG:dbname='netz' host='127.0.0.1' port='5432' user='gis' connect_timeout='30' "
       "options='-c statement_timeout=600000'"},
      {{"INSTANCE=h", "DATABASE=it's netz' host", "USER=a\\b"},
       "PG:dbname='it\\'s netz\\' host' host='h' user='a\\\\b' connect_timeout='30' "
       "options='-c statement_timeout=600000'"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "Connect_Timeout = 5", "statement_timeout=2"},
       "PG:dbname='d' host='h' user='u' connect_timeout='5' options='-c statement_timeout=2000'"},
      {{"INSTANCE=h", "DATABASE=d", "USER=u", "STATEMENT_TIMEOUT=86400"},
       "PG:dbname='d' host='h' user='u' connect_timeout='30' "
       "options='-c statement_timeout=86400000'"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto connection = sdeConnection_parse(c.lines, error);
    ASSERT_TRUE(connection.has_value()) << error;
    EXPECT_EQ(sdeConnection_gdalDataSourceName(*connection), c.expected);
  }
}

TEST(SdeConnectionFileTest, ReadsTheFile) {
  TempFolder tmp;
  std::string error;
  // The file starts with a UTF-8 byte order mark and ends its lines with CRLF; reading must cope
  // with both for the host to come out as localhost.
  const std::string path =
      tmp.write("net.sde", "\xEF\xBB\xBFINSTANCE=localhost:5432\r\nDATABASE=netz\r\nUSER=gis\r\n");
  const auto connection = sdeConnection_read(path, error);
  ASSERT_TRUE(connection.has_value()) << error;
  EXPECT_EQ(connection->host, "localhost");
  // A missing file makes the read return no value, with an error saying it cannot be read.
  EXPECT_FALSE(sdeConnection_read(tmp.file("missing.sde"), error).has_value());
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

}  // namespace
