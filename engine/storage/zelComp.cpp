/*
 * Compresses and decompresses gzip data between plat streams through zlib. TGzFile holds one
 * z_stream over a borrowed stream and is opened by Open for either reading or writing. Read
 * inflates consecutive gzip members, or passes non-gzip input through unchanged; Write deflates;
 * Close writes the trailer and frees the zlib state. TGZip drives a TGzFile from stream to stream,
 * from file to file by a name suffix, or through a TStreamBlock, which frames data as a 4-byte
 * signature and a 32-bit length. TGZipStream and TGUnzipStream expose a TGzFile as a one-way
 * stream, and after the first error every later Read and Write fails with that error's text.
 */
#include "engine/storage/zelComp.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/storage/zelBytes.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Exceptions.h"

namespace zel {

namespace {

// Size of a TGzFile's buffer, and a quarter of the piece size LoadFromStream copies in.
constexpr int32_t kChunk = 16384;
constexpr uint8_t kGzMagic1 = 0x1F;
constexpr uint8_t kGzMagic2 = 0x8B;
// 15 asks for the largest, 32 KB, window. Adding 16 makes deflate write, and inflate accept, only
// a gzip header and trailer, so Look checks the magic bytes before any input reaches inflate.
constexpr int32_t kGzipWindow = 15 + 16;  // zlib's flag for the gzip wrapper
// A block header is these 4 bytes, the NUL included, followed by the data size as a 32-bit value:
// 8 bytes in all.
constexpr char kBlockSignature[4] = {'S', 's', 'B', '\0'};
constexpr int32_t kBlockHeaderSize = 8;

using ix::LoadU32;
using ix::StoreU32;

// Writes all of Count bytes; false when the stream took fewer.
bool WriteAll(plat::TStream& Stream, const void* Buf, int32_t Count) {
  // A zero count never calls the stream.
  return Count == 0 || Stream.Write(Buf, Count) == Count;
}

}  // namespace

// ---------------------------------------------------------------- TGzFile

struct TGzFile::TState {
  // rmLook decides what comes next, rmGzip inflates a member, rmCopy passes plain bytes through,
  // and rmEof returns what has been read.
  enum TReadMode : uint8_t { rmLook, rmGzip, rmCopy, rmEof };

  // Borrowed, not owned: the caller's stream must outlive the TGzFile.
  plat::TStream* Stream = nullptr;
  bool Writing = false;
  // Set only after a successful init, so exactly one matching End call is made, by Close or by the
  // destructor.
  bool ZActive = false;
  bool Closed = false;
  z_stream Z{};
  std::vector<uint8_t> Buffer;  // input of a reader, output of a writer
  TReadMode ReadMode = rmLook;
  // Gzip members started so far; once it is nonzero, non-gzip bytes are no longer passed through.
  int32_t Members = 0;
  bool StreamEnd = false;  // the underlying stream gave no more bytes
  // The first failing status; once it is set, Read and Write refuse any further work.
  int32_t Error = Z_OK;
  std::string ErrorText;

  // Keeping only the first error leaves ErrorText describing the failure that started it, not its
  // later fallout.
  void SetError(int32_t Code, const std::string& Text) {
    if (Error == Z_OK) {
      Error = Code;
      ErrorText = Text;
    }
  }

  // Moves unread input to the front and tops the buffer up from the stream.
  void Fill() {
    // Once the stream has returned 0 or fewer bytes, it is not read again.
    if (StreamEnd) return;
    // Example: 100 unread bytes at offset 16284 of the 16384-byte buffer move to offset 0, and up
    // to 16284 more are read in behind them.
    if (Z.avail_in > 0 && Z.next_in != Buffer.data())
      std::memmove(Buffer.data(), Z.next_in, Z.avail_in);
    Z.next_in = Buffer.data();
    const int32_t room = static_cast<int32_t>(Buffer.size() - Z.avail_in);
    // A buffer already full of unread input needs no read.
    if (room <= 0) return;
    const int32_t got = Stream->Read(Buffer.data() + Z.avail_in, room);
    if (got <= 0)
      StreamEnd = true;
    else
      Z.avail_in += static_cast<uInt>(got);
  }

