// duetctl's commands, one file each (the station has a folder of its own). Each runs with
// its options checked and returns the exit status.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "ReceiverExchanges.h"
#include "Tool.h"

int ListCommand(Tool& tool);
int MonitorCommand(Tool& tool);
int ReportCommand(Tool& tool);
int SendCommand(Tool& tool);

// These work on tool.path, the receiver that the dispatch chose and locked.
int ReadIdCommand(Tool& tool);
int WriteIdCommand(Tool& tool, uint32_t id);
int AngleCommand(Tool& tool, int angleCode);
int StatusCommand(Tool& tool);
int PairCommand(Tool& tool);

// The pairing state of one receiver: read on the worker, then described as text lines and
// an object (false when it did not answer). Status shows it once, monitor every few seconds.
struct StatusRead {
  std::optional<uint8_t> status;    // current receivers
  std::optional<uint16_t> v1Value;  // first generation
  std::optional<uint32_t> mouseId;  // first generation
  TransferTrouble trouble;
};
StatusRead ReadStatusOf(const QString& path, uint16_t page);
bool DescribeStatus(const QString& path, uint16_t page, const StatusRead& read, QStringList& lines,
                    QJsonObject& object);
