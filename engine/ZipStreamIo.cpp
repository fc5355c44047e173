#include "ZipStreamIo.h"

#include <new>

#include <sys/types.h>

namespace engine {

namespace {

// Each archive handle keeps its own position: the reader of the entry to patch and
// the reader of the entries carried over may share one stream, and every access
// seeks first.
// The writer is the only user of its stream and uses the stream's own position
// instead, so that bytes the engine puts between two entries (a data descriptor)
// move the writer on as well.
// A reader that owns its stream knows where the stream stands and seeks only when
// it must: minizip reads headers a few bytes at a time, and a seek empties the
// stream's buffer, so every such read would cost two system calls.
struct Cursor {
  FILE* stream;
  ZPOS64_T position;
  bool owned;
  bool direct;
  bool streamKnown = false;  // owned only: the stream stands at `streamAt`
  ZPOS64_T streamAt = 0;
};

enum Mode { kShared, kOwned, kDirect };
const Mode kModes[3] = {kShared, kOwned, kDirect};

voidpf Open(voidpf opaque, const void* stream, int) {
  const Mode mode = *static_cast<const Mode*>(opaque);
  return new (std::nothrow) Cursor{static_cast<FILE*>(const_cast<void*>(stream)), 0, mode == kOwned, mode == kDirect};
}

bool SeekTo(Cursor* c) {
  if (c->direct || (c->owned && c->streamKnown && c->streamAt == c->position)) return true;
  c->streamKnown = false;
  if (fseeko(c->stream, static_cast<off_t>(c->position), SEEK_SET) != 0) return false;
  c->streamKnown = c->owned;
  c->streamAt = c->position;
  return true;
}

uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* c = static_cast<Cursor*>(stream);
  if (!SeekTo(c)) return 0;
  const size_t got = std::fread(buffer, 1, size, c->stream);
  c->position += got;
  c->streamAt += got;
  // After a short read (the end, or an error) the next read seeks again.
  if (got != size) c->streamKnown = false;
  return static_cast<uLong>(got);
}

uLong Write(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* c = static_cast<Cursor*>(stream);
  if (!SeekTo(c)) return 0;
  const size_t put = std::fwrite(buffer, 1, size, c->stream);
  c->position += put;
  c->streamKnown = false;
  return static_cast<uLong>(put);
}

ZPOS64_T Tell(voidpf, voidpf stream) {
  auto* c = static_cast<Cursor*>(stream);
  return c->direct ? static_cast<ZPOS64_T>(ftello(c->stream)) : c->position;
}

long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* c = static_cast<Cursor*>(stream);
  if (c->direct) {
    const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return fseeko(c->stream, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
  }
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      c->position = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      c->position += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END: {
      c->streamKnown = false;
      if (fseeko(c->stream, 0, SEEK_END) != 0) return -1;
      const off_t end = ftello(c->stream);
      if (end < 0) return -1;
      c->position = static_cast<ZPOS64_T>(end) + offset;
      return 0;
    }
  }
  return -1;
}

int Close(voidpf, voidpf stream) {
  auto* c = static_cast<Cursor*>(stream);
  const int result = c->owned ? std::fclose(c->stream) : 0;
  delete c;
  return result;
}

int Error(voidpf, voidpf stream) { return std::ferror(static_cast<Cursor*>(stream)->stream); }

zlib_filefunc64_def Functions(Mode mode) {
  zlib_filefunc64_def def;
  def.zopen64_file = Open;
  def.zread_file = Read;
  def.zwrite_file = Write;
  def.ztell64_file = Tell;
  def.zseek64_file = Seek;
  def.zclose_file = Close;
  def.zerror_file = Error;
  def.opaque = const_cast<Mode*>(&kModes[mode]);
  return def;
}

}  // namespace

unzFile OpenArchiveReader(FILE* stream, bool owned) {
  if (!stream) return nullptr;
  zlib_filefunc64_def def = Functions(owned ? kOwned : kShared);
  unzFile archive = unzOpen2_64(stream, &def);
  // Minizip closes what it opened when the archive cannot be read.
  return archive;
}

zipFile OpenArchiveWriter(FILE* stream) {
  if (!stream) return nullptr;
  if (fseeko(stream, 0, SEEK_SET) != 0) return nullptr;
  zlib_filefunc64_def def = Functions(kDirect);
  return zipOpen2_64(stream, APPEND_STATUS_CREATE, nullptr, &def);
}

}  // namespace engine
