#pragma once

// The platform calls of the host, in one place: loading libraries, memory below 2 GiB, the
// program's own folder, terminals, the environment's locale. A Windows build changes only the
// source behind this header.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "krw/export.h"

namespace krw::os {

// A shared library loaded at run time; unloaded when destroyed, unless an exception is in flight
// then (it may be the library's own, and whoever catches it needs the library's code).
class KRW_HOST_API DynamicLibrary {
 public:
  // `path` is a path, also without a folder (then in the current folder), never a name looked up
  // in the loader's search path. Raises Exception naming the path and the loader's reason when it
  // cannot be loaded.
  explicit DynamicLibrary(const std::string& path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  // The exported symbol; raises Exception naming it when the library lacks it.
  void* Symbol(const char* name) const;

 private:
  void* handle_;
  std::string path_;
};

// The file name of a shared library with this stem on this platform ("stem.so", "stem.dll").
KRW_HOST_API std::string SharedLibraryFileName(const std::string& stem);
// The running program's file, and its folder.
KRW_HOST_API std::string ExecutablePath();
KRW_HOST_API std::string ExecutableDir();
// `relative`, written with "/", inside the program's folder: on Windows in its own form, one kind
// of separator and ".." resolved ("C:\Program Files\krw\share\krw\..." for "../share/krw/..."),
// so that a path a message shows reads as Windows writes it; elsewhere the folder, "/" and
// `relative`.
KRW_HOST_API std::string ProgramPath(const std::string& relative);
// Memory whose address is below 2 GiB; raises std::bad_alloc when none is to be had.
KRW_HOST_API void* AllocateLow(std::size_t size);
KRW_HOST_API void FreeLow(void* pointer) noexcept;
KRW_HOST_API bool StderrIsTerminal() noexcept;
KRW_HOST_API bool StdoutIsTerminal() noexcept;
// Shows `prompt` on the terminal and reads one line from it with the echo off (a password);
// false, and `line` empty, when the program has no terminal.
KRW_HOST_API bool ReadSecretLine(const std::string& prompt, std::string& line);
// When the program is interrupted (Ctrl-C, SIGTERM, SIGHUP, or SIGPIPE when the reader of its
// output goes away; on Windows Ctrl-C, Ctrl-Break, the console closed, logoff or shutdown) while
// this file is being written, it is removed before the program ends, so
// that an interrupted print leaves nothing behind. Several files may be armed at once (one per
// print in progress), up to 64; returns the handle KeepFileOnInterrupt takes, or -1 when the file
// could not be armed (an empty path, a path of 4096 bytes or more, every slot taken).
KRW_HOST_API int RemoveFileOnInterrupt(const std::string& path) noexcept;
// Disarms what RemoveFileOnInterrupt armed; -1 does nothing.
KRW_HOST_API void KeepFileOnInterrupt(int handle) noexcept;
// A temporary file for the program's own use, open for reading and writing and never left
// behind: it is gone from its folder once created (POSIX) or when closed, also by the process
// ending however it ends (Windows: delete-on-close). It is made in
// the folder the person chose for temporary files (TMPDIR; on Windows TMP or TEMP) when one is
// set, else in `preferred_folder` when not empty (the output's folder), else in the system's
// temporary folder. Raises Exception naming the folder when the file cannot be created.
KRW_HOST_API std::FILE* OpenTemporaryFile(const std::string& preferred_folder);
// The program's arguments in UTF-8, the program's own name first. On Windows they are read
// from the wide command line, so that a name with accents arrives whatever the ANSI code page.
KRW_HOST_API std::vector<std::string> Utf8Arguments(int argc, char** argv);
// The file arguments with the wildcards of their last component ("*" any run of characters,
// "?" one character) replaced by the files they match, as a Windows program must do itself: its
// shells pass "efd\*.txt" as typed. Each pattern's matches are sorted by name, ignoring case as
// Windows' names do; a pattern that matches no file raises Exception "nenhum arquivo corresponde
// a 'PATTERN'". Elsewhere the shell has expanded them already (and "*" is a character a name may
// hold): the arguments come back as given.
KRW_HOST_API std::vector<std::string> ExpandFileWildcards(const std::vector<std::string>& arguments);
// The regular files that `pattern` matches, by the rule above, on every system: its folder part
// kept as typed ("efd\a.txt"), sorted by name ignoring case; empty when none matches.
KRW_HOST_API std::vector<std::string> FilesMatching(const std::string& pattern);
// Writes UTF-8 text to stdout or stderr: to a Windows console as wide text (WriteConsoleW, so it
// reads right whatever the console's code page), else the bytes unchanged (files and pipes get
// UTF-8). False when the write failed.
KRW_HOST_API bool WriteText(std::FILE* stream, std::string_view text);
// Whether `stream` goes to a Windows console, which takes text only through WriteText (false
// elsewhere, and for files and pipes).
KRW_HOST_API bool IsConsole(std::FILE* stream);
// Whether the terminal behind stderr takes the progress line's escape (ESC [ K, erase to the end
// of the line): true on POSIX; on Windows when the console took virtual-terminal processing.
KRW_HOST_API bool StderrTakesEscapes() noexcept;
// An environment variable's value in UTF-8 (on Windows read wide, so that a value with accents
// arrives whatever the ANSI code page), or empty when unset.
KRW_HOST_API std::string EnvironmentValue(const char* name);
// Makes stdout and stderr carry the program's bytes unchanged (on Windows: binary mode, so that
// "\n" is not written as "\r\n", and a console shows UTF-8). Called once, first thing in main.
KRW_HOST_API void PrepareStandardStreams() noexcept;
// Opens a file named in UTF-8 with a std::fopen mode ("rb", "wb", "w+b"...); with "x" the file
// must not exist and is created (never an existing file truncated). Returns null and sets errno
// as std::fopen does. On Windows, a file written this way can be removed while it is open (by
// RemoveFileOnInterrupt).
KRW_HOST_API std::FILE* OpenFile(const std::string& path, const char* mode);
// Moves `file` to byte `offset` from its start, past 2 GiB too (a long is 32 bits on Windows);
// false when it cannot.
KRW_HOST_API bool SeekFile(std::FILE* file, uint64_t offset) noexcept;
// Whether another program holds the file open without sharing it (Windows: an editor, a
// spreadsheet, a database tool), so that it can be neither read nor replaced now: what a message
// then says instead of "Permission denied". Always false elsewhere, where files are not locked so.
KRW_HOST_API bool InUseByAnotherProgram(const std::string& path);
// A file-system path from a UTF-8 name, and the UTF-8 name of a path.
KRW_HOST_API std::filesystem::path PathFromUtf8(const std::string& name);
KRW_HOST_API std::string PathToUtf8(const std::filesystem::path& path);
// Whether `path` names a device, a pipe or a FIFO rather than a file or a folder ("NUL" and
// "COM1" on Windows, which the path library reports as missing; /dev/zero elsewhere). Never opens
// a FIFO (that would block).
KRW_HOST_API bool IsDevice(const std::string& path);
// `name` inside `folder`, as UTF-8 text written with one kind of separator: on Windows the one
// `folder` already uses ("\\" when it has none), elsewhere "/".
KRW_HOST_API std::string JoinPath(const std::string& folder, const std::string& name);
// Runs the program argv[0] (a path) with its arguments, stdin from the file `input` (from the
// null device when empty) and stdout and stderr
// into the files `output` and `errors` (created or truncated), and waits for it to end. Returns
// its exit status; 128 + the signal when a signal ended it. Raises Exception when it cannot be
// started. On Windows a start that fails with ERROR_INTERNAL_ERROR, which Wine gives now and
// then, is tried again.
KRW_HOST_API int RunProcess(const std::vector<std::string>& argv, const std::string& input,
                            const std::string& output, const std::string& errors);
// The locale name the environment asks for (LC_ALL, LC_MESSAGES... LANG), or empty.
KRW_HOST_API std::string EnvironmentLocale();
// SOURCE_DATE_EPOCH, the seconds since 1970-01-01 00:00 UTC that reproducible builds give for
// "now": true and `seconds` when it is set, false when it is unset or empty. Raises Exception
// naming the variable when it is anything but digits alone from 0 to 253402300799 (the last
// second of 9999): a date a PDF or a workbook cannot write is never replaced by another.
KRW_HOST_API bool SourceDateEpoch(long long& seconds);
// The folders where this machine keeps fonts, in the order they are searched: the user's own,
// then the system's (Linux: ~/.local/share/fonts, /usr/local/share/fonts, /usr/share/fonts;
// Windows: the user's and then the Windows fonts folder). Folders that do not exist are listed
// too.
KRW_HOST_API std::vector<std::string> FontFolders();
// The regular files under `folder` and its subfolders, as UTF-8 paths sorted by name; empty when
// the folder cannot be read. Unreadable subfolders are skipped.
KRW_HOST_API std::vector<std::string> FilesUnder(const std::string& folder);
// The local date and time now, as a date-time (days since 1899-12-30), to the second.
KRW_HOST_API double LocalNow();
// The processors this process may run on: the hardware threads, fewer when the process is bound
// to some of them (taskset, an affinity mask); at least 1.
KRW_HOST_API unsigned UsableProcessors() noexcept;
// From now on an interrupt (Ctrl-C, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break, the console
// closed) does not end the program: it sets the flag InterruptRequested() reads, and a program
// that serves requests stops on its own, cleanly. A reader that goes away (SIGPIPE) is ignored
// (the write fails instead). For `krw serve`; a print never calls it.
KRW_HOST_API void CatchInterrupts() noexcept;
KRW_HOST_API bool InterruptRequested() noexcept;
// A new folder that only this user may read, inside the system's temporary folder (TMPDIR; on
// Windows TMP or TEMP), named "<prefix>" and random letters. Raises Exception when it cannot be
// made.
KRW_HOST_API std::string MakePrivateFolder(const std::string& prefix);
// `count` bytes from the system's source of random numbers (getrandom or /dev/urandom; on
// Windows the system's generator), for secrets. Raises Exception when none can be had.
KRW_HOST_API std::string RandomBytes(std::size_t count);
// Opens `url` in the person's web browser (xdg-open; on Windows the shell), without waiting for
// it. Returns false when the browser could not be started.
KRW_HOST_API bool OpenInBrowser(const std::string& url) noexcept;
// Sets a server's socket, before it is bound, to take its port only when no other socket listens
// on it: a restarted server takes its port while old connections close (SO_REUSEADDR), never one
// another server holds (no SO_REUSEPORT; on Windows SO_EXCLUSIVEADDRUSE). `socket` is the
// system's handle. Returns false when the system refused the setting.
KRW_HOST_API bool MakeListeningSocketExclusive(std::intptr_t socket) noexcept;
// Keeps the system's socket library started for the rest of the process (Windows; nothing
// elsewhere), so that a closed database connection never ends it under the others.
KRW_HOST_API void HoldSocketLibrary() noexcept;

// An output file being written in `folder` that has no name there yet (Linux's O_TMPFILE), open
// for reading and writing: a program killed while it writes leaves nothing. Null where the
// system or the file system has no such files (then the caller writes under a temporary name).
KRW_HOST_API std::FILE* OpenUnnamedFile(const std::string& folder);
// Gives the unnamed `file` (written and flushed) the name `path` in its folder; `path` must not
// exist. False, with errno set, when it cannot.
KRW_HOST_API bool NameUnnamedFile(std::FILE* file, const std::string& path);
// This process's id, and whether a process of that id is gone (it no longer runs; a process of
// another user that runs counts as running).
KRW_HOST_API long CurrentProcessId() noexcept;
KRW_HOST_API bool ProcessIsGone(long pid) noexcept;

}  // namespace krw::os
