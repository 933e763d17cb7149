/*
 * Stores blobs as singly linked chains of fixed-size blocks in a block store, compressed first
 * where compression is on. Insert and edit first pick the stored form: the caller's stream, or the
 * temporary stream holding the compressed copy. A new chain is then built back to front. An edit
 * overwrites the old chain block by block, hanging a new tail behind it or releasing what is left
 * over. Every chain walk reads through ReadChainBlock into the one block buffer, which rejects
 * loops and overfull blocks. That buffer and the temporary stream are shared by all calls, so Open
 * must come first.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/storage/zelBytes.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelInterfaceUnit.h"

namespace zel {

namespace {

// Blob chain block offsets.
constexpr int32_t bcNext = 0;
constexpr int32_t bcUsed = 4;
constexpr int32_t bcData = 8;

// The smallest block that still carries data behind its 8-byte header.
constexpr uint32_t kMinBlobBlockSize = bcData + 1;

using ix::LoadU32;
using ix::StoreU32;

// Reads exactly Count bytes at Offset of Stream.
void ReadAt(plat::TStream& Stream, int64_t Offset, void* Buf, int32_t Count) {
  // Seeks on every call because WriteNewBlocks takes its pieces from the end backwards.
  Stream.Seek(Offset, plat::TSeekOrigin::soBeginning);
  Stream.ReadBuffer(Buf, Count);
}

}  // namespace

// The temporary stream lives as long as the object; the compressor is made only on first use
// (GZip).
TBlobInterface::TBlobInterface() : TempStream_(std::make_unique<plat::TMemoryStream>()) {}

TBlobInterface::~TBlobInterface() = default;

void TBlobInterface::Open() {
  if (IOInterface_ == nullptr)
    ZelDatabaseError(ZelErrInternal, "TBlobInterface.Open",
                     "Unable to create blob interface - IOInterface is null", this);
  if (BlobBlockSize_ == 0)
    ZelDatabaseError(ZelErrInternal, "TBlobInterface.Open",
                     "Unable to create blob interface - Block size is 0", this);
  // A block without room for data would make every chain endless.
  if (BlobBlockSize_ < kMinBlobBlockSize || BlobBlockSize_ > INT32_MAX)
    ZelDatabaseError(ZelErrInternal, "TBlobInterface.Open",
                     "Unable to create blob interface - Block size is invalid", this);
  // Sized to exactly BlobBlockSize_, which CheckOpen compares against: changing the block size
  // after Open makes every call fail as not initialized.
  Buffer_.assign(BlobBlockSize_, 0);
}

void TBlobInterface::Close() {
  Buffer_.clear();
  Buffer_.shrink_to_fit();
  // Both IOInterface_ and the block size must be set again before the next Open.
  IOInterface_ = nullptr;
  BlobBlockSize_ = 0;
}

void TBlobInterface::CheckOpen(const char* Context) const {
  if (IOInterface_ == nullptr || Buffer_.empty() || Buffer_.size() != BlobBlockSize_)
    ZelDatabaseError(ZelErrNotInitialized, Context, "", this);
}

TGZip& TBlobInterface::GZip() {
  if (!GZip_) GZip_ = std::make_unique<TGZip>();
  return *GZip_;
}

void TBlobInterface::CompressToTempStream(plat::TStream& Source) {
  TempStream_->Clear();
  Source.SetPosition(0);
  GZip().Compress(Source, *TempStream_);
  TempStream_->SetPosition(0);
}

void TBlobInterface::DecompressFromTempStream(plat::TStream& Dest) {
  TempStream_->SetPosition(0);
  GZip().UnCompress(*TempStream_, Dest);
}

plat::TStream& TBlobInterface::ChooseStoredForm(const std::string& FieldName, plat::TStream& Stream,
                                                TDataCompressionMode& Mode, int32_t& Value) {
  // Mode starts as dcZelZLib when compression is on, and the event may change it. If it stays
  // dcZelZLib, the engine compresses into the temporary stream, replacing whatever the event wrote
  // there, and Value becomes 1. dcZelCustom raises an error. Any other mode set by the event
  // stores the event's output as written.
  Mode = dcNone;
  Value = 0;
  if (UseCompression_) {
    TempStream_->Clear();
    Mode = dcZelZLib;
    if (OnCompressBlob) {
      Stream.SetPosition(0);
      OnCompressBlob(FieldName, Stream, *TempStream_, Mode, Value);
    }
    if (Mode == dcZelZLib) {
      CompressToTempStream(Stream);
      Value = 1;
    } else if (Mode == dcZelCustom) {
      ZelDatabaseError(ZelErrNotApplicable, "TBlobInterface", SzelBlobCompressionModeNotRecognised,
                       this);
    }
  }
  // Any mode but dcNone stores the temporary stream, rewound to its start.
  if (Mode != dcNone) {
    TempStream_->SetPosition(0);
    return *TempStream_;
  }
  Stream.SetPosition(0);
  return Stream;
}

uint32_t TBlobInterface::InsertBlob(const std::string& FieldName, plat::TStream& Stream,
                                    TDataCompressionMode& Mode, int32_t& Value) {
  CheckOpen("TBlobInterface.InsertBlob");
  plat::TStream& stored = ChooseStoredForm(FieldName, Stream, Mode, Value);
  return WriteNewBlocks(0, stored.Size(), stored);
}

uint32_t TBlobInterface::EditBlob(const std::string& FieldName, uint32_t Addr, int32_t,
                                  plat::TStream& Stream, TDataCompressionMode& Mode,
                                  int32_t& Value) {
  CheckOpen("TBlobInterface.EditBlob");
  plat::TStream& stored = ChooseStoredForm(FieldName, Stream, Mode, Value);
  return InternalEditBlob(Addr, stored);
}

uint32_t TBlobInterface::WriteNewBlocks(int64_t Offset, int64_t Size, plat::TStream& Stream) {
  if (Size <= 0) return 0;
  // The record keeps a blob's size in 32 bits.
  if (Offset + Size > INT32_MAX)
    ZelDatabaseError(ZelErrInternal, "TBlobInterface.WriteNewBlocks", "Blob is too large", this);
  // With BlobBlockSize 64 there are 56 data bytes per block. Size 120 gives 3 blocks with 8 bytes
  // in the last; Size 112 gives 2 full blocks.
  const int64_t data = DataPerBlock();
  const int64_t blocks = (Size + data - 1) / data;
  const int64_t lastLen = Size % data == 0 ? data : Size % data;
  // Written from the end, so each block can carry the address of the one
  // after it. A failure gives back the blocks written so far.
  uint32_t next = 0;
  try {
    for (int64_t k = blocks - 1; k >= 0; --k) {
      const int32_t len = static_cast<int32_t>(k == blocks - 1 ? lastLen : data);
      std::fill(Buffer_.begin(), Buffer_.end(), 0);
      StoreU32(Buffer_.data() + bcNext, next);
      StoreU32(Buffer_.data() + bcUsed, static_cast<uint32_t>(len));
      // Block k carries the bytes at Offset + k * data, so the pieces come out in stream order
      // once the chain is linked.
      ReadAt(Stream, Offset + k * data, Buffer_.data() + bcData, len);
      // The new address becomes the link of block k - 1; after the loop it is the chain's first
      // block.
      next = IOInterface_->AllocateNewAddress(static_cast<int32_t>(BlobBlockSize_), Buffer_.data());
    }
  } catch (...) {
    // next heads the blocks already written, fully linked, so they can be walked and released. A
    // failure while releasing them is swallowed so the original error is what propagates.
    try {
      std::unordered_set<uint32_t> visited;
      ReleaseChain(next, visited);
    } catch (...) {
    }
    throw;
  }
  return next;
}

uint32_t TBlobInterface::InternalEditBlob(uint32_t Addr, plat::TStream& Stream) {
  const int64_t size = Stream.Size();
  if (size > INT32_MAX)
    ZelDatabaseError(ZelErrInternal, "TBlobInterface.EditBlob", "Blob is too large", this);
  const int64_t data = DataPerBlock();
  std::unordered_set<uint32_t> visited;
  if (size == 0) {
    // Nothing stays stored: the whole chain goes, and no address remains.
    ReleaseChain(Addr, visited);
    return 0;
  }
  if (Addr == 0) return WriteNewBlocks(0, size, Stream);
  int64_t pos = 0;
  uint32_t addr = Addr;
  // Each old block is overwritten in place with the next piece. For example, with 56 data bytes
  // per block, a 2-block chain and 200 bytes of data: the first block keeps its link, and the
  // second gets a new chain for the last 88 bytes. With 30 bytes, the first block takes them all
  // and the later blocks are released.
  while (addr != 0 && pos < size) {
    ReadChainBlock(addr, visited, "TBlobInterface.EditBlob");
    const uint32_t oldNext = LoadU32(Buffer_.data() + bcNext);
    const int32_t len = static_cast<int32_t>(std::min(data, size - pos));
    uint32_t next = 0;
    if (pos + len < size) {
      // The old chain continues, or, where it ends, the rest of the data
      // becomes a new chain hung behind this block.
      next = oldNext != 0 ? oldNext : WriteNewBlocks(pos + len, size - pos - len, Stream);
    }
    // Cleared only after any WriteNewBlocks call, which fills this same buffer; oldNext was taken
    // out of it before that call.
    std::fill(Buffer_.begin(), Buffer_.end(), 0);
    StoreU32(Buffer_.data() + bcNext, next);
    StoreU32(Buffer_.data() + bcUsed, static_cast<uint32_t>(len));
    ReadAt(Stream, pos, Buffer_.data() + bcData, len);
    IOInterface_->WriteBlock(addr, static_cast<int32_t>(BlobBlockSize_), Buffer_.data());
    pos += len;
    if (pos >= size) {
      // The data is used up: what is left of the old chain goes back.
      ReleaseChain(oldNext, visited);
      break;
    }
    if (oldNext == 0) break;
    addr = oldNext;
  }
  // The chain always keeps its first block, so the record's address stays valid.
  return Addr;
}

void TBlobInterface::ReadChainBlock(uint32_t Addr, std::unordered_set<uint32_t>& Visited,
                                    const char* Context) {
  // Marked before reading, so a chain that points back at itself fails at its second visit.
  if (!Visited.insert(Addr).second)
    ZelDatabaseError(ZelErrCorruption, Context, "Blob chain loops back to an earlier block", this);
  IOInterface_->ReadBlock(Addr, static_cast<int32_t>(BlobBlockSize_), Buffer_.data());
  // Bounding the used count keeps the copy in ReadRawChain within the buffer.
  if (LoadU32(Buffer_.data() + bcUsed) > DataPerBlock())
    ZelDatabaseError(ZelErrCorruption, Context, "Blob block holds more bytes than it can", this);
}

void TBlobInterface::ReleaseChain(uint32_t Addr, std::unordered_set<uint32_t>& Visited) {
  // The whole chain is walked and checked before the first block goes, so a
  // damaged chain is reported without giving back half of it.
  std::vector<uint32_t> blocks;
  while (Addr != 0) {
    ReadChainBlock(Addr, Visited, "TBlobInterface.DeleteBlob");
    blocks.push_back(Addr);
    Addr = LoadU32(Buffer_.data() + bcNext);
  }
  for (uint32_t block : blocks)
    IOInterface_->ReleaseBlock(block, static_cast<int32_t>(BlobBlockSize_));
}

void TBlobInterface::DeleteBlob(uint32_t Addr, int32_t) {
  CheckOpen("TBlobInterface.DeleteBlob");
  std::unordered_set<uint32_t> visited;
  ReleaseChain(Addr, visited);
}

int64_t TBlobInterface::ReadRawChain(uint32_t Addr, plat::TStream& Dest) {
  std::unordered_set<uint32_t> visited;
  int64_t total = 0;
  // Appends each block's used bytes in chain order; the total is the stored, still compressed,
  // size.
  while (Addr != 0) {
    ReadChainBlock(Addr, visited, "TBlobInterface.ReadBlob");
    const int32_t used = static_cast<int32_t>(LoadU32(Buffer_.data() + bcUsed));
    Dest.WriteBuffer(Buffer_.data() + bcData, used);
    total += used;
    Addr = LoadU32(Buffer_.data() + bcNext);
  }
  return total;
}

int64_t TBlobInterface::ReadBlob(const std::string& FieldName, uint32_t Addr, int32_t Value,
                                 TDataCompressionMode Mode, plat::TStream& Dest) {
  CheckOpen("TBlobInterface.ReadBlob");
  // The raw chain goes into the temporary stream and the event decodes it into Dest. The answer is
  // Dest's whole size.
  if (Mode == dcUsrCustom && OnDecompressBlob) {
    TempStream_->Clear();
    ReadRawChain(Addr, *TempStream_);
    TempStream_->SetPosition(0);
    OnDecompressBlob(FieldName, *TempStream_, Dest, Mode, Value);
    return Dest.Size();
  }
  if (Mode == dcZelZLib) {
    TempStream_->Clear();
    ReadRawChain(Addr, *TempStream_);
    // A stream that does not inflate was damaged in the file: the host
    // catches the engine's corruption error, not the compressor's text.
    try {
      DecompressFromTempStream(Dest);
    } catch (const EZelDatabaseError&) {
      throw;
    } catch (const plat::Exception& e) {
      ZelDatabaseError(ZelErrCorruption, "TBlobInterface.ReadBlob",
                       "Blob " + FieldName + " at " + std::to_string(Addr) +
                           " does not decompress: " + e.Message(),
                       this);
    }
    return Dest.Size();
  }
  // Only dcZelCustom is refused; dcNone, and dcUsrCustom without a decompress event, copy the
  // stored bytes as they are.
  if (Mode == dcZelCustom)
    ZelDatabaseError(ZelErrNotApplicable, "TBlobInterface", SzelBlobCompressionModeNotRecognised,
                     this);
  return ReadRawChain(Addr, Dest);
}

}  // namespace zel
