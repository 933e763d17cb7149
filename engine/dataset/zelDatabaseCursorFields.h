#pragma once
// The cursor's internal fields by number, inline for the engine's own
// sources: every field read of every row comes through here. The cursor's
// header only declares them, so that a host including it does not compile
// the record manager; a source that calls them includes this header.

#include <cstdint>

#include "engine/dataset/zelDatabaseCursor.h"
#include "engine/storage/zelDataFields.h"
#include "engine/storage/zelDataRecords.h"

namespace zel {

inline int32_t TZelDataSet::GetInternalFieldCount() const {
  return RecordMgr_->InternalFields().Count();
}

inline TInternalFieldItem* TZelDataSet::GetInternalField(int32_t FieldNo) const {
  const TInternalFields& fields = RecordMgr_->InternalFields();
  if (FieldNo < 0 || FieldNo >= fields.Count()) InternalFieldNoError(FieldNo);
  return static_cast<TInternalFieldItem*>(fields.Items(FieldNo));
}

inline void TZelDataSet::CheckFieldReadable(const TInternalFieldItem& Field) const {
  if ((Field.PrivilegeFlags() & opReadDataBit) == 0) RefuseFieldRead(Field);
}

}  // namespace zel
