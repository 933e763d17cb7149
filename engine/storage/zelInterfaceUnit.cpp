/*
 * Stores numbered blocks of bytes behind one I/O interface. The base class gives each operation a
 * default: it does nothing, returns an empty answer or raises an invalid-procedure error.
 * ReadSpans builds scattered reads on the virtual ReadBlock. The memory version hands out
 * addresses from a counter that only grows. It splits each address into a page of a page table and
 * a slot in that page, and keeps standard-size blocks in one shared buffer per page. Each change
 * bumps a shared counter, and writes drop a block's notes, so holders of in-place pointers can
 * tell their view may be stale.
 */
#include "engine/storage/zelInterfaceUnit.h"

#include <cstring>
#include <limits>

#include "engine/storage/zelCommon.h"
#include "platform/rtl/Format.h"

namespace zel {

// ---------------------------------------------------------------- TBaseIOInterface

void TBaseIOInterface::NotImplemented(const char* Context) const {
  ZelDatabaseError(ZelErrInvalidProcedure, Context, "", this);
}

void TBaseIOInterface::Open() {
  // Packs the table number above the low four bits and the usage into them, then keeps 16 bits;
  // for example TableID_ 3 and Usage_ 2 give 0x32, which is 50.
  OwnerFlag_ = static_cast<uint16_t>((uint32_t{TableID_} << 4) | Usage_);
}

void TBaseIOInterface::Close() {}

void TBaseIOInterface::Empty(bool) {
  NotImplemented("TBaseIOInterface.Empty");
}

uint32_t TBaseIOInterface::AllocateNewAddress(int32_t, const void*) {
  NotImplemented("TBaseIOInterface.AllocateNewAddress");
}

void TBaseIOInterface::ReleaseBlock(uint32_t, int32_t) {
  NotImplemented("TBaseIOInterface.ReleaseBlock");
}

void TBaseIOInterface::WriteBlock(uint32_t, int32_t, const void*) {
  NotImplemented("TBaseIOInterface.WriteBlock");
}

void TBaseIOInterface::WriteBlockByRef(uint32_t, int32_t, const void*) {}

void TBaseIOInterface::ReadBlock(uint32_t, int32_t, void*) {}

// Buf must hold the sum of all span counts, since each span is read into the bytes right after the
// previous one; on the base class ReadBlock copies nothing, so Buf is left as it was.
void TBaseIOInterface::ReadSpans(const std::vector<TByteSpan>& Spans, uint8_t* Buf) {
  for (const TByteSpan& span : Spans) {
    ReadBlock(span.Position, static_cast<int32_t>(span.Count), Buf);
    Buf += span.Count;
  }
}

void TBaseIOInterface::ReadBlockByRef(uint32_t, int32_t, uint8_t*& P) {
  // The base class has no storage to point into, so callers get a null pointer rather than an
  // error.
  P = nullptr;
}

void TBaseIOInterface::WriteBlockHeader(uint32_t, int32_t, const void*) {
  NotImplemented("TBaseIOInterface.WriteBlockHeader");
}

void TBaseIOInterface::ReadBlockHeader(uint32_t, int32_t, void*) {}

void TBaseIOInterface::ShowBlocks(plat::TStrings&) {}

void TBaseIOInterface::ListBlocks(std::vector<uint32_t>&) {}

bool TBaseIOInterface::CheckPageValid(uint32_t) {
  return false;
}

void TBaseIOInterface::ShowStatus(plat::TStrings&) {}

uint32_t TBaseIOInterface::GetNextMemoryBlockAddress(uint32_t) {
  return 0;
}

bool TBaseIOInterface::CheckBlockAddressValid(uint32_t) {
  return false;
}

void TBaseIOInterface::NotifyPageChange(uint32_t) {}

// ---------------------------------------------------------------- TMemoryIOInterface

TMemoryIOInterface::TMemoryIOInterface() {
  // Marks the interface as memory based; the rest of the state comes from its member initialisers.
  IOMode_ = iomMemory;
}

TMemoryIOInterface::TBlock* TMemoryIOInterface::Find(uint32_t Addr) {
  // The high bits of an address pick the page and the low bits pick the slot; with 16 slots per
  // page, address 37 is page 2, slot 5.
  const uint32_t page = Addr >> SlotBits;
  // Unsigned subtraction is only done after page >= FirstPage_ is known, so an address below the
  // table cannot wrap into range.
  if (page < FirstPage_ || page - FirstPage_ >= Pages_.size()) return nullptr;
  TSlotPage* slots = Pages_[page - FirstPage_].get();
  if (slots == nullptr) return nullptr;
  TBlock& block = slots->Slots[Addr & (SlotsPerPage - 1)];
  // A slot without data is a released or never-used number and counts as absent.
  return block.Data != nullptr ? &block : nullptr;
}

void TMemoryIOInterface::CheckSize(const TBlock& Block, int32_t Size, const char* Context,
                                   const char* Message) const {
  // A request larger than the block would reach past its buffer.
  if (Size < 0 || Size > Block.Size) ZelDatabaseError(ZelErrInternal, Context, Message, this);
}

void TMemoryIOInterface::Changed(TBlock& Block) {
  // Notes describe the block's contents, so a write discards them and the counter tells in-place
  // holders to look again.
  ++*Changes_;
  if (Block.Notes != nullptr) Block.Notes->Drop();
}

void TMemoryIOInterface::KeepSpare(std::unique_ptr<TSlotPage> Page) {
  if (Page == nullptr) return;
  // Only one emptied page is kept; its shared buffer stays, so the next new page of the same block
  // size needs no new allocation.
  Page->Live = 0;
  Spare_ = std::move(Page);
}

void TMemoryIOInterface::Empty(bool) {
  ++*Changes_;
  if (!Pages_.empty() && Pages_.back() != nullptr) {
    // Its blocks are freed from the last number given down: a store filled
    // with a few blocks since it was last emptied finds them at once.
    const uint32_t lastPage = FirstPage_ + static_cast<uint32_t>(Pages_.size()) - 1;
    // On the page that holds the newest address the scan starts at that slot; on any other page it
    // starts at the top slot.
    const uint32_t top = (NextAddress_ - 1) >> SlotBits == lastPage
                             ? (NextAddress_ - 1) & (SlotsPerPage - 1)
                             : SlotsPerPage - 1;
    std::unique_ptr<TSlotPage> last = std::move(Pages_.back());
    // The loop stops once the page's live count reaches zero, so slots below the lowest live block
    // are never visited.
    for (uint32_t i = top + 1; i-- > 0 && last->Live > 0;) {
      TBlock& block = last->Slots[i];
      if (block.Data == nullptr) continue;
      block = TBlock();
      --last->Live;
    }
    KeepSpare(std::move(last));
  }
  // Other pages are freed whole; NextAddress_ is left as it is, so numbers given after emptying
  // never repeat old ones.
  Pages_.clear();
  Count_ = 0;
}

uint32_t TMemoryIOInterface::AllocateNewAddress(int32_t Size, const void* Buf) {
  ++*Changes_;
  if (Size < 0 || Buf == nullptr)
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.AllocateNewAddress",
                     "Write page error - nil pointer", this);
  // The largest value is kept out of use, which also keeps the 64-bit scan in
  // GetNextMemoryBlockAddress from passing the end.
  if (NextAddress_ == std::numeric_limits<uint32_t>::max())
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.AllocateNewAddress",
                     "Memory block addresses exhausted", this);
  // At least a whole block, so that a later read of BlockSize bytes stays
  // inside it.
  const int32_t capacity =
      std::max<int32_t>(Size, static_cast<int32_t>(std::min<uint32_t>(BlockSize_, INT32_MAX)));
  const uint32_t addr = NextAddress_;
  const uint32_t page = addr >> SlotBits;
  // The table starts at the page of the first address given while it is empty, so it holds no
  // leading empty pages.
  if (Pages_.empty()) FirstPage_ = page;
  const size_t index = page - FirstPage_;
  if (index >= Pages_.size()) Pages_.resize(index + 1);
  if (Pages_[index] == nullptr)
    Pages_[index] = Spare_ != nullptr ? std::move(Spare_) : std::make_unique<TSlotPage>();
  TSlotPage& slots = *Pages_[index];
  const uint32_t slot = addr & (SlotsPerPage - 1);
  TBlock& block = slots.Slots[slot];
  // Only blocks of exactly BlockSize_ share the page buffer; for example with BlockSize_ 4096,
  // Size 100 gives capacity 4096 from the shared buffer, while Size 5000 gets its own 5000-byte
  // buffer, as does any block on a page whose buffer was made for another size.
  if (capacity > 0 && capacity <= MostRoomBlock && capacity == static_cast<int32_t>(BlockSize_) &&
      (slots.Room == nullptr || slots.RoomBlock == capacity)) {
    if (slots.Room == nullptr) {
      slots.Room =
          std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity) * SlotsPerPage);
      slots.RoomBlock = capacity;
    }
    block.Data = slots.Room.get() + static_cast<size_t>(capacity) * slot;
  } else {
    block.Own =
        std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity > 0 ? capacity : 1));
    block.Data = block.Own.get();
  }
  block.Size = capacity;
  if (Size > 0) std::memcpy(block.Data, Buf, static_cast<size_t>(Size));
  // Bytes past the caller's data are zeroed so reads up to the capacity return no leftover
  // contents.
  if (capacity > Size) std::memset(block.Data + Size, 0, static_cast<size_t>(capacity - Size));
  ++slots.Live;
  ++Count_;
  ++NextAddress_;
  return addr;
}

