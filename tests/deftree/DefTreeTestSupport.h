#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "base/Language.h"
#include "base/Strings.h"
#include "deftree/DefTree.h"

namespace deftreetest {

using testsupport::TempFolder;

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
