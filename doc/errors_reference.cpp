// Writes the table of every code at the end of doc/errors.md from the
// engine's error table, so that the list a host reads is the one the engine
// raises from. What stands before the table's marker line is written by
// hand and kept:
//   zel_errors_reference FILE           writes the table into FILE
//   zel_errors_reference --check FILE   fails when FILE's table is not what it would write
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/storage/zelConsts.h"

namespace {

// The line that starts the generated part.
constexpr const char* Marker =
    "<!-- Written from the engine's error table by the errors_reference target; do not edit "
    "below. -->\n";

std::string Reference() {
  std::ostringstream out;
  out << Marker
      << "## Every code\n\n"
         "Codes are grouped by their high byte. The message is `TableMessage()`; `what()` adds\n"
         "the detail of the place that raised it.\n\n"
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
  std::ifstream in(file, std::ios::binary);
  const std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::size_t at = have.find(Marker);
  if (check) {
    if (at != std::string::npos && have.substr(at) == Reference()) return 0;
    std::fprintf(stderr, "%s is out of date: build the target errors_reference to write it again\n",
                 file.c_str());
    return 1;
  }
  // A file without the marker yet keeps all it holds, with the table after it.
  const std::string kept = at == std::string::npos ? have : have.substr(0, at);
  std::ofstream(file, std::ios::binary) << kept << Reference();
  return 0;
}