void TMemoryIOInterface::ReleaseBlock(uint32_t Addr, int32_t) {
  // The counter is bumped even when the address is unknown, and unknown addresses are otherwise
  // ignored.
  ++*Changes_;
  TBlock* block = Find(Addr);
  if (block == nullptr) return;
  *block = TBlock();
  --Count_;
  const size_t index = (Addr >> SlotBits) - FirstPage_;
  // Only when a page's last block goes is the page moved to the spare slot and the table trimmed.
  if (--Pages_[index]->Live != 0) return;
  KeepSpare(std::move(Pages_[index]));
  // Emptied pages at either end leave the table, so that a store used as a
  // queue does not keep a slot for every number it ever gave.
  while (!Pages_.empty() && Pages_.front() == nullptr) {
    Pages_.pop_front();
    ++FirstPage_;
  }
  while (!Pages_.empty() && Pages_.back() == nullptr) Pages_.pop_back();
}

void TMemoryIOInterface::WriteBlock(uint32_t Addr, int32_t Size, const void* Buf) {
  TBlock* block = Find(Addr);
  // Writes to a released or unknown address are dropped without an error.
  if (block == nullptr) return;
  if (Buf == nullptr)
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.WriteBlock",
                     "Write page error - nil pointer", this);
  CheckSize(*block, Size, "TMemoryIOInterface.WriteBlock", "Write page error - block too small");
  Changed(*block);
  // A block changed in place is only marked written.
  if (Size > 0 && Buf != block->Data) std::memmove(block->Data, Buf, static_cast<size_t>(Size));
}

