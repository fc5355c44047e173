// The pictures as the Linux build's varnel-icons drew them, for a build without
// Qt's painter: icon-pixels.inc holds their pixels as tables.
#include <cstdint>
#include <iterator>

#include "Icons.h"

namespace {

#include "icon-pixels.inc"

template <size_t Count>
TBitmap FromTable(int width, int height, const uint32_t (&pixels)[Count]) {
  static_assert(Count > 0);
  TBitmap bitmap{width, height, std::vector<uint32_t>(std::begin(pixels), std::end(pixels))};
  return bitmap;
}

}  // namespace

// The two sizes the window system asks for; any size above 16 gets the large one.
TBitmap AppIconImage(int size) {
  return size <= 16 ? FromTable(16, 16, kAppIcon16) : FromTable(32, 32, kAppIcon32);
}

TBitmap FolderImage() { return FromTable(23, 23, kFolderImage); }
