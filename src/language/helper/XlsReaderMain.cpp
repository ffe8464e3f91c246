// duet-xls-reader PATH SHEET
//
// Reads one worksheet of an Excel 97-2003 workbook and writes its rows to standard output
// in the form WorkbookStream.h describes. It runs as a child of the program so that a
// workbook that crashes the workbook library takes down only this process.
#include <freexl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "WorkbookStream.h"

namespace {

class Output {
 public:
  ~Output() { Flush(); }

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
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = write(STDOUT_FILENO, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
  }

 private:
  std::string buffer_;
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

int Refuse(Output& out, const char* kind, const std::string& message) {
  out.Byte(workbook_stream::kError);
  out.Text(kind);
  out.Text(message);
  return out.Flush() ? 0 : 3;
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

  const void* handle = nullptr;
  const int opened = freexl_open(path, &handle);
  // A damaged file can open "successfully" without a handle; a missing one fails with one.
  if (opened != FREEXL_OK || !handle) {
    if (handle) freexl_close(handle);
    if (opened == FREEXL_FILE_NOT_FOUND) {
      return Refuse(out, "WorkbookOpenError", std::string("cannot open ") + path);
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
  return out.Flush() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH SHEET\n", argv[0]);
    return 2;
  }
  Output out;
  return ReadSheet(argv[1], argv[2], out);
}
