#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The lines of the run log, a UTF-8 file every batch appends to. A line is
// one record, ended by CR LF, of fields in a fixed order split by tabs: its
// local date and time, its kind, then the kind's fields (tabs shown as blanks):
//   2026-12-17 11:06:42  batch    encode  12 files
//   2026-12-17 11:06:45  done     <source>  <output>  2.437 s  <why>
//   2026-12-17 11:06:45  skipped  <source>  <output found>  0.004 s  <why>
//   2026-12-17 11:06:46  retry    <source>  try 2 of 3: <the system's message>
//   2026-12-17 11:06:49  failed   <source>  <reason>  3.100 s  <why>
//   2026-12-17 11:06:49  note     <text>
//   2026-12-17 11:06:49  end      10 done  1 skipped  1 failed  0 stopped  45.200 s
// (and "stopped", "kept after Cancel" as a file's kind). A field never holds a
// tab or a line break: a byte that could break the layout or a reader's lines
// (C0 and C1 controls, DEL, U+2028, U+2029, bytes that are no UTF-8) and "<"
// itself are written as "<XX>", its two upper-case hexadecimal digits. "<" is
// one of the characters Windows keeps out of file names, so names read as they
// are. Free text (a reason, a message, a note) loses its trailing blanks and
// line breaks first.

inline constexpr const char* kLogFileName = "Quorvane.log";
inline constexpr const char* kOldLogFileName = "Quorvane.old.log";
// Above this, the log becomes the old one before the next batch starts.
inline constexpr std::uint64_t kLogLimit = 1024 * 1024;

// The local time's fields, as the system gives them.
struct TLocalTime {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0;
};

enum class TRunResult { Done, Skipped, Failed, Stopped, KeptAfterCancel };

struct TRunTotals {
    std::size_t Done = 0, Skipped = 0, Failed = 0, Stopped = 0;
    // A file kept after Cancel was made: it counts as done.
    void Add(TRunResult result);
};

std::string LogField(const std::string& text);

std::string LogHeadingLine(const TLocalTime& at, bool encoding, std::size_t files);
// `outputOrReason`: the output's full path, or the failure's reason; `why`:
// what the skip rule said, or nothing.
std::string LogFileLine(const TLocalTime& at, TRunResult result, const std::string& source,
                        const std::string& outputOrReason, std::uint64_t milliseconds, const std::string& why);
std::string LogRetryLine(const TLocalTime& at, const std::string& source, int attempt, int attempts,
                         const std::string& message);
std::string LogNoteLine(const TLocalTime& at, const std::string& note);
std::string LogClosingLine(const TLocalTime& at, const TRunTotals& totals, std::uint64_t milliseconds);

// Whether the log, of `size` bytes, is renamed to the old one (replacing it)
// before the next batch's first line.
bool LogNeedsRotation(std::uint64_t size);
