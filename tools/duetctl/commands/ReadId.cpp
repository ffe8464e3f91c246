// duetctl read-id: the mouse or keyboard ID the receiver holds.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"

int ReadIdCommand(Tool& tool) {
  // An empty id means the transfer failed, and read.trouble says how.
  const IdRead read = tool.Exchange(ReadIdOf(tool.path, tool.Kind()));
  if (!read.id) {
    return tool.TransferFailed(QStringLiteral("read the %1 ID").arg(tool.KindName()), read.trouble);
  }
  const uint32_t id = *read.id;
  tool.print.Result(
      tool.KindName() + QStringLiteral(" ID: ") + IdText(id),
      QJsonObject{{"node", tool.path}, {"kind", tool.KindName()}, {"id", qint64(id)}});
  return kExitSuccess;
}
