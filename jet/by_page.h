// Tables indexed by page number grow to the page asked for and an eighth
// more, not to twice their size: a table over every page of a 2 GB file
// is megabytes, and several are kept per connection.
#pragma once

#include <cstddef>
#include <vector>

namespace jet {

template <class T>
void reachPage(std::vector<T>& byPage, size_t n) {
  if (n >= byPage.size()) byPage.resize(n + 1 + n / 8);
}
template <class T>
void reachPage(std::vector<T>& byPage, size_t n, const T& fill) {
  if (n >= byPage.size()) byPage.resize(n + 1 + n / 8, fill);
}

}  // namespace jet
