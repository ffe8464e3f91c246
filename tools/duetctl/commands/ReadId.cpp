// duetctl read-id: the mouse or keyboard ID the receiver holds.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"

int ReadIdCommand(Tool& tool) {
  const IdRead read = tool.Exchange(ReadIdOf(tool.path, tool.Mouse()));
  if (!read.id) {
    return tool.TransferFailed(QStringLiteral("read the %1 ID").arg(tool.Kind()), read.trouble);
  }
  const uint32_t id = *read.id;
  tool.print.Result(tool.Kind() + QStringLiteral(" ID: ") + IdText(id),
                    QJsonObject{{"node", tool.path}, {"kind", tool.Kind()}, {"id", qint64(id)}});
  return kExitSuccess;
}
