#pragma once
// What a host of the engine's shared library includes. The library shows
// only what is marked ZEL_API (engine) or PLAT_API (the platform classes the
// engine's public classes stand on); everything else stays inside it.
//
// The database component TZelDataBase (with its security manager and
// privileges), the table component TZelTable and the SQL query component
// TZelQuery with the dataset framework they stand on (fields, parameters,
// field and index definitions, data sources), the login dialog, and the
// engine's exception with its error codes.
//
// The storage engine beneath them (the database file and its transactions,
// table definitions and their managers, records, blob chains, B-tree
// indexes, the engine log, checksums and digests) is installed beside this
// header for a host that drives it itself: it includes those headers by
// name (engine/storage/zelDisk.h, zelDataUnit.h, zelIndexUnit.h,
// zelInterfaceUnit.h, zelTableMgrUnit.h, zelCommon.h, zelCrypt.h). This
// header keeps them out so that a host compiles only what it uses.
//
// How long what a host holds lives:
//  - a TField* of a table or query lives until the dataset closes; take it
//    again after the next Open;
//  - a TParam* of a query lives as long as the query's SQL text names it;
//    running, preparing, opening and closing keep it, a new SQL text keeps
//    the names it still holds, SetParams makes them anew.

#include "zel15rd5_version.h"

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseTable.h"
#include "engine/dataset/zelPwDlg.h"
#include "engine/sql/zelSQL.h"
#include "engine/storage/zelCommonError.h"
