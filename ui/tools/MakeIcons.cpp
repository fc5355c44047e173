// Writes the application icon as files for the desktop and the Windows resource:
// varnel-N.png at the desktop's usual icon sizes (16 to 256) and varnel.ico
// (16 and 32) in the folder given; and icon-pixels.inc, the icon and the folder
// picture as C++ tables for the Windows build's windows, which are built without Qt.
#include <cstdio>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QList>

#include "Icons.h"
#include "QtAccess.h"

namespace {

void PutLittleEndian(QByteArray& out, unsigned value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An ICO file holding each image as PNG data, which resource compilers and
// Windows since Vista take. Qt's own ICO writer stores a single image only.
bool WriteIco(const QString& path, const QList<QImage>& images) {
  QList<QByteArray> pngs;
  for (const QImage& image : images) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
    pngs.append(png);
  }
  QByteArray out;
  PutLittleEndian(out, 0, 2);  // reserved
  PutLittleEndian(out, 1, 2);  // icon
  PutLittleEndian(out, static_cast<unsigned>(images.size()), 2);
  unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
  for (qsizetype i = 0; i < images.size(); ++i) {
    PutLittleEndian(out, static_cast<unsigned>(images[i].width()) & 0xFF, 1);
    PutLittleEndian(out, static_cast<unsigned>(images[i].height()) & 0xFF, 1);
    PutLittleEndian(out, 0, 1);   // colours in a palette: none for PNG data
    PutLittleEndian(out, 0, 1);   // reserved
    PutLittleEndian(out, 1, 2);   // planes
    PutLittleEndian(out, 32, 2);  // bits per pixel
    PutLittleEndian(out, static_cast<unsigned>(pngs[i].size()), 4);
    PutLittleEndian(out, offset, 4);
    offset += static_cast<unsigned>(pngs[i].size());
  }
  for (const QByteArray& png : pngs) out.append(png);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.flush();
}

// One table of 0xAARRGGBB pixels, row by row from the top left.
void WriteTable(QByteArray& out, const char* name, const TBitmap& bitmap) {
  out += "const uint32_t " + QByteArray(name) + "[] = {";
  for (size_t i = 0; i < bitmap.Pixels.size(); ++i) {
    if (i % 8 == 0) out += "\n   ";
    out += " 0x" + QByteArray::number(bitmap.Pixels[i], 16).rightJustified(8, '0') + "u,";
  }
  out += "\n};\n";
}

bool WritePixelTables(const QString& path) {
  QByteArray out("// Drawn by varnel-icons from ui/icons/Icons.cpp; written by the build.\n");
  WriteTable(out, "kAppIcon16", AppIconImage(16));
  WriteTable(out, "kAppIcon32", AppIconImage(32));
  WriteTable(out, "kFolderImage", FolderImage());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.flush();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varnel-icons OUTPUT-FOLDER\n");
    return 2;
  }
  // Drawing needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "varnel-icons: cannot create %s\n", argv[1]);
    return 1;
  }
  bool ok = true;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    const QString name = QString("varnel-%1.png").arg(size);
    ok = ToQImage(AppIconImage(size)).save(folder.filePath(name), "PNG") && ok;
  }
  ok = WriteIco(folder.filePath("varnel.ico"), {ToQImage(AppIconImage(32)), ToQImage(AppIconImage(16))}) && ok;
  ok = WritePixelTables(folder.filePath("icon-pixels.inc")) && ok;
  if (!ok) {
    std::fprintf(stderr, "varnel-icons: cannot write the icons to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
