// Every fixed text of tarnwick-salvage, in one place, written in the
// archiver's manner: each line begins with a line break and ends without
// one; errors go through the Fatal message. Names are printed through
// shownName, offsets and counts as decimal numbers.
#pragma once

namespace tarnwick::salvage_messages {

inline constexpr char kUsage[] =
    "Usage: tarnwick-salvage [--force] DAMAGED OUTPUT\n"
    "  or:  tarnwick-salvage --list DAMAGED\n"
    "Write every entry of the damaged Tarnwick archive DAMAGED that can be proven\n"
    "intact to the new archive OUTPUT, in the order they stand in DAMAGED.\n"
    "DAMAGED is never changed.\n"
    "\n"
    "  --list     only report what would be recovered; write nothing\n"
    "  --force    replace OUTPUT if it exists\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "An entry is kept when its header, its tree description and its packed data\n"
    "agree with each other and its data decodes to exactly its stored size with\n"
    "a matching CF value; entries stored without a CF value are kept when they\n"
    "decode and reported as not checked.\n"
    "\n"
    "Exit status: 0 if every byte of DAMAGED belongs to a recovered entry,\n"
    "1 if something was skipped or nothing could be recovered, 2 for a usage error.\n";
inline constexpr char kVersionFormat[] =
    "tarnwick-salvage (Tarnwick) %s\n"
    "Copyright (c) 2026 The Tarnwick developers.\n"
    "License MIT: the LICENSE file of Tarnwick.\n";
inline constexpr char kTryHelp[] = "\nTry 'tarnwick-salvage --help' for more information.";

// Usage errors (inside the Fatal message).
inline constexpr char kMissingOperand[] = "Missing operand";
inline constexpr char kExtraOperand[] = "Extra operand";
inline constexpr char kUnknownOptionPrefix[] = "Unrecognized option ";
inline constexpr char kOutputIsInput[] = "OUTPUT is the damaged archive itself!";

// Failures (inside the Fatal message).
inline constexpr char kInputNotRegular[] = "Damaged archive is not a regular file!";
inline constexpr char kOutputExists[] = "OUTPUT exists, give --force to replace it!";
inline constexpr char kOutputTooLarge[] = "Recovered archive would grow beyond 2 GiB!";

// One line per entry kept and per damaged stretch, then the summary.
inline constexpr char kRecoveredFormat[] = "\nRecovered: [%s]";
inline constexpr char kIntactFormat[] = "\nIntact: [%s]";
inline constexpr char kNotCheckedSuffix[] = " - not checked, CF was skipped while adding file";
inline constexpr char kSkippedFormat[] = "\nSkipped: %lld damaged bytes at offset %lld";
inline constexpr char kSummaryFormat[] =
    "\nEntries recovered: %lld, not checked: %lld, bytes skipped: %lld";
inline constexpr char kListSummaryFormat[] =
    "\nEntries intact: %lld, not checked: %lld, bytes to skip: %lld";
inline constexpr char kNothingWritten[] = "\nNo intact entry found: nothing written.";

}  // namespace tarnwick::salvage_messages
