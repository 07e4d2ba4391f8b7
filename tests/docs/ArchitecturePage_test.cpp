// The graph of docs/architecture.md and the links the CMakeLists.txt files of src/,
// tools/netgen and bench declare are the same: a link added to the build and forgotten
// on the page, or drawn on the page and not in the build, fails here.
//
// The page's rules, checked here too: a node is one CMake target (a program drawn as
// ([name]), a library as [name], a target of another project as ["Name::Name"]); an
// arrow --> is a PUBLIC link of a library or any link of a program, a dotted arrow -.->
// a PRIVATE link of a library; every library of src/ links legexport_base publicly, and
// of those links only geodata's is drawn; legexport_warnings is left out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = LEGEXPORT_SOURCE_DIR;
constexpr const char* kBase = "legexport_base";
/// The one library whose link to legexport_base the graph draws.
constexpr const char* kDrawnBaseLink = "legexport_geodata";

struct Link {
  std::string from;
  std::string to;
  bool isPrivate = false;
  friend auto operator<=>(const Link&, const Link&) = default;
};

std::string describe(const Link& link) {
  return link.from + (link.isPrivate ? " -.-> " : " --> ") + link.to;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

/// What the CMakeLists.txt files declare.
struct Build {
  std::set<std::string> libraries;
  std::set<std::string> programs;
  std::set<Link> links;
};

/// Reads legexport_add_library, add_executable and target_link_libraries.
void readCMakeLists(const fs::path& file, Build& build) {
  std::string text = readFile(file);
  text = std::regex_replace(text, std::regex("#[^\n]*"), "");
  static const std::regex command(R"((\w+)\s*\(([^()]*)\))");
  for (std::sregex_iterator it(text.begin(), text.end(), command), end; it != end; ++it) {
    const std::string name = (*it)[1];
    const std::vector<std::string> args = words((*it)[2]);
    if (args.empty()) continue;
    const std::string& target = args[0];
    if (name == "add_executable") build.programs.insert(target);
    if (name != "legexport_add_library" && name != "target_link_libraries") continue;
    if (name == "legexport_add_library") build.libraries.insert(target);
    std::string section;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg == "SOURCES" || arg == "PUBLIC_LIBS" || arg == "PRIVATE_LIBS" || arg == "PUBLIC" ||
          arg == "PRIVATE" || arg == "INTERFACE") {
        section = arg;
        continue;
      }
      if (section == "SOURCES" || section.empty() || arg == "legexport_warnings") continue;
      build.links.insert({target, arg, section == "PRIVATE_LIBS" || section == "PRIVATE"});
    }
  }
}

Build readBuild() {
  Build build;
  std::vector<fs::path> files = {kSourceDir / "tools/netgen/CMakeLists.txt",
                                 kSourceDir / "bench/CMakeLists.txt"};
  for (const auto& entry : fs::directory_iterator(kSourceDir / "src")) {
    if (fs::exists(entry.path() / "CMakeLists.txt"))
      files.push_back(entry.path() / "CMakeLists.txt");
  }
  for (const fs::path& file : files) readCMakeLists(file, build);
  return build;
}

/// The mermaid graph of the page.
struct Graph {
  std::map<std::string, std::string> targetOfNode;
  std::set<std::string> programNodes;
  std::vector<std::tuple<std::string, std::string, bool>> arrows;  ///< node ids, dotted
};

