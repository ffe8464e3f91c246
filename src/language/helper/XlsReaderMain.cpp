// duet-xls-reader PATH SHEET
//
// Reads one worksheet of an Excel 97-2003 workbook and writes its rows to standard output
// in the form WorkbookStream.h describes. It runs as a child of the program so that a
// workbook that crashes the workbook library takes down only this process, and it reads
// inside a sandbox (ReaderSandbox.h) so that a workbook that takes the library over finds
// nothing to do there.
#include <freexl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ReaderSandbox.h"
#include "WorkbookStream.h"

namespace {

// The workbook, opened before the sandbox closed the door on opening files.
const char* sandboxedPath = nullptr;
FILE* sandboxedFile = nullptr;

}  // namespace

// The workbook library opens the workbook by name with fopen, after the sandbox forbids
// opening files. Its one fopen is answered with the stream opened before; any other name
// is refused without a system call.
extern "C" FILE* fopen(const char* path, const char* mode) {
  (void)mode;
  if (sandboxedFile && sandboxedPath && path && std::strcmp(path, sandboxedPath) == 0) {
    FILE* file = sandboxedFile;
    sandboxedFile = nullptr;
    return file;
  }
  errno = EACCES;
  return nullptr;
}

namespace {

class Output {
 public:
  void Byte(char value) { buffer_.push_back(value); }
  void U32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) buffer_.push_back(char((value >> shift) & 0xFF));
  }
  void Text(const std::string& text) {
    U32(static_cast<uint32_t>(text.size()));
    buffer_ += text;
    if (buffer_.size() >= 1 << 16) Flush();
  }
  bool Flush() {
    if (failed_) return false;
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = write(STDOUT_FILENO, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
  }

  int Error() const { return error_; }

 private:
  std::string buffer_;
  bool failed_ = false;
  int error_ = 0;
};

std::string CellText(const FreeXL_CellValue& cell) {
  char number[64];
  switch (cell.type) {
    case FREEXL_CELL_INT:
      std::snprintf(number, sizeof number, "%d", cell.value.int_value);
      return number;
    case FREEXL_CELL_DOUBLE:
      // What other readers of these workbooks show: 1.5, 0.1, 1e+20.
      std::snprintf(number, sizeof number, "%.15g", cell.value.double_value);
      return number;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return cell.value.text_value ? cell.value.text_value : "";
    default:
      return "";
  }
}

// The exit status once the answer is out: 0, or 1 with a message when it could not be
// written.
int Finish(Output& out) {
  if (out.Flush()) return 0;
  std::fprintf(stderr, "duet-xls-reader: cannot write the rows: %s\n", std::strerror(out.Error()));
  return 1;
}

int Refuse(Output& out, const char* kind, const std::string& message) {
  out.Byte(workbook_stream::kError);
  out.Text(kind);
  out.Text(message);
  return Finish(out);
}

std::string CodeText(const char* what, int code) {
  return std::string(what) + " (workbook library error " + std::to_string(code) + ")";
}

// The sheet named `wanted`: exactly if there is one, else ignoring ASCII letter case.
bool FindSheet(const void* handle, const char* wanted, unsigned short* index, int* error) {
  unsigned int count = 0;
  if ((*error = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count)) != FREEXL_OK) {
    return false;
  }
  int loose = -1;
  for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) != FREEXL_OK ||
        !name) {
      continue;
    }
    if (std::strcmp(name, wanted) == 0) {
      *index = static_cast<unsigned short>(i);
      return true;
    }
    if (loose < 0 && strcasecmp(name, wanted) == 0) loose = static_cast<int>(i);
  }
  if (loose < 0) return false;
  *index = static_cast<unsigned short>(loose);
  return true;
}

