#include "netgen/LegFile.h"

#include <stdexcept>

namespace netgen {

namespace {

std::size_t slot(DefinitionKind kind) {
  return kind == DefinitionKind::Default ? 0 : 1;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kLineEnd[] = "\r\n";

}  // namespace

void LegFileWriter::open(DefinitionKind kind, const std::string& path) {
  auto file = std::make_unique<File>();
  file->path = path;
  file->stream.open(path, std::ios::binary | std::ios::trunc);
  if (!file->stream) throw std::runtime_error("cannot create the LEG file \"" + path + "\"");
  file->stream << kByteOrderMark << legHeader() << kLineEnd;
  files_[slot(kind)] = std::move(file);
}

void LegFileWriter::addLine(DefinitionKind kind, std::int32_t, const std::string& line) {
  if (File* file = files_[slot(kind)].get()) file->stream << line << kLineEnd;
}

void LegFileWriter::close() {
  for (auto& file : files_) {
    if (!file) continue;
    file->stream.close();
    if (!file->stream) throw std::runtime_error("cannot write the LEG file \"" + file->path + "\"");
    file.reset();
  }
}

}  // namespace netgen
