#pragma once

// Holds a restore's or an export's file writes where they stand, so that a
// test acts on one that is certainly still writing, however fast the disk or
// slow the main thread. A program that links WriteGate.cpp has its own
// flistxattr() (each copy lists its source's attributes before it commits)
// and futimens() (each message written into a Maildir takes its date), which
// wait, on any thread but the main one, while a WriteGate is shut.
class WriteGate
{
public:
    // Shut until open() or the end of its scope; one at a time.
    WriteGate();
    ~WriteGate();
    WriteGate(const WriteGate &) = delete;
    WriteGate &operator=(const WriteGate &) = delete;

    void open();
    // How many writes came to the gate while it was shut.
    static int held();
};
