#pragma once

#include <string>

/// The map picture a run asks for (docs/map.md): where it goes, how wide it is and what
/// its title names. The export run fills it; the front ends that draw maps hand it to
/// map_writePng.
struct TMapPicture {
  std::string filename;         ///< the PNG file to write
  int width = 0;                ///< pixels
  std::string geodatabaseName;  ///< the geodatabase's file or folder name, for the title
  std::string date;             ///< the run's date, "yyyy-mm-dd", for the title
};
