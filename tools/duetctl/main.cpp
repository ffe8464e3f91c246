// duetctl: see Duetctl.h. The hidraw platform is the product's; --simulate replaces it.
#include <QCoreApplication>
#include <QTextStream>

#include "Duetctl.h"
#include "HidrawPlatform.h"
#include "ProcessList.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  HideSecretsFromProcessList(argc, argv);
  HidrawPlatform hidraw;
  QTextStream out(stdout);
  QTextStream err(stderr);
  return RunDuetctl(arguments, hidraw, out, err, SystemClock());
}