void TMemoryIOInterface::WriteBlockByRef(uint32_t Addr, int32_t Size, const void* Buf) {
  WriteBlock(Addr, Size, Buf);
}

TPageNotes* TMemoryIOInterface::BlockNotes(uint32_t Addr) {
  TBlock* block = Find(Addr);
  return block != nullptr ? &NotesOf(*block) : nullptr;
}

// Notes are created only when first asked for, each with a fresh stamp.
TPageNotes& TMemoryIOInterface::NotesOf(TBlock& Block) {
  if (Block.Notes == nullptr) {
    Block.Notes = std::make_unique<TPageNotes>();
    Block.Notes->Stamp = TPageNotes::NewStamp();
  }
  return *Block.Notes;
}

uint8_t* TMemoryIOInterface::BlockInPlace(uint32_t Addr, int32_t Size, TPageNotes*& Notes,
                                          std::shared_ptr<uint64_t>& Changes,
                                          std::shared_ptr<uint64_t>& Slots) {
  TBlock* block = Find(Addr);
  // The plain read reports what is wrong.
  if (block == nullptr || Size < 0 || Size > block->Size) return nullptr;
  Notes = &NotesOf(*block);
  Changes = Changes_;
  // A block's notes go with it when it is released: any change may have
  // dropped them.
  Slots = Changes_;
  return block->Data;
}

void TMemoryIOInterface::WriteBlockHeader(uint32_t Addr, int32_t Size, const void* Buf) {
  TBlock* block = Find(Addr);
  if (block == nullptr) return;
  if (Buf == nullptr)
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.WriteBlockHeader",
                     "Write header error - nil pointer", this);
  CheckSize(*block, Size, "TMemoryIOInterface.WriteBlockHeader",
            "Write header error - block too small");
  Changed(*block);
  // Unlike WriteBlock there is no same-buffer check; memmove copes with Buf being the block's
  // data.
  if (Size > 0) std::memmove(block->Data, Buf, static_cast<size_t>(Size));
}

