// What the program makes of its pictures, whoever drew them: the icon in both
// sizes, and the folder with its ground made clear.
#include "Icons.h"

std::vector<TBitmap> AppIcon() { return {AppIconImage(32), AppIconImage(16)}; }

TBitmap FolderGlyph() {
  TBitmap glyph = FolderImage();
  const uint32_t ground = glyph.Pixel(0, glyph.Height - 1);
  for (uint32_t& pixel : glyph.Pixels) {
    if (pixel == ground) pixel = 0;
  }
  return glyph;
}
