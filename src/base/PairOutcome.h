// How pairing one kind of device ended, as duetctl's pair and station report it. The
// outcome is a value until it is printed or stored; only then does it become the word the
// CSV log, the records and the JSON have always carried.
#pragma once

enum class PairOutcome { Paired, Failed, TimedOut, ReceiverRemoved, Interrupted };

// "paired", "failed", "timed out", "receiver removed" or "interrupted".
constexpr const char* PairOutcomeWord(PairOutcome outcome) {
  switch (outcome) {
    case PairOutcome::Paired:
      return "paired";
    case PairOutcome::Failed:
      return "failed";
    case PairOutcome::TimedOut:
      return "timed out";
    case PairOutcome::ReceiverRemoved:
      return "receiver removed";
    case PairOutcome::Interrupted:
      break;
  }
  return "interrupted";
}
