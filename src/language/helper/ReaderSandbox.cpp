#include "ReaderSandbox.h"

#include <fcntl.h>
#include <iconv.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DUET_READER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DUET_READER_ASAN 1
#endif
#endif

#ifdef DUET_READER_ASAN
// AddressSanitizer reserves terabytes of address space for its shadow memory before main
// runs, so an address-space cap would make every later allocation fail. Such builds cap
// each allocation instead, at the same size, and let a refused one return null as the
// C library's does under the cap.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=64:allocator_may_return_null=1";
}

// The leak check at exit stops the world with a tracer thread and ptrace, which the
// sandbox forbids: a caged process would die by SIGSYS on its way out. What the workbook
// library leaks in a process that lives for one read is not ours to chase.
extern "C" int __lsan_is_turned_off() {
  return 1;
}
#endif

namespace reader_sandbox {
namespace {

std::string SystemError(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

// Lowers a limit to `soft` / `hard`; a limit the process was started with that is lower
// already stays as it is (raising it is not ours to do, and would fail).
bool SetLimit(int resource, rlim_t soft, rlim_t hard, const char* what, std::string* error) {
  rlimit limit{soft, hard};
  rlimit current{};
  if (getrlimit(resource, &current) == 0) {
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < limit.rlim_max) {
      limit.rlim_max = current.rlim_max;
    }
    if (limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  }
  if (setrlimit(resource, &limit) == 0) return true;
  *error = SystemError(std::string("cannot limit ") + what, errno);
  return false;
}

// Closes every descriptor from `from` to `to`, both included.
bool CloseRange(unsigned from, unsigned to) {
  if (from > to) return true;
  if (close_range(from, to, 0) == 0) return true;
  if (errno != ENOSYS) return false;
  // Kernels before 5.9: one by one, below the most descriptors the process may hold (the
  // kernel's own ceiling where that is unlimited).
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  const rlim_t count = files.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : files.rlim_cur;
  for (rlim_t fd = from; fd <= to && fd < count; ++fd) close(static_cast<int>(fd));
  return true;
}

// Closes every descriptor but those in `keep`.
bool CloseAllBut(std::vector<unsigned> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 0;
  for (const unsigned fd : keep) {
    if (fd > from && !CloseRange(from, fd - 1)) return false;
    if (fd >= from) from = fd + 1;
  }
  return CloseRange(from, ~0U);
}

}  // namespace

bool CapsAddressSpace() {
#ifdef DUET_READER_ASAN
  return false;
#else
  return true;
#endif
}

bool LimitResources(std::string* error) {
  if (CapsAddressSpace() &&
      !SetLimit(RLIMIT_AS, kAddressSpaceBytes, kAddressSpaceBytes, "the address space", error)) {
    return false;
  }
  // The soft limit sends SIGXCPU, which ends the process; the hard one a second later is
  // SIGKILL, for a process that caught the first.
  // No file-size cap: standard error may be a log file the caller redirected, and the
  // filter already keeps the process from opening any file of its own.
  return SetLimit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 1, "the CPU time", error) &&
         // A crash on a crafted workbook is expected; it must not leave a core file behind.
         SetLimit(RLIMIT_CORE, 0, 0, "core dumps", error);
}

int OpenWorkbook(const char* path, std::string* error) {
  // O_NONBLOCK: a FIFO put where the workbook should be must not hang the open.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = SystemError(path, errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = SystemError(path, errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = std::string(path) + ": not a regular file";
    close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void PreloadTextConversions() {
  // Every conversion the workbook library may ask for, by the names it uses. The handles
  // stay open for the life of the process: that keeps their modules loaded, so that the
  // library's own later opens of the same conversions find them without opening files.
  static const char* const kFrom[] = {
      "UTF-16LE", "ASCII",  "CP437",  "CP720",  "CP737",  "CP775",  "CP850",  "CP852",   "CP855",
      "CP857",    "CP858",  "CP860",  "CP861",  "CP862",  "CP863",  "CP864",  "CP865",   "CP866",
      "CP869",    "CP874",  "CP932",  "CP936",  "CP949",  "CP950",  "CP1250", "CP1251",  "CP1252",
      "CP1253",   "CP1254", "CP1255", "CP1256", "CP1257", "CP1258", "CP1361", "MacRoman"};
  for (const char* from : kFrom) static_cast<void>(iconv_open("UTF-8", from));
}

bool EnterSandbox(int workbookFd, std::string* error) {
  if (workbookFd < 0) {
    *error = "no workbook to read in the sandbox";
    return false;
  }
  // A descriptor the caller left open without close-on-exec (a log, a socket, a device) is
  // nothing a hijacked reader should find: only the workbook and the two pipes stay.
  const unsigned workbook = static_cast<unsigned>(workbookFd);
  if (!CloseAllBut({workbook, STDOUT_FILENO, STDERR_FILENO})) {
    *error = SystemError("cannot close the descriptors the reader inherited", errno);
    return false;
  }

  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (!filter) {
    *error = "cannot create the system-call filter";
    return false;
  }
  struct Rule {
    int syscall;
    unsigned count;
    scmp_arg_cmp args[1];
  };
  // Memory may be mapped and re-protected, never made executable: a corrupted heap then
  // has no way to bring in code of its own.
  const scmp_arg_cmp noExec = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
  // The descriptor is the first argument; an equality has no second datum.
  const scmp_arg_cmp onWorkbook = SCMP_A0(SCMP_CMP_EQ, workbook, 0);
  const scmp_arg_cmp onOutput = SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO, 0);
  const scmp_arg_cmp onErrors = SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO, 0);
  // Rules of one system call with different arguments: any of them allows the call.
  const Rule rules[] = {
      {SCMP_SYS(read), 1, {onWorkbook}},
      {SCMP_SYS(pread64), 1, {onWorkbook}},
      {SCMP_SYS(lseek), 1, {onWorkbook}},
      {SCMP_SYS(fstat), 1, {onWorkbook}},
      {SCMP_SYS(fstat), 1, {onOutput}},
      {SCMP_SYS(fstat), 1, {onErrors}},
      {SCMP_SYS(brk), 0, {}},
      {SCMP_SYS(mmap), 1, {noExec}},
      {SCMP_SYS(mprotect), 1, {noExec}},
      {SCMP_SYS(munmap), 0, {}},
      {SCMP_SYS(mremap), 0, {}},
      {SCMP_SYS(madvise), 0, {}},
      {SCMP_SYS(write), 1, {onOutput}},
      {SCMP_SYS(write), 1, {onErrors}},
      {SCMP_SYS(writev), 1, {onOutput}},
      {SCMP_SYS(writev), 1, {onErrors}},
      {SCMP_SYS(close), 0, {}},
      // Preloaded libraries (a test bed's, a desktop's) block signals around their own
      // bookkeeping in the calls they wrap; masking signals reaches nothing outside.
      {SCMP_SYS(rt_sigprocmask), 0, {}},
      {SCMP_SYS(exit), 0, {}},
      {SCMP_SYS(exit_group), 0, {}},
  };
  std::vector<Rule> all(std::begin(rules), std::end(rules));
#ifdef DUET_READER_ASAN
  // The sanitizer runtime's own needs: its signal stack, and its pid in warnings.
  all.push_back({SCMP_SYS(sigaltstack), 0, {}});
  all.push_back({SCMP_SYS(getpid), 0, {}});
#endif
  for (const Rule& rule : all) {
    const int added = rule.count == 0 ? seccomp_rule_add(filter, SCMP_ACT_ALLOW, rule.syscall, 0)
                                      : seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, rule.syscall,
                                                               rule.count, rule.args);
    if (added != 0) {
      *error = SystemError("cannot build the system-call filter", -added);
      seccomp_release(filter);
      return false;
    }
  }
  // The C library's fstat is newfstatat with an empty path and AT_EMPTY_PATH, which the
  // filter cannot tell from a stat of any path: the path is in memory it does not see. So
  // newfstatat fails, softly, for the library's own callers (stdio then takes a default
  // buffer size), and a stat of a path can never learn whether a file exists.
  const int refused = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(newfstatat), 0);
  if (refused != 0) {
    *error = SystemError("cannot build the system-call filter", -refused);
    seccomp_release(filter);
    return false;
  }
  const int loaded = seccomp_load(filter);
  seccomp_release(filter);
  if (loaded != 0) {
    *error = SystemError("cannot install the system-call filter", -loaded);
    return false;
  }
  return true;
}

}  // namespace reader_sandbox
