/*
 * Interprets a small set of batch-file commands without a shell. ParseBatch splits the text into
 * lines and turns each recognised line into a TBatchCommand, dropping echo and remark lines and
 * upper-casing labels and jump targets. It then checks that every jump target names a label.
 * RunBatch walks that list with a program counter, doing deletes and moves through the platform
 * file calls and following jumps. Backward jumps are counted against loopRounds and each is
 * followed by a pause, so a retry loop in the script ends after a bounded number of rounds.
 */
#include "platform/win/BatchFiles.h"

#include "platform/os/Os.h"
#include "platform/rtl/Strings.h"
#include "platform/win/WinFiles.h"

namespace plat::win {

namespace {

// The words of a line; a quoted word keeps its blanks.
std::vector<std::string> Words(const std::string& line) {
  // Blanks and tabs separate words. For example DEL "C:\a b" gives DEL and C:\a b, and "a"b gives
  // a then b, because reading resumes right after the closing quote. An unclosed quote takes the
  // rest of the line as one word.
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) break;
    std::string word;
    if (line[pos] == '"') {
      const size_t close = line.find('"', pos + 1);
      word = line.substr(pos + 1, close == std::string::npos ? std::string::npos : close - pos - 1);
      pos = close == std::string::npos ? line.size() : close + 1;
    } else {
      while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') word += line[pos++];
    }
    words.push_back(word);
  }
  return words;
}

// Only word is upper-cased, so keyword must already be given in upper case.
bool Is(const std::string& word, const char* keyword) {
  return UpperCase(word) == keyword;
}

bool DeleteTree(const std::string& path) {
  // A plain file is deleted directly. A path that is neither a file nor a directory counts as
  // already gone, so the result is true.
  if (FileExists(path)) return DeleteFile(path);
  if (!DirectoryExists(path)) return true;
  for (const TWinFindData& f : FindFiles(path + "\\*.*")) {
    const std::string child = path + "\\" + f.Name;
    if ((f.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      DeleteTree(child);
    } else {
      // Attributes are reset first so that read-only files can be deleted. Failures on children
      // are ignored; the result is only that of removing the directory itself, which fails if
      // anything was left inside.
      SetFileAttributes(child, FILE_ATTRIBUTE_NORMAL);
      DeleteFile(child);
    }
  }
  return RemoveDirectory(path);
}

}  // namespace

bool ParseBatch(const std::string& text, std::vector<TBatchCommand>& commands, std::string& error) {
  commands.clear();
  std::vector<std::string> lines;
  size_t start = 0;
  // Using <= makes the text after the last newline a line of its own; after a trailing newline
  // that line is empty and is skipped below.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(Trim(text.substr(start, end - start)));
    start = end + 1;
  }
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const std::vector<std::string> w = Words(line);
    TBatchCommand c;
    // A label line is tested before its words. The whole rest of the line, trimmed and
    // upper-cased, becomes the label, so ":done " and ":DONE" name the same label.
    if (line[0] == ':') {
      c.Kind = TBatchCommand::bcLabel;
      c.First = UpperCase(Trim(line.substr(1)));
    } else if (Is(w[0], "@ECHO") || Is(w[0], "REM")) {
      continue;
    } else if ((Is(w[0], "ERASE") || Is(w[0], "DEL")) && w.size() == 2) {
      c.Kind = TBatchCommand::bcErase;
      c.First = w[1];
    } else if (Is(w[0], "DELTREE") && w.size() == 3 && Is(w[1], "/Y")) {
      c.Kind = TBatchCommand::bcDelTree;
      c.First = w[2];
    } else if (Is(w[0], "MOVE") && w.size() == 3) {
      c.Kind = TBatchCommand::bcMove;
      c.First = w[1];
      c.Second = w[2];
    } else if (Is(w[0], "GOTO") && w.size() == 2) {
      c.Kind = TBatchCommand::bcGoto;
      c.First = UpperCase(w[1]);
    } else if (Is(w[0], "IF") && w.size() == 5 && Is(w[1], "EXIST") && Is(w[3], "GOTO")) {
      c.Kind = TBatchCommand::bcIfExist;
      c.First = w[2];
      c.Second = UpperCase(w[4]);
    } else if (Is(w[0], "IF") && w.size() == 6 && Is(w[1], "NOT") && Is(w[2], "EXIST") &&
               Is(w[4], "GOTO")) {
      c.Kind = TBatchCommand::bcIfNotExist;
      c.First = w[3];
      c.Second = UpperCase(w[5]);
    } else {
      error = line;
      return false;
    }
    commands.push_back(c);
  }
  // A second pass runs after all labels are known, so forward jumps resolve. The first missing
  // target sets error to "GOTO " plus that target; commands keeps what was parsed.
  for (const TBatchCommand& c : commands) {
    const std::string* target =
        c.Kind == TBatchCommand::bcGoto                                               ? &c.First
        : c.Kind == TBatchCommand::bcIfExist || c.Kind == TBatchCommand::bcIfNotExist ? &c.Second
                                                                                      : nullptr;
    if (target == nullptr) continue;
    bool found = false;
    for (const TBatchCommand& l : commands) {
      found = found || (l.Kind == TBatchCommand::bcLabel && l.First == *target);
    }
    if (!found) {
      error = "GOTO " + *target;
      return false;
    }
  }
  return true;
}

// Returns how many commands were taken. That count includes labels and the jump that ended the
// run.
int RunBatch(const std::vector<TBatchCommand>& commands, int loopRounds, uint32_t loopWaitMs) {
  int run = 0;
  int rounds = 0;
  size_t pc = 0;
  // Searches from the start and takes the first matching label. Only a target before the current
  // position counts as a round. With loopRounds 2, the third backward jump returns false without
  // sleeping and ends the run. The result is also false when no label matches.
  auto jump = [&](const std::string& label) {
    for (size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].Kind == TBatchCommand::bcLabel && commands[i].First == label) {
        if (i < pc) {
          if (++rounds > loopRounds) return false;
          Sleep(loopWaitMs);
        }
        pc = i;
        return true;
      }
    }
    return false;
  };
  while (pc < commands.size()) {
    const TBatchCommand& c = commands[pc];
    ++run;
    // pc moves on before the command runs. An ordinary command then continues with the next entry,
    // and a jump can overwrite pc with its label's index.
    ++pc;
    switch (c.Kind) {
      case TBatchCommand::bcErase:
        // Results of the file calls are ignored, so a failed delete or move does not stop the
        // script. Only the IF EXIST forms can react to what is left on disk.
        DeleteFile(c.First);
        break;
      case TBatchCommand::bcDelTree:
        DeleteTree(c.First);
        break;
      case TBatchCommand::bcMove:
        // An existing target is replaced, and the move may copy across volumes.
        MoveFileEx(c.First, c.Second, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
        break;
      case TBatchCommand::bcGoto:
        if (!jump(c.First)) return run;
        break;
      case TBatchCommand::bcIfExist:
      case TBatchCommand::bcIfNotExist: {
        const bool exists = FileExists(c.First) || DirectoryExists(c.First);
        // IF EXIST jumps when the path is present and IF NOT EXIST jumps when it is absent.
        // Otherwise the command falls through to the next one.
        if (exists == (c.Kind == TBatchCommand::bcIfExist) && !jump(c.Second)) return run;
        break;
      }
      case TBatchCommand::bcLabel:
        break;
    }
  }
  return run;
}

}  // namespace plat::win
