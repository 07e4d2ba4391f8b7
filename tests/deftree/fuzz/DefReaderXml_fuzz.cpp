// Fuzz target for the XML definition reader: arbitrary bytes go through parsing, the
// resolution of overriding and deleting nodes and the walks of the finished tree.
// scripts/fuzz builds it (clang, libFuzzer, AddressSanitizer) and runs it for a fixed
// time with inputs long enough to nest far beyond the reader's depth limit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "deftree/DefReaderXml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The first byte chooses whether comments are read, so both handler sets are exercised.
  const bool readComments = size > 0 && (data[0] & 1) != 0;
  TDefReaderXml reader(readComments, true);
  std::unique_ptr<TDefTreeNode> root;
  try {
    reader.ParseText(text, root);
    // A second document joins the same tree, as further definition files do.
    reader.ParseText(text, root);
  } catch (const std::exception&) {
    // Malformed documents are expected; the reader must report them, not crash.
  }
  if (!root) {
    return 0;
  }
  try {
    reader.ReplaceExistingNodes(root.get());
    reader.DeleteExistingNodes(root.get());
    (void)root->ToString();
    (void)root->CountChildren(true, false);
    for (int i = 0; i < root->CountChildren(); ++i) {
      (void)root->GetComment(i);
      (void)root->GetChild(i)->ReadColorAttribute("color", 0);
    }
    auto copy = std::make_unique<TDefTreeNode>(true);
    copy->Assign(*root);
  } catch (const std::exception&) {
    // Errors of the tree operations are part of their contract.
  }
  return 0;
}
