// The manual page (docs/man/legexport.1) and the program's --help text describe the
// same parameters, options and exit codes: a parameter added to one and forgotten in the
// other fails here.

#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// What one of the two texts documents: parameter and exit code descriptions by name,
/// and the spellings of the options.
struct Documented {
  std::map<std::string, std::string> parameters;
  std::set<std::string> options;
  std::map<std::string, std::string> exitCodes;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

/// Words joined by single blanks.
std::string normalised(const std::string& text) {
  std::istringstream in(text);
  std::string result;
  for (std::string word; in >> word;) result += (result.empty() ? "" : " ") + word;
  return result;
}

void appendText(std::string& to, const std::string& text) {
  to += " " + text;
}

/// "-h, --help" gives "-h" and "--help".
void insertSpellings(std::set<std::string>& options, const std::string& spellings) {
  std::istringstream in(spellings);
  for (std::string spelling; std::getline(in, spelling, ',');) options.insert(normalised(spelling));
}

// ---- The --help text ----

/// "  name        description" (two blanks, the name, at least two blanks).
bool splitHelpItem(const std::string& line, std::string& name, std::string& description) {
  if (!startsWith(line, "  ") || line.size() < 3 || line[2] == ' ') return false;
  const std::size_t gap = line.find("  ", 2);
  if (gap == std::string::npos) {
    // A long name stands alone on its line; its description follows, indented.
    if (line.find(' ', 2) != std::string::npos) return false;
    name = line.substr(2);
    description.clear();
    return true;
  }
  name = line.substr(2, gap - 2);
  description = line.substr(gap);
  return true;
}

Documented documentedByHelp(const std::string& help) {
  Documented documented;
  std::string section;
  std::string* current = nullptr;
  for (const std::string& line : linesOf(help)) {
    if (!line.empty() && line[0] != ' ') {
      section = line.substr(0, line.find_first_of(" :"));
      current = nullptr;
      continue;
    }
    std::string name, description;
    if (splitHelpItem(line, name, description)) {
      if (section == "Parameters") current = &documented.parameters[name];
      if (section == "Exit") current = &documented.exitCodes[name];
      if (section == "Options") insertSpellings(documented.options, name);
      if (current != nullptr) *current = normalised(description);
    } else if (current != nullptr && startsWith(line, "     ")) {
      appendText(*current, line);
      *current = normalised(*current);
    } else {
      current = nullptr;
    }
  }
  return documented;
}

// ---- The manual page ----

const char* const kFontRequests[] = {".BI ", ".BR ", ".B ", ".I ", ".IR ", ".RB "};

bool isFontRequest(const std::string& line) {
  for (const char* request : kFontRequests) {
    if (startsWith(line, request)) return true;
  }
  return false;
}

/// The text of a roff line without its request and font escapes; the quotes that group a
/// request's arguments go too.
std::string plainRoff(std::string line) {
  const bool isRequest = startsWith(line, ".");
  for (const char* request : kFontRequests) {
    if (startsWith(line, request)) line = line.substr(std::string(request).size());
  }
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      if (line[i + 1] == 'f') {
        i += 2;  // a font change such as \fI or \fR
        continue;
      }
      if (line[i + 1] == 'e') {
        plain += '\\';
        ++i;
        continue;
      }
      ++i;  // "\-" and the like stand for the character itself
    }
    if (!isRequest || line[i] != '"') plain += line[i];
  }
  return plain;
}

Documented documentedByManualPage(const std::string& page) {
  Documented documented;
  std::string section;
  std::string* current = nullptr;
  bool tagFollows = false;
  for (const std::string& line : linesOf(page)) {
    if (startsWith(line, ".SH ")) {
      section = plainRoff(line.substr(4));
      current = nullptr;
    } else if (line == ".TP") {
      tagFollows = true;
      current = nullptr;
    } else if (tagFollows) {
      tagFollows = false;
      const std::string tag = normalised(plainRoff(line));
      if (section == "PARAMETERS") current = &documented.parameters[tag.substr(0, tag.find('='))];
      if (section == "EXIT STATUS") current = &documented.exitCodes[tag];
      if (section == "OPTIONS") insertSpellings(documented.options, tag);
    } else if (startsWith(line, ".") && !isFontRequest(line)) {
      current = nullptr;  // a new paragraph ends the item's text
    } else if (current != nullptr) {
      appendText(*current, plainRoff(line));
      *current = normalised(*current);
    }
  }
  return documented;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ManualPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string page = readFile(LEGEXPORT_MANUAL_PAGE);
    ASSERT_FALSE(page.empty()) << "no manual page at " << LEGEXPORT_MANUAL_PAGE;
    manual = documentedByManualPage(page);
    help = documentedByHelp(cli_usageText());
    ASSERT_FALSE(help.parameters.empty()) << "the --help text no longer lists its parameters";
  }
  Documented manual, help;
};

TEST_F(ManualPage, DescribesTheParametersOfHelpInTheSameWords) {
  EXPECT_EQ(manual.parameters, help.parameters);
}

TEST_F(ManualPage, NamesTheOptionsOfHelp) {
  EXPECT_EQ(manual.options, help.options);
}

TEST_F(ManualPage, GivesTheExitCodesOfHelp) {
  EXPECT_EQ(manual.exitCodes, help.exitCodes);
  EXPECT_EQ(help.exitCodes.size(), 3u);
}

TEST(ManualPageReader, ReadsItemsOfBothForms) {
  const Documented fromHelp = documentedByHelp(
      "Parameters (name=value):\n"
      "  db          file geodatabase folder,\n"
      "              or a table file\n"
      "In the positional form...\n"
      "\n"
      "Options:\n"
      "  --debug     debug mode\n"
      "  -h, --help  print this text\n"
      "\n"
      "Exit status:\n"
      "  0  written\n");
  EXPECT_EQ(
      fromHelp.parameters,
      (std::map<std::string, std::string>{{"db", "file geodatabase folder, or a table file"}}));
  EXPECT_EQ(fromHelp.options, (std::set<std::string>{"--debug", "-h", "--help"}));
  EXPECT_EQ(fromHelp.exitCodes, (std::map<std::string, std::string>{{"0", "written"}}));

  const Documented fromPage = documentedByManualPage(
      ".SH PARAMETERS\n.TP\n.BI db= geodatabase\nfile geodatabase folder,\nor a table file\n"
      ".SH OPTIONS\n.TP\n.B \\-\\-debug\ndebug mode\n.TP\n.BR \\-h \", \" \\-\\-help\nhelp\n"
      ".SH EXIT STATUS\n.TP\n.B 0\nwritten\n.PP\nA paragraph after the items.\n");
  EXPECT_EQ(fromPage.parameters, fromHelp.parameters);
  EXPECT_EQ(fromPage.options, fromHelp.options);
  EXPECT_EQ(fromPage.exitCodes, fromHelp.exitCodes);
}

}  // namespace
