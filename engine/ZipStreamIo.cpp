#include "ZipStreamIo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/types.h>

#include "FileServices.h"

namespace engine {

namespace {

// Readers read through the stream's descriptor at their own position (files::ReadAt,
// which neither moves nor uses the stream's position and buffer), so the reader of
// the entry to patch and the reader of the entries carried over may share one
// stream. Minizip reads its headers a byte or a few bytes at a time, each after a
// seek of its own: every reader keeps the last block it read, and serves such
// reads from it, one system call per block instead of two per byte. A reader's
// stream is not written while the reader is open (the archive is written back
// only after its readers are closed), so a block never goes stale.
// The writer is the only user of its stream and uses the stream's own position
// instead, so that bytes the engine puts between two entries (a data descriptor)
// move the writer on as well.
constexpr size_t kBlock = 8192;

struct Cursor {
  FILE* stream;
  ZPOS64_T position;
  bool owned;
  bool direct;
  bool failed = false;        // a read failed (Error reports it)
  bool endKnown = false;      // a short read has shown where the file ends
  ZPOS64_T end = 0;
  ZPOS64_T blockAt = 0;       // the file offset of block[0]
  size_t blockSize = 0;       // bytes held; 0 when none
  unsigned char block[kBlock];
};

enum Mode { kShared, kOwned, kDirect };
const Mode kModes[3] = {kShared, kOwned, kDirect};

voidpf Open(voidpf opaque, const void* stream, int) {
  const Mode mode = *static_cast<const Mode*>(opaque);
  return new (std::nothrow) Cursor{static_cast<FILE*>(const_cast<void*>(stream)), 0, mode == kOwned, mode == kDirect};
}

// Bytes from `c->position` on; a read as large as a block or larger goes straight
// to the buffer given. The file does not change while its reader is open, so a
// short read tells where it ends, and reads from there on need no system call.
uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* c = static_cast<Cursor*>(stream);
  if (c->direct) return static_cast<uLong>(std::fread(buffer, 1, size, c->stream));
  auto* out = static_cast<unsigned char*>(buffer);
  uLong done = 0;
  while (done < size) {
    if (c->position >= c->blockAt && c->position < c->blockAt + c->blockSize) {
      const size_t from = static_cast<size_t>(c->position - c->blockAt);
      const size_t count = std::min<size_t>(c->blockSize - from, size - done);
      std::memcpy(out + done, c->block + from, count);
      done += static_cast<uLong>(count);
      c->position += count;
      continue;
    }
    // A damaged directory can send minizip past the end, byte by byte.
    if ((c->endKnown && c->position >= c->end) || c->position > static_cast<ZPOS64_T>(INT64_MAX)) break;
    const size_t rest = size - done;
    unsigned char* into = rest >= kBlock ? out + done : c->block;
    const size_t want = rest >= kBlock ? rest : kBlock;
    const int64_t got = files::ReadAt(c->stream, static_cast<int64_t>(c->position), into, want);
    if (got < 0) {
      c->failed = true;
      break;
    }
    if (static_cast<size_t>(got) < want) {
      c->endKnown = true;
      c->end = c->position + static_cast<ZPOS64_T>(got);
    }
    if (got == 0) break;
    if (into == c->block) {
      c->blockAt = c->position;
      c->blockSize = static_cast<size_t>(got);
      continue;
    }
    done += static_cast<uLong>(got);
    c->position += static_cast<ZPOS64_T>(got);
  }
  return done;
}

uLong Write(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* c = static_cast<Cursor*>(stream);
  if (c->direct) return static_cast<uLong>(std::fwrite(buffer, 1, size, c->stream));
  // Readers never write; should one, its block would no longer be the file's.
  c->blockSize = 0;
  if (fseeko(c->stream, static_cast<off_t>(c->position), SEEK_SET) != 0) return 0;
  const size_t put = std::fwrite(buffer, 1, size, c->stream);
  c->position += put;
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
      const int64_t end = files::FileLength(c->stream);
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

int Error(voidpf, voidpf stream) {
  auto* c = static_cast<Cursor*>(stream);
  return c->failed || std::ferror(c->stream);
}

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
