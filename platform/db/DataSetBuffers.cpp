// TDataSet: the ring of record buffers and navigation over it.

#include <algorithm>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/ScopeGuard.h"

namespace plat {

namespace {

// No grid shows more rows than this; a larger request is cut to it.
constexpr int32_t kMaxBufferCount = 1024;

}  // namespace

// The scratch buffer sits just past the filled records: buffers_ holds bufferCount_ + 1 entries
// and recordCount_ never exceeds bufferCount_, so index recordCount_ stays in range. Fetches land
// here before they are moved into the window. The result is null while no buffers are allocated.
TRecordBuffer TDataSet::TempBuffer() const {
  if (buffers_.empty()) return nullptr;
  return buffers_[static_cast<size_t>(recordCount_)];
}

// Empties the window without freeing any buffer. currentRecord_ -1 marks the underlying cursor as
// sitting on no buffered record, and bof_ and eof_ both hold until a fetch succeeds.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Called once the first record has been fetched into buffers_[0], which is the scratch of an empty
// window; that record becomes the only record and the active one.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves one buffer pointer from CurIndex to NewIndex and shifts those between by one slot; no
// record data is copied. With buffers A B C D, MoveBuffer(0, 3) gives B C D A and MoveBuffer(3, 0)
// gives D A B C.
void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  // A ring of one record and the scratch buffer: every step of it swaps them.
  if (CurIndex - NewIndex == 1 || NewIndex - CurIndex == 1) {
    std::swap(buffers_[static_cast<size_t>(CurIndex)], buffers_[static_cast<size_t>(NewIndex)]);
    return;
  }
  auto first = buffers_.begin();
  if (CurIndex < NewIndex)
    std::rotate(first + CurIndex, first + CurIndex + 1, first + NewIndex + 1);
  else
    std::rotate(first + NewIndex, first + CurIndex, first + CurIndex + 1);
}

// A buffer that FreeRecordBuffer fails on is still released through FreeRecordMem, so the loop
// reaches every buffer and no exception leaves this noexcept function.
void TDataSet::FreeBuffers() noexcept {
  for (TRecordBuffer& buffer : buffers_) {
    if (buffer == nullptr) continue;
    try {
      FreeRecordBuffer(buffer);
    } catch (...) {
      FreeRecordMem(buffer);
    }
    buffer = nullptr;
  }
  buffers_.clear();
  bufferCount_ = 0;
  calcBuffer_ = nullptr;
  ClearBuffers();
}

void TDataSet::UpdateBufferCount() {
  // The window takes the largest BufferCount asked by any link of any source, with a floor of 1.
  // For example, links asking for 1 and 12 give 12.
  if (!IsCursorOpen()) return;
  int32_t count = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->links_) count = std::max(count, link->BufferCount());
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int32_t Value) {
  Value = std::clamp(Value, 1, kMaxBufferCount);
  if (Value == bufferCount_ && !buffers_.empty()) return;
  const bool first = buffers_.empty();
  if (first) ClearBuffers();
  if (!first && Value < bufferCount_) {
    // Keep the active record inside the smaller window.
    const int32_t drop = activeRecord_ - (Value - 1);
    // Example: Value 3, activeRecord_ 5 and recordCount_ 8 give drop 3. The first 8 buffers rotate
    // left by 3, so records 3..7 sit at 0..4 with the active one at 2, and the count is then cut
    // to 3. A currentRecord_ that pointed at a dropped record becomes -1.
    if (drop > 0) {
      std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + recordCount_);
      activeRecord_ -= drop;
      recordCount_ -= drop;
      currentRecord_ = currentRecord_ >= drop ? currentRecord_ - drop : -1;
    }
    if (recordCount_ > Value) {
      recordCount_ = Value;
      if (currentRecord_ >= Value) CursorPosChanged();
    }
    // Buffers 0..Value stay, which is Value records plus the scratch.
    for (size_t i = static_cast<size_t>(Value) + 1; i < buffers_.size(); ++i)
      FreeRecordBuffer(buffers_[i]);
    buffers_.resize(static_cast<size_t>(Value) + 1);
    bufferCount_ = Value;
  } else {
    // Reserved first, so that adding a buffer cannot fail after allocating it.
    buffers_.reserve(static_cast<size_t>(Value) + 1);
    while (buffers_.size() < static_cast<size_t>(Value) + 1) {
      TRecordBuffer buffer = AllocRecordBuffer();
      if (buffer == nullptr) DatabaseError("Record buffer not allocated", this);
      buffers_.push_back(buffer);
    }
    bufferCount_ = Value;
    GetNextRecords();
  }
  // The links learn the new window size so they can recompute the rows they show.
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->links_) link->UpdateRange();
}

// ---- the cursor ----