Graph readGraph(const std::string& page) {
  Graph graph;
  const std::size_t begin = page.find("```mermaid\n");
  EXPECT_NE(begin, std::string::npos) << "the page has no mermaid graph";
  if (begin == std::string::npos) return graph;
  const std::size_t end = page.find("```", begin + 3);
  std::istringstream lines(page.substr(begin + 11, end - begin - 11));
  static const std::regex arrow(R"(\s+(-->|-\.->)\s+)");
  static const std::regex node(R"re(^([\w-]+)(?:\(\[([^\]]+)\]\)|\["([^"]+)"\]|\[([^\]]+)\])?$)re");
  for (std::string line; std::getline(lines, line);) {
    line = std::regex_replace(line, std::regex(R"(^\s+|\s+$)"), "");
    if (line.empty() || line.rfind("graph ", 0) == 0 || line.rfind("%%", 0) == 0) continue;
    std::smatch split;
    if (!std::regex_search(line, split, arrow)) {
      ADD_FAILURE() << "a line of the graph without an arrow: " << line;
      continue;
    }
    const bool dotted = split[1] == "-.->";
    const std::string sides[2] = {split.prefix(), split.suffix()};
    std::vector<std::string> ids[2];
    for (int s = 0; s < 2; ++s) {
      std::istringstream parts(sides[s]);
      for (std::string part; std::getline(parts, part, '&');) {
        part = std::regex_replace(part, std::regex(R"(^\s+|\s+$)"), "");
        std::smatch m;
        if (!std::regex_match(part, m, node)) {
          ADD_FAILURE() << "not a node: \"" << part << "\" in " << line;
          continue;
        }
        const std::string id = m[1];
        ids[s].push_back(id);
        for (int label = 2; label <= 4; ++label) {
          if (!m[label].matched) continue;
          const auto [it, isNew] = graph.targetOfNode.emplace(id, m[label]);
          EXPECT_TRUE(isNew || it->second == m[label].str()) << "node " << id << " named twice";
          if (label == 2) graph.programNodes.insert(id);
        }
      }
    }
    for (const std::string& from : ids[0])
      for (const std::string& to : ids[1]) graph.arrows.emplace_back(from, to, dotted);
  }
  return graph;
}

TEST(ArchitecturePage, TheGraphDrawsEveryLinkTheCMakeListsDeclareAndNoOther) {
  const Build build = readBuild();
  ASSERT_TRUE(build.libraries.contains(kBase));
  ASSERT_TRUE(build.programs.contains("legexport"));

  // The build's links as the page draws them.
  std::set<Link> declared;
  for (const Link& link : build.links) {
    const bool fromProgram = build.programs.contains(link.from);
    if (link.to == kBase && link.from != kDrawnBaseLink && !fromProgram) continue;
    declared.insert({link.from, link.to, link.isPrivate && !fromProgram});
  }
  for (const std::string& library : build.libraries) {
    if (library == kBase || !library.starts_with("legexport_") || library == "legexport_netgen")
      continue;
    EXPECT_TRUE(build.links.contains({library, kBase, false}))
        << library << " does not link " << kBase << " publicly, as the page says every library "
        << "of src/ does";
  }

  const Graph graph = readGraph(readFile(kSourceDir / "docs/architecture.md"));
  std::set<Link> drawn;
  for (const auto& [fromId, toId, dotted] : graph.arrows) {
    const auto from = graph.targetOfNode.find(fromId);
    const auto to = graph.targetOfNode.find(toId);
    if (from == graph.targetOfNode.end() || to == graph.targetOfNode.end()) {
      ADD_FAILURE() << "a node without a name: "
                    << (from == graph.targetOfNode.end() ? fromId : toId);
      continue;
    }
    drawn.insert({from->second, to->second, dotted});
  }
  for (const auto& [id, target] : graph.targetOfNode) {
    EXPECT_EQ(graph.programNodes.contains(id), build.programs.contains(target))
        << target << ": a program is drawn as ([" << target << "]), a library as [" << target
        << "]";
  }

  for (const Link& link : declared) {
    EXPECT_TRUE(drawn.contains(link)) << "the CMakeLists.txt files declare " << describe(link)
                                      << ", which the page does not draw";
  }
  for (const Link& link : drawn) {
    EXPECT_TRUE(declared.contains(link))
        << "the page draws " << describe(link) << ", which no CMakeLists.txt declares";
  }
}

}  // namespace
