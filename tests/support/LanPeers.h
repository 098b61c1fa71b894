#pragma once

#include "PeerProcess.h"

#include <QString>
#include <QStringList>
#include <memory>

// The simulated phone and box of a black-box run on the private LAN (run-test.sh --lan): both
// listen on the LAN's host .1 inside the peer namespace, the program runs on the other side.
namespace vxtest {

QString lanPeerAddress();
// The program's own address on that LAN.
QString lanSelfAddress();
// The peer namespace run-test.sh --lan made; empty outside it.
QString lanPeerNamespace();

// Starts tests/peers/vxphone.py on the peer address with `args` added; false when it does not
// come up (the peer stays in `phone`, so its log is shown when the test fails).
bool startLanPhone(
    std::unique_ptr<PeerProcess>& phone, const QStringList& args, int timeoutMs = 15000);

// Starts tests/peers/vxbox.py on the peer address under `name`. With a started `phone`, the box
// hands the program on to the phone's six ports.
bool startLanBox(std::unique_ptr<PeerProcess>& box, const QString& name,
    const PeerProcess* phone = nullptr, int timeoutMs = 15000);

} // namespace vxtest
