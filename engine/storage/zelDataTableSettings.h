#pragma once
// The settings of a table that its cursor shows before the table is open:
// kept apart from the table definition and the blob interface so that a
// header which only names them does not bring in fields, keys and stores.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/zelConsts.h"

namespace plat {
class TStream;
}

namespace zel {

// A table's page protection; stored by name in table definitions.
enum TEncryptionLevel : uint8_t { encNone, encWeak, encStrong };

inline constexpr int32_t DefaultBlobBlockSize = 512;

// Called before a blob is stored; may compress Source into Dest and set
// Mode and Value.
using TCompressBlobEvent =
    std::function<void(const std::string& FieldName, plat::TStream& Source, plat::TStream& Dest,
                       TDataCompressionMode& Mode, int32_t& Value)>;
// Called to decompress a blob stored with dcUsrCustom.
using TDecompressBlobEvent =
    std::function<void(const std::string& FieldName, plat::TStream& Source, plat::TStream& Dest,
                       TDataCompressionMode Mode, int32_t Value)>;

}  // namespace zel
