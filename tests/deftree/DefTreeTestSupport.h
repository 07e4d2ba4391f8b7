#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Language.h"
#include "base/Strings.h"
#include "deftree/DefTree.h"

namespace deftreetest {

/// A fresh folder below the system temporary folder, removed with its content at the end.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("legexport_deftree_" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
             std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  /// Writes `bytes` exactly as given and returns the full path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    return file.string();
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

/// The built-in language texts (no language file in an empty folder) and "." as the
/// decimal separator for every test.
class DefTreeEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    language_reset("LegExportDefTreeTest", folder_.path());
    strings_reset();
  }
  void TearDown() override { strings_reset(); }

  TempFolder folder_;
};

/// A node with the given name and attribute lines.
inline std::unique_ptr<TDefTreeNode> makeNode(const std::string& name,
                                              const TStringList& attributes = {}) {
  auto node = std::make_unique<TDefTreeNode>(true);
  node->SetName(name);
  node->SetAttributes(attributes);
  return node;
}

/// Names of the nodes in order.
inline std::vector<std::string> namesOf(const TDefTreeNodeList& nodes) {
  std::vector<std::string> names;
  for (const TDefTreeNode* node : nodes) {
    names.push_back(node->Name());
  }
  return names;
}

inline std::vector<std::string> childNames(const TDefTreeNode& node) {
  return namesOf(node.Children());
}

}  // namespace deftreetest
