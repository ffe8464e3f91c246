// duetctl angle: the mouse's sensor angle.
#include "Commands.h"
#include "Hid_par2402.h"

int AngleCommand(Tool& tool, int code) {
  // The work from SetAngleOf runs on the chosen receiver's channel.
  const Sent sent = tool.Exchange(SetAngleOf(tool.path, code));
  if (!sent.ok) return tool.TransferFailed(QStringLiteral("set the angle"), sent.trouble);
  // The text repeats the angle word as given, and the JSON holds its integer value.
  tool.print.Result(QStringLiteral("sensor angle set to %1°").arg(tool.options.words.at(1)),
                    QJsonObject{{"node", tool.path}, {"angle", tool.options.words.at(1).toInt()}});
  return kExitSuccess;
}
