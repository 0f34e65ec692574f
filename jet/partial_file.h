// Files made beside the name they are for, under a name of their own
// ("<name>.partial-XXXXXX"), and given that name only once complete: a
// failure removes them, a kill leaves at most that partial file, plainly a
// leftover, and never a half-written file under the name itself.
#pragma once

#include <string>

namespace jet {

// A new empty file "<target>.partial-XXXXXX" beside `target`; returns its
// name. Raises jet::Error naming `target` when it cannot be made.
std::string partialBeside(const std::string& target);
// The same for a `target` that must not exist yet (raises when it does).
std::string partialForNew(const std::string& target);

// Gives `partial` the name `target`, never over a file made there
// meanwhile (raises when one was).
void putInPlace(const std::string& partial, const std::string& target);

// Syncs the folder holding `path`, so that a rename or removal in it
// outlives a crash.
void syncFolderOf(const std::string& path);

}  // namespace jet
