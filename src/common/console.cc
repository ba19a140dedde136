/*
 * Sends the program's messages to standard output and turns stored names into a form that can be
 * shown. Each message first takes down the progress line, then goes through stdio, and is flushed
 * at once on a terminal. Stored names pass through shownName, which on a terminal has them cut
 * into UTF-8 characters, tested for controls and escaped byte by byte. A failed write goes
 * unreported where it happens; the stream remembers it until finishOutput turns it into a status.
 */
#include "common/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "common/progress.h"

namespace tarnwick {
namespace {

// Asked once and kept for the whole run, so flushing and name escaping rest on the same answer
// even if standard output is redirected later.
bool outputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

// Has to come before the write: erasing puts the cursor back on the message line, and text written
// earlier would land in the progress line.
void beginMessage() {
  eraseProgress();
}

void endMessage() {
  if (outputIsTerminal()) std::fflush(stdout);
}

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The bytes of the valid UTF-8 sequence text begins with (no overlong form,
// no surrogate, nothing beyond U+10FFFF); otherwise 1, its first byte alone.
std::size_t characterLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  char32_t lowest = 0;
  char32_t value = lead;
  // 0xC0 and 0xC1 could begin only overlong forms, and bytes above 0xF4 only values past U+10FFFF,
  // so they keep length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
    value = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
    value = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
    value = lead & 0x07U;
  }
  if (length == 1 || text.size() < length) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return 1;
    value = (value << 6) | (byte & 0x3FU);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // The bytes E0 80 80 give value 0, below the lowest 0x800 for three bytes, so just the E0 is
  // taken.
  return value < lowest || surrogate || value > 0x10FFFF ? 1 : length;
}

char32_t codePoint(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead;
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t value = lead & (0x7FU >> character.size());
  for (const char c : character.substr(1))
    value = (value << 6) | (static_cast<unsigned char>(c) & 0x3FU);
  return value;
}

// A byte outside any UTF-8 sequence counts as the code point of its value,
// so a lone 0x85 is the C1 control it would be on a Latin-1 terminal.
bool isControl(std::string_view character) {
  const char32_t value = codePoint(character);
  return value < 0x20 || (value >= 0x7F && value <= 0x9F) || (value >= 0x202A && value <= 0x202E) ||
         (value >= 0x2066 && value <= 0x2069);
}

// Byte 0x1B gives the digits 0, 3 and 3.
void appendOctalEscape(std::string& shown, unsigned char byte) {
  shown += '\\';
  shown += static_cast<char>('0' + (byte >> 6));
  shown += static_cast<char>('0' + ((byte >> 3) & 7));
  shown += static_cast<char>('0' + (byte & 7));
}

}  // namespace

ExitStatus finishOutput() {
  // The flush comes first so that bytes still buffered are tried too; ferror adds failures from
  // earlier writes.
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  return lost ? ExitStatus::failure : ExitStatus::success;
}

void printText(std::string_view text) {
  beginMessage();
  std::fwrite(text.data(), 1, text.size(), stdout);
  endMessage();
}

void printFormatted(const char* format, ...) {
  beginMessage();
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  endMessage();
}

std::string shownName(std::string_view stored) {
  return outputIsTerminal() ? escapeControlBytes(stored) : std::string(stored);
}

std::string escapeControlBytes(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = characterLength(bytes);
    const std::string_view character = bytes.substr(0, length);
    if (isControl(character)) {
      for (const char c : character)
        appendOctalEscape(shown, static_cast<unsigned char>(c));
    } else {
      shown += character;
    }
    // The length is at least 1, so the loop always ends.
    bytes.remove_prefix(length);
  }
  return shown;
}

ExitStatus printFatal(std::string_view text) {
  // A string_view need not end in a zero byte, hence the explicit length.
  printFormatted("\n|=> [Fatal error] %.*s => program terminated.", static_cast<int>(text.size()),
                 text.data());
  return ExitStatus::failure;
}

ExitStatus printFatalAbout(std::string_view name, std::string_view text) {
  const std::string shown = shownName(name);
  printFormatted("\n|=> [Fatal error] %.*s: %.*s => program terminated.",
                 static_cast<int>(shown.size()), shown.data(), static_cast<int>(text.size()),
                 text.data());
  return ExitStatus::failure;
}

ExitStatus printUsageError(std::string_view text) {
  (void)printFatal(text);
  return ExitStatus::usage;
}

void printWarning(std::string_view text, std::string_view consequence) {
  printFormatted("\n|=> [Warning] %.*s => %.*s", static_cast<int>(text.size()), text.data(),
                 static_cast<int>(consequence.size()), consequence.data());
}

}  // namespace tarnwick
