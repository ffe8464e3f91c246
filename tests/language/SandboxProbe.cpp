// A stand-in for the workbook helper that goes into the same sandbox and then does what
// its "sheet" argument asks, to show what the sandbox lets through:
//   read          read the workbook and answer with its first bytes in hex as one cell
//   open:PATH     open another file
//   exec:PROGRAM  start a program
//   socket        make a socket
//   alloc:MIB     touch that many MiB of fresh memory, then answer like read
//   stat:PATH     stat a path, through the C library and as newfstatat with AT_EMPTY_PATH
//   fstat         fstat the workbook and standard output (the fstat system call)
//   close:FD      close a descriptor the caller left open: "was open" or "not open"
//   write:FD      write to such a descriptor
// It answers in the helper's stream format, so the real caller judges it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ReaderSandbox.h"
#include "WorkbookStream.h"

namespace {

void PutU32(std::string* out, uint32_t n) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(char((n >> shift) & 0xFF));
}

void Put(std::string* out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  *out += text;
}

[[noreturn]] void Answer(const std::string& error, const std::string& cell) {
  std::string out(workbook_stream::kMagic, 4);
  if (!error.empty()) {
    out += workbook_stream::kError;
    Put(&out, "ProbeError");
    Put(&out, error);
  } else {
    out += workbook_stream::kHeader;
    PutU32(&out, 1);
    Put(&out, cell);
    out += workbook_stream::kEnd;
  }
  const ssize_t written = write(STDOUT_FILENO, out.data(), out.size());
  _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string action = argv[2];
  std::string error;
  if (!reader_sandbox::LimitResources(&error)) Answer(error, "");
  const int fd = reader_sandbox::OpenWorkbook(argv[1], &error);
  if (fd < 0) Answer(error, "");
  reader_sandbox::PreloadTextConversions();
  if (!reader_sandbox::EnterSandbox(fd, &error)) Answer(error, "");

  if (action.rfind("stat:", 0) == 0) {
    const std::string path = action.substr(5);
    struct stat info;
    const bool byLibrary = stat(path.c_str(), &info) == 0;
    const bool byEmptyPathFlag =
        syscall(SYS_newfstatat, AT_FDCWD, path.c_str(), &info, AT_EMPTY_PATH) == 0;
    Answer("", byLibrary || byEmptyPathFlag ? "stat answered" : "stat refused");
  }
  if (action == "fstat") {
    struct stat info;
    const bool answered = syscall(SYS_fstat, fd, &info) == 0 && S_ISREG(info.st_mode) &&
                          syscall(SYS_fstat, STDOUT_FILENO, &info) == 0;
    Answer("", answered ? "fstat answered" : "fstat refused");
  }
  if (action.rfind("close:", 0) == 0) {
    const int inherited = std::atoi(action.c_str() + 6);
    Answer("", close(inherited) == 0 ? "was open" : "not open");
  }
  if (action.rfind("write:", 0) == 0) {
    const int inherited = std::atoi(action.c_str() + 6);
    Answer("", write(inherited, "escaped", 7) == 7 ? "written" : "write refused");
  }

  if (action.rfind("open:", 0) == 0) {
    const std::string path = action.substr(5);
    std::FILE* file = std::fopen(path.c_str(), "r");
    Answer("", file ? "opened" : "refused");
  }
  if (action.rfind("exec:", 0) == 0) {
    const std::string program = action.substr(5);
    char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(program.c_str(), args);
    Answer("", "exec refused");
  }
  if (action == "socket") {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    Answer("", s >= 0 ? "socket made" : "socket refused");
  }
  if (action.rfind("alloc:", 0) == 0) {
    const std::size_t bytes = std::strtoull(action.c_str() + 6, nullptr, 10) << 20;
    char* memory = static_cast<char*>(std::malloc(bytes));
    if (!memory) Answer("out of memory", "");
    for (std::size_t i = 0; i < bytes; i += 4096) memory[i] = 1;
  }
  char head[8] = {};
  const ssize_t n = read(fd, head, sizeof head);
  if (n < 0) Answer("cannot read the workbook", "");
  std::string hex;
  for (ssize_t i = 0; i < n; ++i) {
    hex += "0123456789abcdef"[(head[i] >> 4) & 0xF];
    hex += "0123456789abcdef"[head[i] & 0xF];
  }
  Answer("", hex);
}
