#pragma once
// The engine's constants: the error table that every engine error is looked
// up in, the named message texts (most of them the detail text of an error)
// and the ways a blob can be stored.

#include <array>
#include <cstdint>
#include <string_view>

namespace zel {

// One entry of the error table: a 16-bit code held in a 32-bit integer, and
// the text shown for it. Trailing blanks and spellings are part of the text.
struct ZelErr {
  int32_t Code;
  std::string_view Msg;
};

inline constexpr int32_t ZelErrCount = 318;
// The code of the "unknown" entry, which stands both first and last.
inline constexpr int32_t ZelErrUnknownCode = 0xFFFF;

// Entries 0 and 317 hold the unknown entry; entries 1 to 316 hold every code
// the engine raises, each exactly once, grouped by their high byte.
extern const std::array<ZelErr, ZelErrCount> ZelErrTable;

// The codes the engine raises, by name. Each stands in the error table; the
// comment, where it fits, is its table text.
inline constexpr int32_t ZelErrCannotOpenFile = 0x2101;    // Cannot open the requested file
inline constexpr int32_t ZelErrSystemFileIO = 0x2102;      // I/O error on a system file
inline constexpr int32_t ZelErrCorruption = 0x2103;        // Data structure corruption
inline constexpr int32_t ZelErrNotInitialized = 0x2180;    // System object is not initialized
inline constexpr int32_t ZelErrInvalidOperation = 0x2181;  // Operation is not valid on this object
inline constexpr int32_t ZelErrObjectInUse = 0x2182;       // The requested object is in use
inline constexpr int32_t ZelErrObjectNotFound = 0x2183;  // The requested object could not be found
inline constexpr int32_t ZelErrObjectExists = 0x2184;    // The requested object already exists
inline constexpr int32_t ZelErrInternal = 0x2185;
inline constexpr int32_t ZelErrCannotCreateDatabase = 0x2186;
inline constexpr int32_t ZelErrRecordDeleted = 0x2204;    // Record Deleted/Key Modified
inline constexpr int32_t ZelErrRecordNotFound = 0x2206;   // Record was not found
inline constexpr int32_t ZelErrCorruptHeader = 0x2301;    // Corrupt Header
inline constexpr int32_t ZelErrIndexCorrupt = 0x2305;     // Index is corrupt
inline constexpr int32_t ZelErrCorruptLockFile = 0x2306;  // Corrupt lock file
inline constexpr int32_t ZelErrDiskRead = 0x2401;         // Disk read failure
inline constexpr int32_t ZelErrDiskWrite = 0x2402;        // Disk write failure
inline constexpr int32_t ZelErrFileCopy = 0x2480;         // File copy failed
inline constexpr int32_t ZelErrTooManyClients = 0x250E;   // Too many clients
inline constexpr int32_t ZelErrTooManyIndexesInCreate = 0x250F;
inline constexpr int32_t ZelErrFieldCountInCreate = 0x2514;
inline constexpr int32_t ZelErrFileSizeLimit = 0x2580;
inline constexpr int32_t ZelErrTableLimit = 0x2581;   // The database table limit has been reached
inline constexpr int32_t ZelErrKeyTooLarge = 0x2582;  // Key size too large
inline constexpr int32_t ZelErrTooManyIndexes = 0x2584;      // Too many indexes
inline constexpr int32_t ZelErrNameOutOfRange = 0x2585;      // The object name is out of range
inline constexpr int32_t ZelErrInvalidFieldLength = 0x2586;  // The field length is invalid
inline constexpr int32_t ZelErrSQL = 0x25AD;                 // SQL Error
inline constexpr int32_t ZelErrMultipleRows = 0x25B2;
inline constexpr int32_t ZelErrMultipleColumns = 0x25B8;
inline constexpr int32_t ZelErrKeyViolation = 0x2601;      // Key violation
inline constexpr int32_t ZelErrBelowMinimum = 0x2602;      // Min val check failed
inline constexpr int32_t ZelErrAboveMaximum = 0x2603;      // Max val check failed
inline constexpr int32_t ZelErrFieldRequired = 0x2604;     // Field value required
inline constexpr int32_t ZelErrNumberOutOfRange = 0x2701;  // Number out of range (e.g field no)
inline constexpr int32_t ZelErrInvalidParameter = 0x2702;  // Generic invalid parameter
inline constexpr int32_t ZelErrInvalidFileName = 0x2703;   // Invalid file name
inline constexpr int32_t ZelErrFileNotFound = 0x2704;      // File not found
inline constexpr int32_t ZelErrInvalidModify = 0x270C;     // Invalid modify request
inline constexpr int32_t ZelErrIndexNotFound = 0x270D;     // Index does not exist
inline constexpr int32_t ZelErrInvalidFieldType = 0x2710;  // Invalid field type
inline constexpr int32_t ZelErrInvalidLogin = 0x271F;      // Invalid password/username given
inline constexpr int32_t ZelErrBookmark = 0x2725;
inline constexpr int32_t ZelErrNoSuchTable = 0x2728;         // No such table
inline constexpr int32_t ZelErrIndexExists = 0x272B;         // Index already exists
inline constexpr int32_t ZelErrInvalidBlobLength = 0x272D;   // Invalid Blob Length
inline constexpr int32_t ZelErrTableOpen = 0x272F;           // Table is open
inline constexpr int32_t ZelErrBadUserOrPassword = 0x2734;   // Bad user name or password
inline constexpr int32_t ZelErrInvalidFieldName = 0x2736;    // Invalid field name
inline constexpr int32_t ZelErrInvalidTableName = 0x2737;    // Invalid table name
inline constexpr int32_t ZelErrReservedName = 0x2739;        // Name is reserved
inline constexpr int32_t ZelErrInvalidFilter = 0x2743;       // Invalid filter/filter expression
inline constexpr int32_t ZelErrInvalidTableDelete = 0x2745;  // Invalid table delete request
inline constexpr int32_t ZelErrInvalidTimeValue = 0x274A;    // Invalid time value
inline constexpr int32_t ZelErrInvalidDateValue = 0x274B;    // Invalid date value
inline constexpr int32_t ZelErrInvalidProcedure = 0x2751;    // Invalid procedure name
inline constexpr int32_t ZelErrNoConnection = 0x2780;
inline constexpr int32_t ZelErrNotConnected = 0x2781;
inline constexpr int32_t ZelErrNoSuchField = 0x2784;          // No such field
inline constexpr int32_t ZelErrFieldNotIndexable = 0x2785;    // Field type cannot be indexed
inline constexpr int32_t ZelErrInvalidDatabaseName = 0x2786;  // Database name is invalid
inline constexpr int32_t ZelErrInvalidTableRename = 0x2787;   // Invalid table rename request
inline constexpr int32_t ZelErrConnected = 0x2788;
inline constexpr int32_t ZelErrNeedsExclusive = 0x2789;
inline constexpr int32_t ZelErrInTransaction = 0x278A;
inline constexpr int32_t ZelErrCannotEdit = 0x278B;    // The requested object cannot be edited
inline constexpr int32_t ZelErrCannotDelete = 0x278C;  // The requested object cannot be deleted
inline constexpr int32_t ZelErrInvalidGeneratorName = 0x278D;  // The generator name is invalid
inline constexpr int32_t ZelErrNoPriorLock = 0x2808;
inline constexpr int32_t ZelErrLockTimeout = 0x2809;
inline constexpr int32_t ZelErrTransactionAlreadyActive = 0x2810;  // Transaction already active
inline constexpr int32_t ZelErrNoTransaction = 0x2811;     // There are no active transactions
inline constexpr int32_t ZelErrReadOnlyDatabase = 0x2905;  // Database is read-only
inline constexpr int32_t ZelErrNoPrivilege = 0x2980;
inline constexpr int32_t ZelErrNotABlob = 0x2A01;       // Field is not a blob
inline constexpr int32_t ZelErrNotApplicable = 0x2A04;  // Operation not applicable
inline constexpr int32_t ZelErrWrongTableType = 0x2A0E;
inline constexpr int32_t ZelErrInMemoryDatabase = 0x2A80;
inline constexpr int32_t ZelErrNoSuchFile = 0x2B02;     // No such file or directory
inline constexpr int32_t ZelErrFileExists = 0x2B23;     // The file already exists
inline constexpr int32_t ZelErrDatabaseLevel = 0x2F09;  // Higher database level required
inline constexpr int32_t ZelErrTableExists = 0x3304;    // Table already exists

// How a blob is stored; the value is kept in stored records, so the order is
// fixed.
enum TDataCompressionMode : uint8_t { dcNone, dcZelZLib, dcZelCustom, dcUsrCustom };

// The named message texts. Each also has a numeric identifier, listed in
// ZelResTexts.
extern const char* const SzelSelectDistinctInvalidColumnType;
extern const char* const SZelParameterNotFound;
extern const char* const SZelInvalidVersion;
extern const char* const SZelTrue;
extern const char* const SZelFalse;
extern const char* const SzelAggFuncDataError;
extern const char* const SzelOrderByColumnNotPresent;
extern const char* const SzelOrderByColumnIndexOutOfRange;
extern const char* const SzelUnionResultSetFailed;
extern const char* const SzelUnionColumnCountError;
extern const char* const SzelUnionStatementIncorrectlyTerminated;
extern const char* const SzelOnlySinglePrimaryIndexAllowed;
extern const char* const SzelCannotDeletePrimaryIndex;
extern const char* const SzelBlobCompressionModeNotRecognised;
extern const char* const SzelSelectinFromNotSupported;
extern const char* const SzelUpdateStatmentSyntaxError;
extern const char* const SzelUpdateMissingColumnReference;
extern const char* const SzelMissingAssignmentToken;
extern const char* const SzelInvalidCreateStatement;
extern const char* const SzelInvalidAlterTableStatement;
extern const char* const SzelInvalidDropStatement;
extern const char* const SzelDataTypeInvalid;
extern const char* const SzelMissingOnToken;
extern const char* const SzelNoIndexColumnsSpecified;
extern const char* const SzelTableExists;
extern const char* const SzelTableNotFound;
extern const char* const SzelEmptySQLStatement;
extern const char* const SzelMissingTableReference;
extern const char* const SzelResultSetLimitExceededFmt;
extern const char* const SzelDataFormatErrorFmt;
extern const char* const SzelSelectDistinctMaxColsLimit;
extern const char* const SzelGroupByColumnNotFound;
extern const char* const SzelParamsNotSupported;
extern const char* const SzelParamNotFound;
extern const char* const SzelHavingColumnNotFoundFmt;
extern const char* const SzelNoGroupByClause;
extern const char* const SzelHavingFieldNotInResult;
extern const char* const SzelSelectTokenMissing;
extern const char* const SzelInsertStatmentSyntaxError;
extern const char* const SzelMissingColumnSpecifier;
extern const char* const SzelExprSubqueriesNotSupported;
extern const char* const SzelUnrecognizedSQLStatement;
extern const char* const SzelInsertColumnsCountMismatch;
extern const char* const SzelNoInsertColumnsSpecified;
extern const char* const SzelSQLStatmentCannotbeExecuted;
extern const char* const SzelSQLStatmentCannotbeOpened;
extern const char* const SzelDeleteStatmentSyntaxError;
extern const char* const SzelMissingASOperatorInCASTExpr;
extern const char* const SzelInvalidFieldinEXTRACTExpr;
extern const char* const SzelMissingFROMinEXTRACTExpr;
extern const char* const SzelInvalidValeExprInEXTRACTExpr;
extern const char* const SzelExprBadScope;
extern const char* const SzelIndexNotFound;
extern const char* const SzelDuplicateIndex;
extern const char* const SzelDuplicateField;
extern const char* const SzelFieldNotFound;
extern const char* const SzelFieldNotValidInExpression;
extern const char* const SzelTableOrFieldNotFound;
extern const char* const SzelTypeConversionErr;
extern const char* const SzelColumnNameErr;
extern const char* const SzelGroupByTerminateErr;
extern const char* const SzelColumnNameMissingErr;
extern const char* const SzelNonAggColumnNotInGroupBy;
extern const char* const SzelOrderByTerminateErr;
extern const char* const SzelDataTypeUnknown;
extern const char* const SzelDataTypeSpecErr;
extern const char* const SzelDataypeScaleErr;
extern const char* const SzelRParenMissing;
extern const char* const SzelLParenMissing;
extern const char* const SzelBetweenPredErr;
extern const char* const SzelExprNoRParenOrComma;
extern const char* const SzelEmptyINList;
extern const char* const SzelExprTypeMismatch;
extern const char* const SzelExprArithNotSupported;
extern const char* const SzelSUBSTRINGInvalid;
extern const char* const SzelExprTerminatedIncorrectly;
extern const char* const SzelInvalidToken;
extern const char* const SzelEmptyExpr;
extern const char* const SzelCharExprInvalidExprDataType;
extern const char* const SzelMaxLimitFmt;
extern const char* const SzelNoEncryptionSupport;
extern const char* const SzelMastDetError;
extern const char* const SzelMDetFldError;
extern const char* const SzelDBFileVersionFmt;
extern const char* const SzelDBOperationCannotBePerformed;
extern const char* const SzelPWordExpired;
extern const char* const SzelTableReadLockErr;
extern const char* const SzelTableWriteLockErr;
extern const char* const SzelRecordLockErr;
extern const char* const SzelLckFileLockErr;
extern const char* const SzelTransactionLockErr;
extern const char* const SzelGeneratorNameFmt;
extern const char* const SzelTable;
extern const char* const SzelField;
extern const char* const SzelIndexFieldOutOfRange;
extern const char* const SzelErrorAnonBaseMsg;
extern const char* const SzelErrorAnonCustomMsg;
extern const char* const SzelFmtIndexNotFoundError;
extern const char* const SzelMasterKeyLabel;
extern const char* const SzelPasswordLabel;
extern const char* const SzelUsernameLabel;
extern const char* const SzelLoginPrompt;
extern const char* const SzelFileVersionDoesNotSupportOperation;
extern const char* const SzelOffsetValueIsOutOfRange;
extern const char* const SzelObjectNotAssigned;
extern const char* const SzelIndexFmt;
extern const char* const SzelValueInvalidFmt;
extern const char* const SzelValueOutOfRangeFmt;
extern const char* const SzelStringInvalidFmt;
extern const char* const SzelTableInUseFmt;
extern const char* const SzelCorruptEncryptionKey;

// A named text with its identifier (65424 to 65535; 65439 is unassigned).
struct ZelResText {
  int32_t Id;
  const char* Name;
  const char* Text;
};

inline constexpr int32_t ZelResTextCount = 111;
// Every named text, by ascending identifier.
extern const std::array<ZelResText, ZelResTextCount> ZelResTexts;

}  // namespace zel