  // Decides how the bytes at the input position are read: a gzip member,
  // plain bytes (only before any member), or the end.
  void Look() {
    while (Z.avail_in < 2 && !StreamEnd) Fill();
    // Two bytes are awaited because the gzip magic is two bytes long; a lone last byte can start
    // no member.
    if (Z.avail_in == 0) {
      ReadMode = rmEof;
    } else if (Z.avail_in >= 2 && Z.next_in[0] == kGzMagic1 && Z.next_in[1] == kGzMagic2) {
      // Resetting reuses the z_stream's allocations for each member instead of initialising it
      // again.
      inflateReset(&Z);
      ++Members;
      ReadMode = rmGzip;
    } else if (Members == 0) {
      ReadMode = rmCopy;
    } else {
      // Bytes after the last member that start no new one are ignored.
      Z.avail_in = 0;
      ReadMode = rmEof;
    }
  }
};

// Private, so Open is the only way to build one and State_ is never null.
TGzFile::TGzFile(std::unique_ptr<TState> State) : State_(std::move(State)) {}

TGzFile::~TGzFile() {
  // Close may already have ended the z_stream; ZActive prevents a second End.
  if (!State_->ZActive) return;
  if (State_->Writing)
    deflateEnd(&State_->Z);
  else
    inflateEnd(&State_->Z);
}

// Returns null when Mode names both or neither of reading and writing, or when zlib init fails. As
// with gzopen, a digit sets the level, 'r' reads, 'w' or 'a' writes, and f, h, R and F pick a
// strategy; other characters are ignored. For example, "w9f" writes at level 9 with Z_FILTERED.
std::unique_ptr<TGzFile> TGzFile::Open(plat::TStream& Stream, const std::string& Mode) {
  bool read = false;
  bool write = false;
  int32_t level = Z_DEFAULT_COMPRESSION;
  int32_t strategy = Z_DEFAULT_STRATEGY;
  for (char c : Mode) {
    if (c >= '0' && c <= '9') {
      level = c - '0';
    } else if (c == 'r') {
      read = true;
    } else if (c == 'w' || c == 'a') {
      write = true;
    } else if (c == 'f') {
      strategy = Z_FILTERED;
    } else if (c == 'h') {
      strategy = Z_HUFFMAN_ONLY;
    } else if (c == 'R') {
      strategy = Z_RLE;
    } else if (c == 'F') {
      strategy = Z_FIXED;
    }
  }
  if (read == write) return nullptr;
  auto state = std::make_unique<TState>();
  state->Stream = &Stream;
  state->Writing = write;
  state->Buffer.resize(kChunk);
  // A memLevel of 8 is zlib's default.
  const int ret = write ? deflateInit2(&state->Z, level, Z_DEFLATED, kGzipWindow, 8, strategy)
                        : inflateInit2(&state->Z, kGzipWindow);
  // The state is freed here without an End call, because zlib needs End only after a successful
  // init.
  if (ret != Z_OK) return nullptr;
  state->ZActive = true;
  // With avail_in at 0 in the zeroed z_stream, the first Fill reads into the start of the buffer.
  if (!write) state->Z.next_in = state->Buffer.data();
  return std::unique_ptr<TGzFile>(new TGzFile(std::move(state)));
}

const std::string& TGzFile::ErrorText() const {
  return State_->ErrorText;
}

// Returns the bytes produced, which fall below Len only at the end of the data, or -1 after an
// error, whose text ErrorText gives.
int32_t TGzFile::Read(void* Buf, int32_t Len) {
  TState& s = *State_;
  if (s.Writing || s.Closed) {
    s.SetError(Z_STREAM_ERROR, "stream not open for reading");
    return -1;
  }
  if (s.Error != Z_OK) return -1;
  if (Len < 0) {
    s.SetError(Z_STREAM_ERROR, "requested length does not fit in int");
    return -1;
  }
  auto* out = static_cast<uint8_t*>(Buf);
  int32_t produced = 0;
  while (produced < Len) {
    switch (s.ReadMode) {
      // Look only sets ReadMode; the loop then runs the mode it chose.
      case TState::rmLook:
        s.Look();
        continue;
      case TState::rmEof:
        return produced;
      // Bytes that Look has already buffered come first; the rest is read from the stream straight
      // into Buf.
      case TState::rmCopy: {
        if (s.Z.avail_in > 0) {
          const int32_t n = std::min<int32_t>(Len - produced, static_cast<int32_t>(s.Z.avail_in));
          std::memcpy(out + produced, s.Z.next_in, static_cast<size_t>(n));
          s.Z.next_in += n;
          s.Z.avail_in -= static_cast<uInt>(n);
          produced += n;
        } else {
          const int32_t n = s.Stream->Read(out + produced, Len - produced);
          if (n <= 0)
            s.ReadMode = TState::rmEof;
          else
            produced += n;
        }
        continue;
      }
      // Only rmGzip leaves the switch and reaches inflate below.
      case TState::rmGzip:
        break;
    }
    // Input ran out inside a member, so the gzip data is cut short.
    if (s.Z.avail_in == 0) {
      s.Fill();
      if (s.Z.avail_in == 0) {
        s.SetError(Z_BUF_ERROR, "unexpected end of file");
        return -1;
      }
    }
    s.Z.next_out = out + produced;
    s.Z.avail_out = static_cast<uInt>(Len - produced);
    const int ret = inflate(&s.Z, Z_NO_FLUSH);
    // avail_out gives the running total. Example: Len 100 and produced 30 set avail_out to 70; if
    // inflate leaves 20, produced becomes 80.
    produced = Len - static_cast<int32_t>(s.Z.avail_out);
    // inflate stops after a member's trailer; Look then checks whether another member follows.
    if (ret == Z_STREAM_END) {
      s.ReadMode = TState::rmLook;
    } else if (ret == Z_MEM_ERROR) {
      s.SetError(ret, "out of memory");
      return -1;
    } else if (ret == Z_DATA_ERROR) {
      s.SetError(ret, s.Z.msg != nullptr ? s.Z.msg : "compressed data error");
      return -1;
    } else if (ret == Z_NEED_DICT || ret == Z_STREAM_ERROR) {
      s.SetError(Z_DATA_ERROR, "internal error: inflate stream corrupt");
      return -1;
    }
  }
  return produced;
}

// Returns Len when all of the input was taken, else 0 with the error kept.
int32_t TGzFile::Write(const void* Buf, int32_t Len) {
  TState& s = *State_;
  if (!s.Writing || s.Closed) {
    s.SetError(Z_STREAM_ERROR, "stream not open for writing");
    return 0;
  }
  if (s.Error != Z_OK || Len <= 0) return 0;
  // zlib's next_in is not const, but deflate only reads through it, so the caller's buffer is used
  // directly.
  s.Z.next_in = static_cast<Bytef*>(const_cast<void*>(Buf));
  s.Z.avail_in = static_cast<uInt>(Len);
  // Loops until deflate has taken all the input; any compressed bytes it holds back are written by
  // Close.
  while (s.Z.avail_in > 0) {
    s.Z.next_out = s.Buffer.data();
    s.Z.avail_out = static_cast<uInt>(s.Buffer.size());
    const int ret = deflate(&s.Z, Z_NO_FLUSH);
    if (ret == Z_STREAM_ERROR) {
      s.SetError(ret, "internal error: deflate stream corrupt");
      return 0;
    }
    const int32_t have = static_cast<int32_t>(s.Buffer.size() - s.Z.avail_out);
    if (!WriteAll(*s.Stream, s.Buffer.data(), have)) {
      s.SetError(Z_ERRNO, "write error on the destination stream");
      return 0;
    }
  }
  return Len;
}

// A writer needs this call to produce a complete gzip file, since it writes the held-back data and
// the trailer. A second call returns Z_OK, and a reader always gets Z_OK. A writer gets its first
// error; after an earlier error the trailer is not written.
int32_t TGzFile::Close() {
  TState& s = *State_;
  if (s.Closed) return Z_OK;
  s.Closed = true;
  int32_t result = s.Error;
  if (s.Writing && result == Z_OK) {
    s.Z.next_in = nullptr;
    s.Z.avail_in = 0;
    int ret = Z_OK;
    // Z_FINISH may need several output buffers, so each one is written until deflate reports
    // Z_STREAM_END.
    do {
      s.Z.next_out = s.Buffer.data();
      s.Z.avail_out = static_cast<uInt>(s.Buffer.size());
      ret = deflate(&s.Z, Z_FINISH);
      if (ret == Z_STREAM_ERROR) break;
      const int32_t have = static_cast<int32_t>(s.Buffer.size() - s.Z.avail_out);
      if (!WriteAll(*s.Stream, s.Buffer.data(), have)) {
        s.SetError(Z_ERRNO, "write error on the destination stream");
        ret = Z_ERRNO;
        break;
      }
    } while (ret != Z_STREAM_END);
    if (ret != Z_STREAM_END) {
      s.SetError(ret, "internal error: deflate stream corrupt");
      result = ret;
    }
  }
  if (s.ZActive) {
    if (s.Writing)
      deflateEnd(&s.Z);
    else
      inflateEnd(&s.Z);
    s.ZActive = false;
  }
  // A reader's earlier decoding error was reported by Read already.
  return s.Writing ? result : Z_OK;
}

// ---------------------------------------------------------------- TStreamBlock

void TStreamBlock::SaveToStream(plat::TStream& Dest) {
  const int64_t size = Size();
  // The header stores the size in 32 bits, so larger data cannot be framed.
  if (size > std::numeric_limits<uint32_t>::max()) throw plat::Exception("Stream write error");
  uint8_t header[kBlockHeaderSize];
  std::memcpy(header, kBlockSignature, 4);
  StoreU32(header + 4, static_cast<uint32_t>(size));
  if (!WriteAll(Dest, header, kBlockHeaderSize)) throw plat::Exception("Stream write error");
  const auto* data = static_cast<const uint8_t*>(Memory());
  int64_t done = 0;
  while (done < size) {
    // Written in pieces of at most 1 GiB because WriteAll takes an int32_t count; for example, 3
    // GiB goes out as three pieces.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    if (!WriteAll(Dest, data + done, n)) throw plat::Exception("Stream write error");
    done += n;
  }
}

void TStreamBlock::LoadFromStream(plat::TStream& Source) {
  // Cleared first, so a failed load leaves the block empty.
  Clear();
  uint8_t header[kBlockHeaderSize];
  int32_t got = 0;
  // Short reads are retried until all 8 header bytes arrive or the stream ends.
  while (got < kBlockHeaderSize) {
    const int32_t n = Source.Read(header + got, kBlockHeaderSize - got);
    if (n <= 0) break;
    got += n;
  }
  // Fewer than 8 bytes, or a different signature, is rejected before any data is read.
  if (got < kBlockHeaderSize || std::memcmp(header, kBlockSignature, 4) != 0)
    throw plat::Exception("Bad StreamBlock signature.");
  const uint32_t size = LoadU32(header + 4);
  // Copied in chunks, so a size field larger than the data behind it costs
  // no more memory than the data.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint32_t>(size, kChunk * 4)));
  // Chunks hold at most 65536 bytes (kChunk * 4); a size of 0 gives an empty chunk and skips the
  // loop.
  uint32_t done = 0;
  while (done < size) {
    const int32_t want = static_cast<int32_t>(std::min<uint32_t>(size - done, chunk.size()));
    const int32_t n = Source.Read(chunk.data(), want);
    // If the data is shorter than the header's size, the block is emptied before the exception is
    // raised.
    if (n <= 0) {
      Clear();
      throw plat::Exception("Stream write error");
    }
    Write(chunk.data(), n);
    done += static_cast<uint32_t>(n);
  }
  // Rewound so the block can be read from its start, as UnCompressFromBlock does.
  SetPosition(0);
}

// ---------------------------------------------------------------- TGZip

TGZip::TGZip(int32_t BufferSize)
    : Buffer_(static_cast<size_t>(BufferSize > 0 ? BufferSize : DefaultBufferSize)) {}

void TGZip::Compress(plat::TStream& Source, plat::TStream& Dest) {
  // Source is read from its current position until Read gives 0 or less.
  std::unique_ptr<TGzFile> gz = TGzFile::Open(Dest, "w" + std::to_string(CompressionLevel_));
  if (!gz) throw plat::Exception("can't gzopen");
  int64_t total = 0;
  for (;;) {
    const int32_t n = Source.Read(Buffer_.data(), BufferSize());
    if (n <= 0) break;
    total += n;
    // OnProgress receives the running count of source bytes read so far, before that piece is
    // compressed.
    if (OnProgress) OnProgress(this, total);
    if (gz->Write(Buffer_.data(), n) != n)
      throw plat::Exception("gzwrite error: " + gz->ErrorText());
  }
  // Close writes the trailer. If an exception is thrown earlier, the TGzFile's destructor frees
  // the zlib state without finishing the gzip data.
  if (gz->Close() != 0) throw plat::Exception("gzclose error");
}

void TGZip::UnCompress(plat::TStream& Source, plat::TStream& Dest) {
  std::unique_ptr<TGzFile> gz = TGzFile::Open(Source, "r");
  if (!gz) throw plat::Exception("can't gzopen");
  for (;;) {
    const int32_t n = gz->Read(Buffer_.data(), BufferSize());
    if (n < 0) throw plat::Exception(gz->ErrorText());
    if (n == 0) break;
    if (!WriteAll(Dest, Buffer_.data(), n)) throw plat::Exception("write error");
  }
  // Close always returns Z_OK for a reader, so its result is not checked.
  gz->Close();
}

void TGZip::AfterFileOperation(const std::string& SourceFile) {
  // Called only after both file streams have left their scope, so the source is closed before it
  // is deleted. An exception from Compress or UnCompress skips this call and keeps the source.
  if (DeleteSource_) plat::FileSystem().DeleteFile(SourceFile);
}

void TGZip::Compress(const std::string& SourceFile, const std::string& DestFile) {
  {
    // The inner scope closes both files before AfterFileOperation runs.
    plat::TFileSystemStream source(SourceFile, plat::fmOpenRead | plat::fmShareDenyWrite);
    plat::TFileSystemStream dest(DestFile, plat::fmCreate);
    Compress(source, dest);
  }
  AfterFileOperation(SourceFile);
}

void TGZip::UnCompress(const std::string& SourceFile, const std::string& DestFile) {
  {
    plat::TFileSystemStream source(SourceFile, plat::fmOpenRead | plat::fmShareDenyWrite);
    plat::TFileSystemStream dest(DestFile, plat::fmCreate);
    UnCompress(source, dest);
  }
  AfterFileOperation(SourceFile);
}

void TGZip::Compress(const std::string& FileName) {
  Compress(FileName, FileName + Suffix_);
}

void TGZip::UnCompress(const std::string& FileName) {
  // The name must be longer than a non-empty suffix. With ".gz", "data.gz" becomes "data", while
  // ".gz" alone is rejected.
  const bool hasSuffix =
      !Suffix_.empty() && FileName.size() > Suffix_.size() &&
      FileName.compare(FileName.size() - Suffix_.size(), Suffix_.size(), Suffix_) == 0;
  if (!hasSuffix)
    throw plat::Exception("UnCompress(gzip mode): file " + FileName + " doesn't have " + Suffix_ +
                          " suffix.");
  UnCompress(FileName, FileName.substr(0, FileName.size() - Suffix_.size()));
}

void TGZip::CompressAsBlock(plat::TStream& Source, plat::TStream& Dest) {
  TStreamBlock block;
  // The whole compressed output is held in memory before it is framed.
  Compress(Source, block);
  block.SaveToStream(Dest);
}

void TGZip::UnCompressFromBlock(plat::TStream& Source, plat::TStream& Dest) {
  TStreamBlock block;
  // The whole block is loaded into memory before decompression starts.
  block.LoadFromStream(Source);
  UnCompress(block, Dest);
}

// ---------------------------------------------------------------- gzip stream adaptors

TCustomGZipStream::TCustomGZipStream(std::unique_ptr<TGzFile> Handle) : Handle_(std::move(Handle)) {
  // Open returns null for a bad mode or a failed init, so the stream never exists without a
  // handle.
  if (!Handle_) throw plat::Exception("can't gzopen");
}

TCustomGZipStream::~TCustomGZipStream() {
  // The result is ignored so the destructor never throws; call Close to see write errors.
  if (Handle_) Handle_->Close();
}

int64_t TCustomGZipStream::Seek(int64_t, plat::TSeekOrigin) {
  // No seeking is done: every request returns the count of uncompressed bytes passed so far, which
  // answers position queries.
  return Count_;
}

void TCustomGZipStream::Close() {
  if (!Handle_) return;
  const int32_t ret = Handle_->Close();
  // Released before the check, so a failed close is not repeated by the destructor, and later
  // writes raise "stream closed".
  Handle_.reset();
  if (ret != 0) throw plat::Exception("gzclose error");
}

// Level is clamped to 0..9 so the mode holds a single digit.
TGZipStream::TGZipStream(plat::TStream& Dest, int32_t Level)
    : TCustomGZipStream(TGzFile::Open(Dest, "w" + std::to_string(std::clamp(Level, 0, 9)))) {}

int32_t TGZipStream::Read(void*, int32_t) {
  // A write-only stream: reads return nothing.
  return 0;
}

int32_t TGZipStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (!Handle_) throw plat::Exception("gzwrite error: stream closed");
  const int32_t n = Handle_->Write(Buffer, Count);
  if (n != Count) throw plat::Exception("gzwrite error: " + Handle_->ErrorText());
  // Count_ counts uncompressed bytes.
  Count_ += n;
  return n;
}

TGUnzipStream::TGUnzipStream(plat::TStream& Source)
    : TCustomGZipStream(TGzFile::Open(Source, "r")) {}

int32_t TGUnzipStream::Read(void* Buffer, int32_t Count) {
  // After Close the handle is gone, so reads return 0.
  if (Count <= 0 || !Handle_) return 0;
  const int32_t n = Handle_->Read(Buffer, Count);
  if (n < 0) throw plat::Exception(Handle_->ErrorText());
  Count_ += n;
  return n;
}

int32_t TGUnzipStream::Write(const void*, int32_t) {
  // A read-only stream: writes take nothing.
  return 0;
}

}  // namespace zel
