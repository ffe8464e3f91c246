#include "ReceiverExchanges.h"

#include "Hid_par2402.h"

Sent SentOrWhy(bool ok) {
  return {ok, ok ? TransferTrouble() : LastTransferTrouble()};
}

std::function<IdRead()> ReadIdOf(const QString& path, bool mouse) {
  return [path, mouse] {
    uint32_t id = 0;
    const bool read = mouse ? ReadMouseId(path, &id) : ReadKeyboardId(path, &id);
    return read ? IdRead{id, {}} : IdRead{std::nullopt, LastTransferTrouble()};
  };
}
