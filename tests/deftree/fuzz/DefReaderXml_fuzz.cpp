// Fuzz target for the XML definition reader: arbitrary bytes go through parsing, the
// resolution of overriding and deleting nodes and the walks of the finished tree.
//
// Build and run (clang only; the corpus folder is created by libFuzzer):
//   CC=clang CXX=clang++ cmake -S /work/main -B /work/main/build-fuzz -G Ninja \
//       -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DLEGEXPORT_SANITIZE=ON \
//       -DLEGEXPORT_BUILD_BENCH=OFF -DLEGEXPORT_BUILD_GUI=OFF
//   cmake --build /work/main/build-fuzz --target deftree_fuzz
//   mkdir -p /tmp/deftree-corpus
//   /work/main/build-fuzz/tests/deftree/deftree_fuzz /tmp/deftree-corpus \
//       /work/main/tests/data/deftree/dir -max_total_time=60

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
