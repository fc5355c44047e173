// The program's pictures, drawn in code: the application icon and the folder
// picture of the browse buttons.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The application icon at 32 x 32 or 16 x 16 pixels, in 16 colours: a white
// screwdriver and spanner on a green square with rounded corners and a white frame.
QImage AppIconImage(int size);
QIcon AppIcon();

// The browse buttons' 23 x 23 picture: an open yellow folder with a curved arrow
// above it on an olive-grey ground.
QImage FolderImage();
// The same with its bottom-left pixel's colour (the ground) transparent, as flat
// buttons draw their pictures.
QPixmap FolderGlyph();
