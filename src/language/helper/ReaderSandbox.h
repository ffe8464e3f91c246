// The cage the workbook helper reads in. The workbook library has memory faults that a
// crafted file can reach, so the process that runs it is given as little as reading one
// workbook needs: bounded memory and CPU time, and, once the workbook is open, no
// descriptors but the workbook and its two output pipes, and no system calls beyond reading
// that file, managing its own memory and writing to its output. Anything else (opening or
// stat'ing a file, starting a program, a socket) fails or kills it with SIGSYS.
//
// Kept free of Qt and of the workbook library so that tests can put a stand-in reader in
// the same cage.
#pragma once

#include <cstddef>
#include <string>

namespace reader_sandbox {

// Address space the helper may use. Reading the shipped workbook, or any test workbook,
// fits in 10 MiB (measured with prlimit --as; most of it is the libraries themselves), and
// a table ten times the shipped one adds well under 1 MiB. A crafted sheet that claims
// 65536 x 256 cells asks the workbook library for 256 MiB at once.
inline constexpr std::size_t kAddressSpaceBytes = std::size_t{64} << 20;
// CPU seconds: a good workbook takes milliseconds.
inline constexpr unsigned kCpuSeconds = 5;

// Whether this build caps the address space. AddressSanitizer builds cannot (the runtime
// reserves terabytes for its shadow memory) and cap each allocation at the same size
// instead, through the runtime's own options.
bool CapsAddressSpace();

// Caps address space (where the build allows) and CPU time, and turns core dumps off.
// Returns false with `error` set when a limit cannot be set.
bool LimitResources(std::string* error);

// Opens `path` for reading and checks that it is a regular file; returns the descriptor,
// or -1 with `error` set (the system's text for why).
int OpenWorkbook(const char* path, std::string* error);

// Loads what text conversion may need later, while files may still be opened: the
// workbook library converts cell texts from the code page the workbook names.
void PreloadTextConversions();

// Closes every descriptor but `workbookFd`, standard output and standard error (whatever
// the process inherited, standard input included), then installs the system-call filter.
// From here on the process may read and seek the workbook, write to standard output and
// standard error, fstat those three (the fstat system call itself: the C library's fstat
// goes through newfstatat, as a stat of a path does, and fails with EACCES like it), map and
// unmap memory that is never executable, close descriptors and exit. Returns false with
// `error` set when a descriptor cannot be closed or the filter cannot be installed; the
// caller must then not go on to read the workbook.
bool EnterSandbox(int workbookFd, std::string* error);

}  // namespace reader_sandbox
