// Every fixed text the program prints, in one place. These texts are part of
// the interface (scripts and users match them byte for byte), spelling
// included; change none of them casually. Texts passed to printFatal or
// printWarning are the inner part of those wrappers.
#pragma once

namespace tarnwick::messages {

// Start-up and help.
inline constexpr char kPriorityRefused[] = "*X";
// Adjacent literals join into one text, so the line breaks have to sit inside the pieces. The last
// piece also ends with two, leaving an empty line before whatever is printed next.
inline constexpr char kBanner[] =
    "\n\n\n\n         Release Notes:"
    "\n  Tarnwick v. 1.1 [Brelvox]"
    "\n   Created by the Tarnwick developers"
    "\n   Tarnwick Project, 2026"
    "\n\nAre you looking for help? Try this:"
    "\n      Tarnwick.exe -help\n\n";
inline constexpr char kHelpMissing[] = "Can`t locate Help file! (ReadMe.txt)";

// Settings and "-config".
inline constexpr char kDefaultsRestored[] = "|=> Checking configuration: defaults restored.";
inline constexpr char kConfigWriteFailed[] = "Unable to write configuration";
inline constexpr char kInvalidParameters[] = "Invalid parameters";
inline constexpr char kInvalidBufferSize[] = "Invalid buffer size";
// The size is written out in the text (4096x4 is 16384 bytes), so a different default has to be
// changed here and in kWriteBufferDefaulted as well.
inline constexpr char kReadBufferDefaulted[] =
    "Default size was accepted:\n ReadBuffer - 4096x4 bytes";
inline constexpr char kWriteBufferDefaulted[] =
    "Default size was accepted:\n WriteBuffer - 4096x4 bytes";

// Waiting for another command's lock, on a terminal's standard error.
inline constexpr char kLockWaitStart[] = "Waiting for another command on ";
// showLockWait puts the escaped path between kLockWaitStart and this text, so the spaces at both
// joins belong to the two halves. Neither may hold a line break: the notice is taken away by
// clearing a single line.
inline constexpr char kLockWaitEnd[] = " to finish...";

// Archive directory scan.
inline constexpr char kArchiveNotRegular[] = "Archive is not a regular file!";
// The line break at the end is part of the text; inside the Fatal wrapper it moves " => program
// terminated." to the next line.
inline constexpr char kArchiveOpenFailed[] = "Unable to open Archive file!\n";
inline constexpr char kHeaderCorrupted[] = "Archive Header currupted!";

// Codec.
inline constexpr char kUnexpectedFileError[] = "Unexpected file error!";
// Carries its own "|=>" mark, so it is a whole message; printFatal would put a second mark in
// front. It has no line break at either end.
inline constexpr char kKernelFault[] = "|=> [Fatal Error] Kernel fault: File fatally currupted!";
// Without a leading line break, the verdict continues the line the cursor is on.
inline constexpr char kVerdictOk[] = "...Ok!";
inline constexpr char kExtractCfFailed[] =
    "\n|=> [Warning!] CF check failed!\n       Errors were detected while extracting!";
inline constexpr char kExtractDataEnded[] =
    "\n|=> Unexpected decoding fault:\n       File probably damaged or unexpected end of archive!";
inline constexpr char kTestNoCf[] =
    "\n|=> [Warring!] No sense in testing file:\n       CF was skipped while adding file!";
inline constexpr char kTestCfFailed[] =
    "\n|=> [Warning!] CF check failed!\n       Errors were detected while testing.";
// The text is split in the middle of a sentence; the space after "end of" keeps the joined words
// apart.
inline constexpr char kTestDataEnded[] =
    "\n|=> [Error!] Unexpected decoding fault:\n       File probably damaged or unexpected end of "
    "archive!";

// "-add".
inline constexpr char kNoFilesSpecified[] = "No files were specified to process";
inline constexpr char kArchiveCreateFailed[] = "Unable to write to Archive file!";
// A complete message with the Fatal frame built in, meant for printFormatted with the name as its
// argument. printFatal would frame it twice and print the "%s" literally, since it treats its text
// as data.
inline constexpr char kAlreadyAddedFormat[] =
    "\n|=> [Fatal error] %s already added=> program terminated.";
inline constexpr char kSourceOpenFailed[] = "Unable to read source file!\n";
inline constexpr char kReadingComplete[] = "\nReading Complete.";
inline constexpr char kPackingComplete[] = "\nPacking Complete.";
// The limit of 100 bytes is only wording here; a change to the rule has to be made in this text
// too. The same goes for the 2 GiB in kSourceTooLarge and kArchiveTooLarge.
inline constexpr char kNameNotStorable[] =
    "Name longer than 100 bytes or holding \">\" cannot be stored!";
inline constexpr char kSourceTooLarge[] = "Source file of 2 GiB or more cannot be stored!";
inline constexpr char kArchiveTooLarge[] = "Archive would grow beyond 2 GiB!";
inline constexpr char kArchiveWriteFailed[] = "Write to Archive file failed!";
inline constexpr char kSourceChanged[] = "Source file changed while reading!";
inline constexpr char kSourceNotRegular[] = "Source is not a regular file!";
// Follows the source's name, as typed.
inline constexpr char kSourceIsArchive[] = "Source is the archive itself, not added!";
inline constexpr char kArchiveDamaged[] = "Archive is damaged, nothing added!";
inline constexpr char kInterrupted[] = "Interrupted by a signal!";
// The cut-back after a failed add failed too: the unfinished entry stays.
inline constexpr char kCutBackFailed[] =
    "Unable to cut back the unfinished entry! Repair the archive with -kill";

// "-extract" and "-test".
inline constexpr char kNoSuchEntry[] = "No such file in archive!";
inline constexpr char kUnpackingFormat[] = "\nUnpacking: [%s]";
// Takes one C string, which shownName(...).c_str() supplies; the temporary string lives until the
// print call has returned.
inline constexpr char kTestingFormat[] = "\nTesting: [%s]";
inline constexpr char kOutputWriteFailed[] = "Unable to write to file!";
inline constexpr char kUnsafePath[] = "Stored path leads outside the current directory!";

// "-info".
inline constexpr char kListHeading[] =
    "\n<---------------------File list:------------------------>";
inline constexpr char kListRowFormat[] = "\n%s Size: %d CF: [%x] Ratio: %2.2f%%";

// "-kill".
inline constexpr char kFileListMissing[] = "File list not specified";
// Has its own ending, so inside the Fatal wrapper the line reads "Nothing to do - aborting =>
// program terminated."
inline constexpr char kNothingToDo[] = "Nothing to do - aborting";
inline constexpr char kNotInArchive[] = "Not found in archive folder! - aborting...";
inline constexpr char kTempCreateFailed[] = "Unable create temporary file!";
inline constexpr char kSkippingFormat[] = "\nSkipping: %s";
// Like kSkippingFormat, starts a new line and leaves it open, so a following text without a
// leading line break continues it.
inline constexpr char kProcessingFormat[] = "\nProcesing: %s";
inline constexpr char kRenameFailed[] = "Unable to rename temporary file!";
inline constexpr char kArchiveReadFailed[] = "Unable to read Archive file!";
inline constexpr char kTempWriteFailed[] = "Unable to write temporary file!";
// Has neither mark nor line break of its own, so it relies on a wrapper such as printWarning to
// set it on a separate line.
inline constexpr char kUnfinishedEntryCut[] = "Unfinished entry at the end of the archive cut off!";

}  // namespace tarnwick::messages
