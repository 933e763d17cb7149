// Writes doc/errors.md from the engine's error table, so that the list a
// host reads is the one the engine raises from:
//   zel_errors_reference FILE           writes FILE
//   zel_errors_reference --check FILE   fails when FILE is not what it would write
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/storage/zelConsts.h"

namespace {

std::string Reference() {
  std::ostringstream out;
  out << "# Error codes and messages\n\n"
         "Generated from the engine's error table by `zel_errors_reference`; do not edit.\n\n"
         "Every engine error reaches a host as `zel::EZelDatabaseError`: `ErrorCode()` is the\n"
         "code below, `what()` the message, followed by the detail the raising place adds\n"
         "(a table, a field, the SQL parser's errors). Codes are grouped by their high byte.\n\n"
         "| code | message |\n|---|---|\n";
  // The unknown entry stands first and last; it is listed once, at the end.
  for (std::size_t i = 1; i < zel::ZelErrTable.size(); ++i) {
    const zel::ZelErr& e = zel::ZelErrTable[i];
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(e.Code));
    std::string msg;
    for (const char c : e.Msg) msg += c == '|' ? std::string("\\|") : std::string(1, c);
    while (!msg.empty() && msg.back() == ' ') msg.pop_back();
    out << "| " << code << " | " << msg << " |\n";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: zel_errors_reference [--check] FILE\n");
    return 2;
  }
  const std::string file = argv[argc - 1];
  if (check) {
    std::ifstream in(file, std::ios::binary);
    const std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (have == Reference()) return 0;
    std::fprintf(stderr, "%s is out of date: build the target errors_reference to write it again\n",
                 file.c_str());
    return 1;
  }
  std::ofstream(file, std::ios::binary) << Reference();
  return 0;
}
