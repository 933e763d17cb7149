#pragma once
// The contents of each table of a database file, checked from the file's
// bytes against the table definitions that the catalogue rows hold (the
// catalogue tables' own layout is known here as a constant):
//  - records: every block of a table's record store is a record in use of
//    that table or free, and its free-block runs are walked and valid;
//  - blobs: every blob value of a record in use is a sound chain of the
//    table's blob store, no block belongs to two chains, and every other
//    block of the store is free;
//  - indexes: each index slot's tree keeps the tree's rules and its keys are
//    in order (compared as the engine compares them: nulls first,
//    descending and case-insensitive fields, the table's sort order); its
//    leaves hold exactly the keys built from the table's records in use,
//    each record once; and a search from the root for each record's key
//    reaches that record's entry;
//  - pages: every index page belongs to exactly one tree, and no tree
//    reaches a page that the map gives to anything else or marks free.
// Tables whose pages are encrypted are left to the map checks. Problems
// name the table, the index and the page.

#include "support/IntegrityCheck.h"
#include "support/IntegrityCheckStores.h"

namespace testsupport {

// Call from inside a check that IntegrityCheck::Run performs, on a file
// whose catalogue is not encrypted.
void CheckTableContents(IntegrityCheck& Check, StoreCheck& Stores);

}  // namespace testsupport