void TMemoryIOInterface::ReadBlock(uint32_t Addr, int32_t Size, void* Buf) {
  TBlock* block = Find(Addr);
  if (block == nullptr) {
    // Before the error, the missing address and every live address are written to the debug list,
    // if one is set.
    if (DebugStrings_ != nullptr) {
      DebugStrings_->Add(plat::Format("Read page error - address %u not listed", {Addr}));
      std::vector<uint32_t> listed;
      ListBlocks(listed);
      for (uint32_t address : listed)
        DebugStrings_->Add(plat::Format("Listed block %u", {address}));
    }
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.ReadBlock",
                     "Read page error - block address not found", this);
  }
  // Reading a block into its own storage is refused outright; ReadBlockHeader instead skips the
  // copy.
  if (Buf == block->Data)
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.ReadBlock",
                     "Read page error - buffers equal", this);
  if (Buf == nullptr)
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.ReadBlock", "Unassigned memory pointer",
                     this);
  CheckSize(*block, Size, "TMemoryIOInterface.ReadBlock", "Read page error - block too small");
  if (Size > 0) std::memcpy(Buf, block->Data, static_cast<size_t>(Size));
}

void TMemoryIOInterface::ReadBlockByRef(uint32_t Addr, int32_t Size, uint8_t*& P) {
  TBlock* block = Find(Addr);
  if (block == nullptr)
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.ReadBlockByRef",
                     "Read page error - block address not found", this);
  CheckSize(*block, Size, "TMemoryIOInterface.ReadBlockByRef", "Read page error - block too small");
  // The pointer stays usable only while the block is live: releasing it or emptying the store
  // frees or reuses its bytes.
  P = block->Data;
}

void TMemoryIOInterface::ReadBlockHeader(uint32_t Addr, int32_t Size, void* Buf) {
  TBlock* block = Find(Addr);
  // As with WriteBlockHeader, a missing address is ignored rather than raised.
  if (block == nullptr) return;
  if (Buf == nullptr)
    ZelDatabaseError(ZelErrInternal, "TMemoryIOInterface.ReadBlockHeader",
                     "Read header error - nil pointer", this);
  CheckSize(*block, Size, "TMemoryIOInterface.ReadBlockHeader",
            "Read header error - block too small");
  if (Size > 0 && Buf != block->Data) std::memcpy(Buf, block->Data, static_cast<size_t>(Size));
}

void TMemoryIOInterface::ListBlocks(std::vector<uint32_t>& List) {
  List.clear();
  List.reserve(static_cast<size_t>(Count_));
  for (size_t k = 0; k < Pages_.size(); ++k) {
    if (Pages_[k] == nullptr) continue;
    // Pages are walked in table order and slots in order, so the list comes out in ascending
    // address order.
    const uint32_t first = (FirstPage_ + static_cast<uint32_t>(k)) << SlotBits;
    for (uint32_t i = 0; i < SlotsPerPage; ++i)
      if (Pages_[k]->Slots[i].Data != nullptr) List.push_back(first + i);
  }
}

bool TMemoryIOInterface::CheckPageValid(uint32_t Addr) {
  return Find(Addr) != nullptr;
}

bool TMemoryIOInterface::CheckBlockAddressValid(uint32_t Addr) {
  return Find(Addr) != nullptr;
}

uint32_t TMemoryIOInterface::GetNextMemoryBlockAddress(uint32_t Addr) {
  // Numbers grow with allocation, so the next number is the next block in
  // allocation order; this also holds when Addr itself was just released.
  for (uint64_t next = uint64_t{Addr} + 1; next < NextAddress_;) {
    const uint32_t page = static_cast<uint32_t>(next >> SlotBits);
    if (page < FirstPage_) {
      // Addresses below the table are skipped in one step; with 16 slots per page and FirstPage_
      // 2, the scan jumps from 6 to 32.
      next = uint64_t{FirstPage_} << SlotBits;
      continue;
    }
    if (page - FirstPage_ >= Pages_.size()) break;
    if (Pages_[page - FirstPage_] == nullptr) {
      // A dropped page in the middle of the table is skipped whole rather than slot by slot.
      next = uint64_t{page + 1} << SlotBits;
      continue;
    }
    if (Find(static_cast<uint32_t>(next)) != nullptr) return static_cast<uint32_t>(next);
    ++next;
  }
  // 0 is returned when no live block lies above Addr.
  return 0;
}

}  // namespace zel