int ReadSheet(const char* path, const char* sheet, Output& out) {
  out.Byte(workbook_stream::kMagic[0]);
  out.Byte(workbook_stream::kMagic[1]);
  out.Byte(workbook_stream::kMagic[2]);
  out.Byte(workbook_stream::kMagic[3]);

  // Everything that needs more than the sandbox allows happens first: the limits, opening
  // the workbook, loading the text conversions. The workbook is parsed only inside.
  std::string why;
  if (!reader_sandbox::LimitResources(&why)) return Refuse(out, "WorkbookSandboxError", why);
  const int fd = reader_sandbox::OpenWorkbook(path, &why);
  if (fd < 0) return Refuse(out, "WorkbookOpenError", why);
  sandboxedFile = fdopen(fd, "rb");
  if (!sandboxedFile) {
    const int error = errno;
    close(fd);
    return Refuse(out, "WorkbookOpenError", std::string(path) + ": " + std::strerror(error));
  }
  sandboxedPath = path;
  // The stream's buffer now: stdio sizes it on first use with an fstat through newfstatat,
  // which the sandbox refuses.
  std::setvbuf(sandboxedFile, nullptr, _IOFBF, 0);
  reader_sandbox::PreloadTextConversions();
  // The rows go out through a pipe that is already open; flushing the magic now also
  // proves it is writable before the door closes.
  if (!out.Flush()) return Finish(out);
  if (!reader_sandbox::EnterSandbox(fd, &why)) return Refuse(out, "WorkbookSandboxError", why);

  const void* handle = nullptr;
  errno = 0;
  const int opened = freexl_open(path, &handle);
  // The library reports an allocation that failed as a success without a handle; the
  // allocator's errno tells it from a damaged file.
  const bool outOfMemory = opened == FREEXL_INSUFFICIENT_MEMORY || (!handle && errno == ENOMEM);
  // A damaged file can open "successfully" without a handle; a failed open can leave one.
  if (opened != FREEXL_OK || !handle) {
    if (handle) freexl_close(handle);
    if (outOfMemory) {
      return Refuse(out, "WorkbookOpenError",
                    "the workbook needs more memory than the reader may use (" +
                        std::to_string(reader_sandbox::kAddressSpaceBytes >> 20) + " MiB)");
    }
    return Refuse(out, "WorkbookOpenError",
                  CodeText("not a readable Excel 97-2003 workbook", opened));
  }

  unsigned short index = 0;
  int error = FREEXL_OK;
  if (!FindSheet(handle, sheet, &index, &error)) {
    freexl_close(handle);
    if (error != FREEXL_OK) return Refuse(out, "WorkbookSheetError", CodeText("no sheets", error));
    return Refuse(out, "WorkbookSheetError", std::string("no sheet named ") + sheet);
  }
  unsigned int rows = 0;
  unsigned short columns = 0;
  if ((error = freexl_select_active_worksheet(handle, index)) != FREEXL_OK ||
      (error = freexl_worksheet_dimensions(handle, &rows, &columns)) != FREEXL_OK) {
    freexl_close(handle);
    return Refuse(out, "WorkbookSheetError", CodeText("the sheet cannot be read", error));
  }

  // BIFF8 sheets have at most 256 columns.
  const unsigned short width = columns > 256 ? 256 : columns;
  std::string texts[256];
  for (unsigned int row = 0; row < rows; ++row) {
    bool anything = false;
    for (unsigned short column = 0; column < width; ++column) {
      FreeXL_CellValue cell;
      if ((error = freexl_get_cell_value(handle, row, column, &cell)) != FREEXL_OK) {
        freexl_close(handle);
        return Refuse(out, "WorkbookCellError",
                      CodeText(("cell " + std::to_string(row + 1) + "/" +
                                std::to_string(column + 1) + " cannot be read")
                                   .c_str(),
                               error));
      }
      texts[column] = CellText(cell);
      anything = anything || !texts[column].empty();
    }
    // Blank lines that separate groups of rows are layout, not entries.
    if (row > 0 && !anything) continue;
    out.Byte(row == 0 ? workbook_stream::kHeader : workbook_stream::kRow);
    out.U32(width);
    for (unsigned short column = 0; column < width; ++column) out.Text(texts[column]);
  }
  freexl_close(handle);
  out.Byte(workbook_stream::kEnd);
  return Finish(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH SHEET\n", argv[0]);
    return 2;
  }
  Output out;
  const int status = ReadSheet(argv[1], argv[2], out);
  // Straight out: exit handlers (a sanitizer's leak check among them) would ask for more
  // than the sandbox allows, and there is nothing left to tidy.
  _exit(status);
}