void TDataSet::SetCurrentRecord(int32_t Index) {
  // currentRecord_ tracks the buffer the underlying cursor sits on. The flag of the target buffer
  // says how to reach it: a real record by its bookmark, a BOF or EOF marker by moving to the
  // start or the end.
  if (currentRecord_ == Index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = Index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  if (buffers_.empty()) return false;
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    // The cursor is first put on the last buffered record so the fetch continues from there. In
    // insert state, when that record is the active one and is flagged bfCurrent, gmCurrent fetches
    // the record the cursor is on instead of the next one.
    SetCurrentRecord(recordCount_ - 1);
    if (state_ == dsInsert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  // With room left, the filled scratch becomes a record and the next slot becomes the scratch. In
  // a full ring the first record's buffer becomes the scratch, so A B C S gives B C S A.
  // activeRecord_ is left as it is, and the caller decides which record is active.
  if (recordCount_ == 0)
    ActivateBuffers();
  else if (recordCount_ < bufferCount_)
    ++recordCount_;
  else
    MoveBuffer(0, recordCount_);
  currentRecord_ = recordCount_ - 1;
  return true;
}

// Returns how many records were added; it stops when the window is full or a fetch fails.
int32_t TDataSet::GetNextRecords() {
  int32_t count = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
  return count;
}

// Mirrors GetNextRecord: it fetches the record before the first buffered one, then moves the
// filled scratch to the front. In a full ring A B C S gives S A B C, and the last record's buffer
// becomes the scratch. Otherwise activeRecord_ grows by one so it follows its record.
bool TDataSet::GetPriorRecord() {
  if (buffers_.empty()) return false;
  if (recordCount_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t count = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::Resync(TResyncMode Mode) {
  if (buffers_.empty()) return;  // no cursor: nothing to show
  // The record the cursor now sits on is read into the scratch. Without rmExact, a lost record is
  // replaced by its next neighbour or else its prior one, and when none exists the window is
  // emptied.
  TRecordBuffer temp = buffers_[static_cast<size_t>(recordCount_)];
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(temp, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(temp, gmCurrent, false) != grOK && GetRecord(temp, gmNext, false) != grOK &&
             GetRecord(temp, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // This is the number of rows to keep above the found record. rmCenter puts it mid-window, so
  // bufferCount_ 10 gives 4; otherwise the record keeps its current row.
  int32_t count = Mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  // Listeners hear of the change even when a refill throws.
  const auto changed = OnScopeExit([this] { DataEvent(deDataSetChange, 0); });
  while (count > 0 && GetPriorRecord()) --count;
  // Records below fill the rest of the window. Records above are fetched again when the end of the
  // data left room, for example near the last record.
  GetNextRecords();
  GetPriorRecords();
}

// ---- navigation ----

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // An empty window makes GetNextRecord activate the first fetched record at row 0.
  ClearBuffers();
  {
    // The guard runs on any exit. It restores bof_ after ActivateBuffers cleared it and tells
    // listeners even if a fetch throws, while DoAfterScroll is reached only on success.
    const auto changed = OnScopeExit([this] {
      bof_ = true;
      DataEvent(deDataSetChange, 0);
    });
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  }
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  {
    const auto changed = OnScopeExit([this] {
      eof_ = true;
      DataEvent(deDataSetChange, 0);
    });
    InternalLast();
    // GetPriorRecord raises activeRecord_ with each record added above, so the last record stays
    // active.
    GetPriorRecord();
    GetPriorRecords();
  }
  DoAfterScroll();
}

// Returns the signed number of rows actually moved. Asking for 5 with 2 rows left before the end
// returns 2 and sets eof_. Moving toward an end that was already reached returns 0.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !eof_) || (Distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int32_t oldRecordCount = recordCount_;
    // scrollCount counts full-ring shifts: minus one for each record fetched below and plus one
    // for each record fetched above. Its value is sent with the scroll event.
    int32_t scrollCount = 0;
    {
      // Taken at every step of a walk: a guard that asks nothing of the
      // exceptions in flight.
      auto changed = UntilDismissed([this] { DataEvent(deDataSetChange, 0); });
      while (Distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          // A full ring drops its first record and the active one stays last.
          const bool full = recordCount_ >= bufferCount_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          // When the ring was not full, GetNextRecord grew the window and the new last record
          // becomes active.
          if (full)
            --scrollCount;
          else
            activeRecord_ = recordCount_ - 1;
        }
        --Distance;
        ++moved;
      }
      while (Distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          const bool full = recordCount_ >= bufferCount_;
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          if (full)
            ++scrollCount;
          else
            activeRecord_ = 0;
        }
        ++Distance;
        --moved;
      }
      changed.Dismiss();
    }
    // A window that grew needs a full redraw. Otherwise listeners can scroll by scrollCount, which
    // is -2 after two fetches past the end of a full window.
    if (recordCount_ != oldRecordCount)
      DataEvent(deDataSetChange, 0);
    else
      DataEvent(deDataSetScroll, scrollCount);
    DoAfterScroll();
  }
  return moved;
}

}  // namespace plat
