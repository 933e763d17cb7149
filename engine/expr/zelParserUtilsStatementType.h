#pragma once
// What kind of statement a query's SQL text is (TZelQuery::GetSQLStatementType).

#include <cstdint>

namespace zel {

enum TZelSQLStatementType : uint8_t {
  zsSQLUnknown,
  zsSQLExprOnly,
  zsSQLSelect,
  zsSQLInsert,
  zsSQLDelete,
  zsSQLUpdate,
  zsSchemaManipulation
};

}  // namespace zel
