/*
 * Builds jet::Error messages prefixed with the file and optional page, and strips that file prefix
 * again.
 */
#include "error.h"

namespace jet {

void failPage(const std::string& file, uint32_t page, const std::string& what) {
  throw Error(file + ": page " + std::to_string(page) + ": " + what);
}

void failFile(const std::string& file, const std::string& what) {
  throw Error(file + ": " + what);
}

std::string messageWithoutFile(const Error& e, const std::string& file) {
  std::string message = e.what();
  // A message shorter than the prefix fails the comparison and is returned whole.
  if (message.compare(0, file.size() + 2, file + ": ") == 0) message.erase(0, file.size() + 2);
  return message;
}

}  // namespace jet
