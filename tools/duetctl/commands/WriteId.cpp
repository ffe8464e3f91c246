// duetctl write-id: a new mouse or keyboard ID, read back to see that it was kept.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"

int WriteIdCommand(Tool& tool, uint32_t id) {
  const QString path = tool.path;
  const DeviceKind kind = tool.Kind();
  const Sent sent = tool.Exchange(WriteIdOf(path, kind, id));
  if (!sent.ok) {
    return tool.TransferFailed(QStringLiteral("write the %1 ID").arg(tool.KindName()),
                               sent.trouble);
  }
  // A write has no reply: only reading the ID back says the receiver kept it.
  const IdRead read = tool.Exchange(ReadIdOf(path, kind));
  if (!read.id) {
    return tool.print.Error(kExitFailure,
                            QStringLiteral("the %1 ID was sent, but reading it back failed: it may "
                                           "not have been kept")
                                .arg(tool.KindName()));
  }
  if (*read.id != id) {
    return tool.print.Error(kExitFailure,
                            QStringLiteral("the receiver did not keep the %1 ID: it reads %2")
                                .arg(tool.KindName(), IdText(*read.id)));
  }
  tool.print.Result(
      tool.KindName() + QStringLiteral(" ID written: ") + IdText(id),
      QJsonObject{{"node", tool.path}, {"kind", tool.KindName()}, {"id", qint64(id)}});
  return kExitSuccess;
}
