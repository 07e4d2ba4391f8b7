/*
 * Writes the ground-truth LEG files and the expected report file that LegFileWriter promises. open
 * gives each definition its own file, starting with the byte-order mark and header, and addLine
 * appends to that file. openReport starts one tab-separated file, which addHouseOutcome,
 * addHouseCause and addFinding append to. A callback whose file was never opened writes nothing.
 * close must come after the last write: it closes each stream and then checks its state, so a
 * failed write surfaces there as std::runtime_error.
 */
#include "netgen/LegFile.h"

#include <cstdio>
#include <stdexcept>

namespace netgen {

namespace {

// Default uses slot 0 and every other kind uses slot 1, so files_ holds at most two LEG files.
std::size_t slot(DefinitionKind kind) {
  return kind == DefinitionKind::Default ? 0 : 1;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kLineEnd[] = "\r\n";

}  // namespace

void LegFileWriter::open(DefinitionKind kind, const std::string& path) {
  auto file = std::make_unique<File>();
  file->path = path;
  // Binary mode keeps "\r\n" as written on every platform; trunc makes a rerun overwrite the old
  // file.
  file->stream.open(path, std::ios::binary | std::ios::trunc);
  if (!file->stream) throw std::runtime_error("cannot create the LEG file \"" + path + "\"");
  file->stream << kByteOrderMark << legHeader() << kLineEnd;
  // Assigning here replaces any file opened before for the same slot.
  files_[slot(kind)] = std::move(file);
}

void LegFileWriter::addLine(DefinitionKind kind, std::int32_t, const std::string& line) {
  if (File* file = files_[slot(kind)].get()) file->stream << line << kLineEnd;
}

void LegFileWriter::openReport(const std::string& path) {
  report_ = std::make_unique<File>();
  report_->path = path;
  report_->stream.open(path, std::ios::binary | std::ios::trunc);
  if (!report_->stream) throw std::runtime_error("cannot create the report file \"" + path + "\"");
}

void LegFileWriter::addHouseOutcome(std::int32_t houseOid, std::string_view outcome,
                                    std::string_view reasonKind) {
  if (report_)
    report_->stream << "house\t" << houseOid << '\t' << outcome << '\t' << reasonKind << '\n';
}

void LegFileWriter::addHouseCause(std::int32_t houseOid, const std::string& cause) {
  if (report_) report_->stream << "cause\t" << houseOid << '\t' << cause << '\n';
}

void LegFileWriter::addFinding(std::string_view kind, const std::vector<std::string>& objects,
                               double distanceMetres) {
  if (!report_) return;
  report_->stream << "finding\t" << kind << '\t';
  for (std::size_t i = 0; i < objects.size(); ++i)
    report_->stream << (i > 0 ? "," : "") << objects[i];
  report_->stream << '\t';
  // A negative distance means none applies, and the column stays empty; 12.3456 is written as
  // "12.346".
  if (distanceMetres >= 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", distanceMetres);
    report_->stream << text;
  }
  report_->stream << '\n';
}

// The state is tested after close() because close flushes the buffer, and a failed earlier write
// leaves failbit set as well.
void LegFileWriter::close() {
  if (report_) {
    report_->stream.close();
    if (!report_->stream)
      throw std::runtime_error("cannot write the report file \"" + report_->path + "\"");
    report_.reset();
  }
  for (auto& file : files_) {
    if (!file) continue;
    file->stream.close();
    if (!file->stream) throw std::runtime_error("cannot write the LEG file \"" + file->path + "\"");
    file.reset();
  }
}

}  // namespace netgen
