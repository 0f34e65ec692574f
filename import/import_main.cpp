// ostrel-import PACKAGE ARCHIVE: see import_command.h.
#include <csignal>
#include <cstdio>

#include "import/import_command.h"

int main(int argc, char** argv) {
  // A file-size limit then fails the write with EFBIG, which the import
  // reports, instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  return import::importCommand(argc, argv, stdout, stderr);
}
