// duetctl write-id: a new mouse or keyboard ID, read back to see that it was kept.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"

int WriteIdCommand(Tool& tool, uint32_t id) {
  const bool sent = tool.Mouse() ? WriteMouseId(tool.path, id) : WriteKeyboardId(tool.path, id);
  if (!sent) return tool.TransferFailed(QStringLiteral("write the %1 ID").arg(tool.Kind()));
  // A write has no reply: only reading the ID back says the receiver kept it.
  uint32_t back = 0;
  const bool read = tool.Mouse() ? ReadMouseId(tool.path, &back) : ReadKeyboardId(tool.path, &back);
  if (!read) {
    return tool.print.Error(kExitFailure,
                            QStringLiteral("the %1 ID was sent, but reading it back failed: it may "
                                           "not have been kept")
                                .arg(tool.Kind()));
  }
  if (back != id) {
    return tool.print.Error(kExitFailure,
                            QStringLiteral("the receiver did not keep the %1 ID: it reads %2")
                                .arg(tool.Kind(), IdText(back)));
  }
  tool.print.Result(tool.Kind() + QStringLiteral(" ID written: ") + IdText(id),
                    QJsonObject{{"node", tool.path}, {"kind", tool.Kind()}, {"id", qint64(id)}});
  return kExitSuccess;
}
