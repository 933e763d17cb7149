#pragma once
// Reads the SQL case files of tests/engine/sql/cases (format in the README
// there): a file's setup script and its cases, each a statement with the
// outcome it must have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Variants.h"

namespace zel::testing {

// The text of a value in a case file.
inline std::string SqlCaseValue(const plat::Variant& V) {
  if (V.IsNull() || V.IsEmpty()) return "NULL";
  return plat::VarToStr(V);
}

// The rows of an open dataset from its first: the texts Text gives its
// visible fields, joined by "|".
template <class FieldText>
std::vector<std::string> VisibleRows(plat::TDataSet& D, FieldText Text) {
  std::vector<std::string> rows;
  for (D.First(); !D.Eof(); D.Next()) {
    std::string row;
    bool first = true;
    for (int32_t i = 0; i < D.FieldCount(); ++i) {
      plat::TField& f = *D.Fields().Fields(i);
      if (!f.Visible()) continue;
      row += (first ? "" : "|") + Text(f);
      first = false;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A parameter's value as written: NULL, a whole number, a number with a
// point, or else a string ('quoted' where it could be read as one of those).
inline plat::Variant SqlCaseParam(const std::string& Text) {
  if (Text == "NULL") return plat::Variant();
  if (Text.size() >= 2 && Text.front() == '\'' && Text.back() == '\'')
    return plat::Variant(Text.substr(1, Text.size() - 2));
  int32_t whole = 0;
  if (plat::TryStrToInt(Text, whole)) return plat::Variant(whole);
  if (Text.find('.') != std::string::npos) {
    char* end = nullptr;
    const double d = std::strtod(Text.c_str(), &end);
    if (end != nullptr && *end == '\0') return plat::Variant(d);
  }
  return plat::Variant(Text);
}

inline std::string TrimCaseLine(const std::string& S) {
  const auto b = S.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return S.substr(b, S.find_last_not_of(" \t\r") - b + 1);
}

// The rest of Line after Word and a space, or nullopt when Line does not
// start with Word.
inline std::optional<std::string> AfterWord(const std::string& Line, const std::string& Word) {
  if (Line == Word) return std::string();
  if (Line.rfind(Word + " ", 0) != 0) return std::nullopt;
  return TrimCaseLine(Line.substr(Word.size() + 1));
}

struct SqlCase {
  enum TKind { kStatement, kQuery, kTable };
  std::string File;
  int Line = 0;
  TKind Kind = kStatement;
  std::string Statement;  // the SQL text, or the table's name for Table
  bool ExpectError = false;
  std::string ErrorText;            // a part of the error's text: "0x2601", a message
  std::optional<int32_t> Affected;  // "statement ok N"
  bool Ordered = true;              // query rows in order, or as a set
  int32_t MaxRecords = 0;
  // Run on a database file only (a memory table takes no index once made).
  bool DiskOnly = false;
  std::map<std::string, plat::Variant> Params;
  std::vector<std::string> Rows;
};

struct SqlCaseFile {
  std::string Name;
  // The script run before the first case; lines written "@disk ..." only
  // on a database file (a memory table takes no index once it is made).
  std::string Setup;
  std::string SetupFor(bool OnDisk) const {
    std::string out;
    std::size_t at = 0;
    while (at < Setup.size()) {
      const std::size_t end = Setup.find('\n', at);
      std::string line = Setup.substr(at, end - at);
      at = end + 1;
      if (auto rest = AfterWord(TrimCaseLine(line), "@disk")) {
        if (!OnDisk) continue;
        line = *rest;
      }
      out += line + "\n";
    }
    return out;
  }
  std::vector<SqlCase> Cases;
};

// A block's first line says what it is; a malformed one fails the test at
// its line rather than being skipped.
inline bool ReadCaseHeader(const std::string& Line, SqlCase& C, bool& IsSetup) {
  IsSetup = Line == "setup";
  if (IsSetup) return true;
  if (auto rest = AfterWord(Line, "statement")) {
    C.Kind = SqlCase::kStatement;
    if (auto text = AfterWord(*rest, "error")) {
      C.ExpectError = true;
      C.ErrorText = *text;
      return true;
    }
    if (auto count = AfterWord(*rest, "ok")) {
      if (!count->empty()) C.Affected = std::stoi(*count);
      return true;
    }
    return false;
  }
  if (auto rest = AfterWord(Line, "query")) {
    C.Kind = SqlCase::kQuery;
    if (auto text = AfterWord(*rest, "error")) {
      C.ExpectError = true;
      C.ErrorText = *text;
      return true;
    }
    C.Ordered = *rest != "set";
    return *rest == "set" || *rest == "ordered";
  }
  if (auto name = AfterWord(Line, "table")) {
    C.Kind = SqlCase::kTable;
    C.Statement = *name;
    return !name->empty();
  }
  return false;
}

inline SqlCaseFile ReadSqlCaseFile(const std::string& Path, const std::string& Name) {
  SqlCaseFile file;
  file.Name = Name;
  std::ifstream in(Path);
  EXPECT_TRUE(in.good()) << "cannot read " << Path;
  std::string line;
  int lineNo = 0;
  SqlCase current;
  enum { Between, Setup, Text, Rows } state = Between;
  const auto flush = [&] {
    if (state == Text || state == Rows) file.Cases.push_back(current);
    current = SqlCase();
    state = Between;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    const std::string t = TrimCaseLine(line);
    if (t.empty()) {
      flush();
      continue;
    }
    if (t[0] == '#' && state != Rows) continue;
    switch (state) {
      case Between: {
        bool isSetup = false;
        current.File = Name;
        current.Line = lineNo;
        if (!ReadCaseHeader(t, current, isSetup)) {
          ADD_FAILURE() << Name << ":" << lineNo << ": not a case: " << t;
          return file;
        }
        state = isSetup ? Setup : Text;
        if (current.Kind == SqlCase::kTable) state = Rows;
        break;
      }
      case Setup:
        if (auto shared = AfterWord(t, "@include")) {
          std::ifstream part(std::filesystem::path(Path).parent_path() / *shared);
          EXPECT_TRUE(part.good()) << Name << ":" << lineNo << ": cannot read " << *shared;
          for (std::string l; std::getline(part, l);) file.Setup += l + "\n";
        } else {
          file.Setup += line + "\n";
        }
        break;
      case Text:
        if (t == "----") {
          state = Rows;
        } else if (t == "@disk") {
          current.DiskOnly = true;
        } else if (auto v = AfterWord(t, "@maxrecords")) {
          current.MaxRecords = std::stoi(*v);
        } else if (auto p = AfterWord(t, "@param")) {
          const std::size_t eq = p->find('=');
          current.Params[p->substr(0, eq)] = SqlCaseParam(p->substr(eq + 1));
        } else {
          current.Statement += (current.Statement.empty() ? "" : "\n") + t;
        }
        break;
      case Rows:
        if (current.Kind == SqlCase::kTable && t == "----") break;
        current.Rows.push_back(t);
        break;
    }
  }
  flush();
  return file;
}

// Every case file of the folder, in name order.
inline std::vector<SqlCaseFile> ReadSqlCaseFiles() {
  const char* root = std::getenv("ZEL_TEST_SOURCE_DIR");
  const std::filesystem::path dir =
      std::filesystem::path(root != nullptr ? root : ".") / "tests/engine/sql/cases";
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".sql") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<SqlCaseFile> files;
  for (const auto& path : paths)
    files.push_back(ReadSqlCaseFile(path.string(), path.filename().string()));
  EXPECT_FALSE(files.empty()) << "no case files in " << dir;
  return files;
}

// Checks one case's outcome, saying how it differs.
inline void CheckSqlCase(const SqlCase& C, std::vector<std::string> Rows,
                         const std::string& Error) {
  if (C.ExpectError) {
    EXPECT_FALSE(Error.empty()) << "ran without the expected error \"" << C.ErrorText << "\"";
    EXPECT_NE(Error.find(C.ErrorText), std::string::npos)
        << "expected an error containing \"" << C.ErrorText << "\", got \"" << Error << "\"";
    return;
  }
  ASSERT_TRUE(Error.empty()) << Error;
  std::vector<std::string> expected = C.Rows;
  if (!C.Ordered) {
    std::sort(expected.begin(), expected.end());
    std::sort(Rows.begin(), Rows.end());
  }
  EXPECT_EQ(Rows, expected);
}

// Runs one case and checks its outcome: Run gives the rows or throws, and
// Describe gives the text of what it threw.
inline void RunSqlCase(const SqlCase& C, const std::function<std::vector<std::string>()>& Run,
                       const std::function<std::string(const std::exception&)>& Describe) {
  SCOPED_TRACE(C.File + ":" + std::to_string(C.Line) + ": " + C.Statement);
  std::vector<std::string> rows;
  std::string error;
  try {
    rows = Run();
  } catch (const std::exception& e) {
    error = Describe(e);
  }
  CheckSqlCase(C, rows, error);
}

// Runs every query case of the files whose names are given, through a
// runner that answers SELECTs only.
inline void RunSqlQueryCases(const std::vector<std::string>& Names,
                             const std::function<std::vector<std::string>(const SqlCase&)>& Run) {
  // A file renamed or emptied must not leave the caller running nothing.
  std::vector<std::string> found;
  int32_t ran = 0;
  for (const SqlCaseFile& file : ReadSqlCaseFiles()) {
    if (std::find(Names.begin(), Names.end(), file.Name) == Names.end()) continue;
    found.push_back(file.Name);
    for (const SqlCase& c : file.Cases) {
      if (c.Kind != SqlCase::kQuery) continue;
      RunSqlCase(
          c, [&] { return Run(c); }, [](const std::exception& e) { return e.what(); });
      ++ran;
    }
  }
  for (const std::string& name : Names)
    EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << "no case file " << name;
  EXPECT_GT(ran, 0);
}

}  // namespace zel::testing
