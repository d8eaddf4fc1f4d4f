#pragma once

#include "core/app_error.h"

namespace mq::model {

// An error of the local file system (a full disk, a used-up quota, a read-only file system, a
// refused permission, a name too long, a file or folder gone) as one sentence a person
// understands: what happened, naming the file or folder, that nothing was lost, and what to do.
// The error's own text and the earlier details move to the details. Every file writer leaves
// the old bytes in place when a step fails (it writes a temporary file and renames it), which is
// what lets the sentence say that nothing was lost.
//
// The cause is told by the system's own phrase for it (what std::error_code::message() gives,
// which every IoError carries as the end of its message or as its details), never by a guess;
// the file is the quoted name right before that phrase. A permission, a name or a file gone
// is put in words only when the error names the file. Any other error, and an IoError of
// another cause, is returned unchanged; so is the failure to keep a save as a conflict copy,
// whose bytes then wait under a private name and are not where the user sees them.
[[nodiscard]] AppError file_error_in_plain_words(const AppError& error);

}  // namespace mq::model
