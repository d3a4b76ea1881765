#pragma once

// The exit statuses of the programs, for scripts and the service manager:
// what the command line's commands end with, and the desktop program's when
// it does not start because the command line is backing up.
namespace TDWExitStatus {

enum : int {
    AllBackedUp = 0,    // done; every enabled service is backed up
    NeedsAttention = 1, // done, but some account or service needs attention
    Failed = 2,         // the command could not do what was asked
    Usage = 64,         // the command line was wrong
    Busy = 75,          // the other program is backing up; try again later
};

} // namespace TDWExitStatus
