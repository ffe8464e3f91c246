// duetctl write-id: a new mouse or keyboard ID, read back to see that it was kept.
#include "Commands.h"
#include "Format.h"
#include "Hid_par2402.h"

int WriteIdCommand(Tool& tool, uint32_t id) {
  const QString path = tool.path;
  const bool mouse = tool.Mouse();
  const Sent sent = tool.Exchange([path, mouse, id] {
    return SentOrWhy(mouse ? WriteMouseId(path, id) : WriteKeyboardId(path, id));
  });
  if (!sent.ok) {
    return tool.TransferFailed(QStringLiteral("write the %1 ID").arg(tool.Kind()), sent.trouble);
  }
  // A write has no reply: only reading the ID back says the receiver kept it.
  const IdRead read = tool.Exchange(ReadIdOf(path, mouse));
  if (!read.id) {
    return tool.print.Error(kExitFailure,
                            QStringLiteral("the %1 ID was sent, but reading it back failed: it may "
                                           "not have been kept")
                                .arg(tool.Kind()));
  }
  if (*read.id != id) {
    return tool.print.Error(kExitFailure,
                            QStringLiteral("the receiver did not keep the %1 ID: it reads %2")
                                .arg(tool.Kind(), IdText(*read.id)));
  }
  tool.print.Result(tool.Kind() + QStringLiteral(" ID written: ") + IdText(id),
                    QJsonObject{{"node", tool.path}, {"kind", tool.Kind()}, {"id", qint64(id)}});
  return kExitSuccess;
}
