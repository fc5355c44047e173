// The program's pictures, drawn in code: the application icon and the folder
// picture of the browse buttons.
#pragma once

#include <vector>

#include "vcl/Graphics.h"

// The application icon at 32 x 32 or 16 x 16 pixels, in 16 colours: a white
// screwdriver and spanner on a green square with rounded corners and a white frame.
TBitmap AppIconImage(int size);
// Both sizes, for the application object.
std::vector<TBitmap> AppIcon();

// The browse buttons' 23 x 23 picture: an open yellow folder with a curved arrow
// above it on an olive-grey ground.
TBitmap FolderImage();
// The same with its bottom-left pixel's colour (the ground) clear, as flat
// buttons draw their pictures.
TBitmap FolderGlyph();
