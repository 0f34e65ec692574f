/*
 * Measures an archive's file size and free space in bytes from its page counts, and turns them
 * into one line of advice to compact it, or an empty string. compactAdvice speaks when a write
 * failed at the size limit or the file is within 200 MB of the largest Jet file; failing that,
 * when more than a quarter of the file is free. Its two-argument form measures the file first and
 * gives no advice if measuring throws. failedAtSizeLimit tells from an error message whether it
 * carries the pager's size-limit reason, for use as failedAtLimit.
 */
#include "archive_space.h"

#include <cctype>

#include "jet/error.h"
#include "jet/page_alloc.h"
#include "jet/pager.h"

namespace import {

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr uint64_t kNearLimit = 200 * kMegabyte;

// Whole megabytes, with a tenth below ten.
std::string megabytes(uint64_t bytes) {
  // Rounds to the nearest tenth. For example, 1,572,864 bytes is 15 tenths, shown as "1.5 MB".
  // From 100 tenths up it shows whole megabytes, so 10.4 MB appears as "10 MB".
  const uint64_t tenths = (bytes * 10 + kMegabyte / 2) / kMegabyte;
  if (tenths >= 100) return std::to_string((bytes + kMegabyte / 2) / kMegabyte) + " MB";
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// The path as a shell takes it, quoted only when it needs to be.
std::string shellWord(const std::string& s) {
  // An empty path is never plain, so it comes out quoted as ''.
  bool plain = !s.empty();
  for (char c : s)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::string("/._-+,:@%").find(c) != std::string::npos);
  if (plain) return s;
  std::string out = "'";
  // Each single quote ends the quoting, adds an escaped quote and reopens the quoting, so it's
  // becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

ArchiveSpace archiveSpace(const std::string& archivePath) {
  jet::Pager pager(archivePath, true);
  jet::Pager::ReadScope scope(pager);
  // Both sizes are page counts times kPageSize, read within one ReadScope.
  return ArchiveSpace{uint64_t{pager.pageCount()} * jet::kPageSize, uint64_t{jet::freePageCount(pager)} * jet::kPageSize};
}

std::string compactAdvice(const std::string& archivePath, const ArchiveSpace& space, bool failedAtLimit) {
  const uint64_t limit = jet::PagerLimits::kLargestJetFile;
  const std::string command = "jet compact " + shellWord(archivePath);
  // The file is near the limit when adding 200 MB to its size passes the largest Jet file.
  if (failedAtLimit || space.fileBytes + kNearLimit > limit)
    return "The archive is " + megabytes(space.fileBytes) + " of the 2 GB a Jet database can hold, " +
           megabytes(space.freeBytes) + " of it free: run \"" + command + "\" to give the free space back.";
  // Otherwise, advice is given only when free space is over a quarter of the file: 30 MB free in
  // 100 MB gives 120 > 100.
  if (space.freeBytes * 4 > space.fileBytes)
    return "The archive holds " + megabytes(space.freeBytes) + " of free space in its " + megabytes(space.fileBytes) +
           ": run \"" + command + "\" to give it back.";
  return "";
}

std::string compactAdvice(const std::string& archivePath, bool failedAtLimit) {
  try {
    return compactAdvice(archivePath, archiveSpace(archivePath), failedAtLimit);
  } catch (const std::exception&) {
    return "";  // advice only: the import's own outcome is what counts
  }
}

bool failedAtSizeLimit(const std::string& message) {
  // A substring match, so the reason may sit anywhere inside a longer message.
  return message.find(jet::PagerLimits::kLargestFileReason) != std::string::npos;
}

}  // namespace import
