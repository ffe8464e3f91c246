// duetctl read-id: the mouse or keyboard ID the receiver holds.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"

int ReadIdCommand(Tool& tool) {
  uint32_t id = 0;
  const bool read = tool.Mouse() ? ReadMouseId(tool.path, &id) : ReadKeyboardId(tool.path, &id);
  if (!read) return tool.TransferFailed(QStringLiteral("read the %1 ID").arg(tool.Kind()));
  tool.print.Result(tool.Kind() + QStringLiteral(" ID: ") + IdText(id),
                    QJsonObject{{"node", tool.path}, {"kind", tool.Kind()}, {"id", qint64(id)}});
  return kExitSuccess;
}
